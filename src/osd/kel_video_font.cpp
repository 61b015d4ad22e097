// On-screen display: bitmap fonts, text output and picture text.
#include "osd/kel_video_font.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_dvs_osd.h"
#include "osd/kel_video_font_data.h"
#include "system/kel_sys.h"

// Draws characters in two separate ways. Bitmap text takes a copy of the current font under the
// lock and writes 16-bit pixels straight into a layer's screen; a font has to be registered in the
// list and selected by name first, or no bitmap text is drawn. Picture text hands one picture path
// per character to Kel_Osd_Display and uses neither the current font nor the text colours. Bitmap
// text and rectangle fills both end in put_pixel, which leaves clipping to its callers.
static const char KEL_MODULE[] = "src/app/kel_video_font";

static std::mutex g_font_lock;                 // guards the list and the current font
static VideoFont* g_pVideoFontList = nullptr;  // registered at start-up, never removed
// Its glyphs stay null until the first successful VIDEO_SetFont; the text functions test that
// before they index the table.
static VideoFont g_CurrentVideoFont{};         // a copy of the selected node

static std::atomic<uint16_t> g_text_colour{0};
static std::atomic<uint16_t> g_text_bg_colour{0};

static constexpr int kMaxBlanks = 127;

// Picture glyphs, by character: "<prefix><character>.jpg".
template <size_t N>
static std::array<std::string, N> glyph_pictures(const char* prefix, char first) {
    std::array<std::string, N> names;
    // Entry i is named after the character first + i: glyph_pictures<26>("/comm/cb", 'a') runs
    // from "/comm/cba.jpg" to "/comm/cbz.jpg".
    for (size_t i = 0; i < N; i++) names[i] = prefix + std::string(1, char(first + i)) + ".jpg";
    return names;
}
static const auto gNumb = glyph_pictures<10>("/comm/b", '0');    // highlighted digits
static const auto gNumh = glyph_pictures<10>("/comm/h", '0');    // normal digits
static const auto gALPHA = glyph_pictures<26>("/comm/cb", 'a');  // capitals
static const auto galpha = glyph_pictures<26>("/comm/lb", 'a');  // small letters

int VIDEO_RegisterFont(const char* name, const unsigned char* const* glyphs, int width, int height) {
    if (!name || !*name || !glyphs || width <= 0 || height <= 0) return -1;
    VideoFont* node = new (std::nothrow) VideoFont{};
    if (!node) {
        printf("not enough memory to malloc!");
        return -1;
    }
    snprintf(node->name, sizeof node->name, "%s", name);
    node->glyphs = glyphs;
    node->width = width;
    node->height = height;
    std::scoped_lock l(g_font_lock);
    // `end` points at the link to fill, so an empty list needs no case of its own. Appending at
    // the tail lets the earlier of two fonts with one name win in VIDEO_SetFont.
    VideoFont** end = &g_pVideoFontList;
    while (*end) end = &(*end)->next;
    *end = node;
    return 0;
}

int VIDEO_SetFont(const char* name) {
    if (!name) return -1;
    std::scoped_lock l(g_font_lock);
    for (VideoFont* f = g_pVideoFontList; f; f = f->next) {
        if (strcmp(f->name, name) == 0) {
            g_CurrentVideoFont = *f;
            return 0;
        }
    }
    return -1;
}

int VIDEO_FontInit() {
    static const struct {
        const char* name;
        const unsigned char* const* glyphs;
        int width, height;
    } kFonts[] = {
        {"8_14_d", g_font_8_14_d, 8, 14},
        {"15_19_d", g_font_15_19_d, 11, 19},
        {"11_19_d", g_font_11_19_d, 11, 19},
        {"d_16", g_font_d_16, 14, 24},
    };
    // A second call would append the four fonts again. A failure leaves those already registered
    // in the list and the current font as it was.
    for (const auto& f : kFonts)
        if (VIDEO_RegisterFont(f.name, f.glyphs, f.width, f.height) != 0) return -1;
    return VIDEO_SetFont("15_19_d");
}

// One consistent font for a whole text, whatever another thread selects meanwhile.
static VideoFont current_font() {
    std::scoped_lock l(g_font_lock);
    return g_CurrentVideoFont;
}

void b_VIDEO_SetTextColor(int colour) {
    g_text_colour = uint16_t(colour);
}
void b_VIDEO_SetTextBgColor(int colour) {
    g_text_bg_colour = uint16_t(colour);
}

static uint8_t* layer_screen(int layer) {
    if (layer < 0 || layer > 1) return nullptr;
    return gDvsOsd.fb[layer].screen;
}

// Does no bounds check: x and y must already lie on the screen. A pixel takes two bytes, low byte
// first, so 0x7C1F is stored as 1F 7C.
static void put_pixel(uint8_t* screen, int x, int y, uint16_t colour) {
    uint8_t* p = screen + (size_t(y) * kOsdWidth + size_t(x)) * 2;
    p[0] = uint8_t(colour);
    p[1] = uint8_t(colour >> 8);
}

// How far a glyph moves the text on: a glyph holds 8 columns a row byte, so a larger advance would
// read past its rows. 0 for a character the font has no glyph for.
static int glyph_advance(const VideoFont& font, unsigned char c, int proportional) {
    const unsigned char* glyph = c <= 127 ? font.glyphs[c] : nullptr;
    if (!glyph) return 0;
    // Bytes for one row, rounded up: width 8 gives 1, width 11 gives 2 and so an advance of at
    // most 16.
    const int bytes_per_row = (font.width - 1) / 8 + 1;
    return std::min(proportional ? int(glyph[0]) : font.width, 8 * bytes_per_row);
}

int VIDEO_FittingLength(const char* text, int room) {
    const VideoFont font = current_font();
    int n = 0;
    for (int used = 0; font.glyphs && text && text[n]; n++) {
        // The character that overruns the room is added to `used` but not to n: advances 6, 7 and
        // 8 in a room of 15 add up to 6, 13, 21 and the result is 2. Characters without a glyph
        // add 0 and are counted.
        used += glyph_advance(font, static_cast<unsigned char>(text[n]), 1);
        if (used > room) break;
    }
    return n;
}

int b_TextOut(int layer, int x, int y, const char* text, int background, int proportional) {
    if (!text) return -1;
    uint8_t* screen = layer_screen(layer);
    if (!screen) {
        KEL_ERROR("OSD layer %d is not set up\n", layer);
        return -1;
    }
    const VideoFont font = current_font();
    if (!font.glyphs) return -1;
    // Read once, so that a colour change by another thread cannot take effect in the middle of a
    // text.
    const uint16_t ink = g_text_colour, paper = g_text_bg_colour;
    const int bytes_per_row = (font.width - 1) / 8 + 1;
    bool cut = false;
    // 64 bits wide, like py and px below, so that a large x or y cannot overflow before the edge
    // tests.
    long long cursor = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c > 127) continue;
        const unsigned char* glyph = font.glyphs[*c];
        if (!glyph) continue;
        int advance = glyph_advance(font, *c, proportional);
        // The cursor never moves left, so nothing from here on could be visible. Text starting
        // left of the screen goes on, as it may still come into view.
        if (x + cursor >= kOsdWidth) {
            cut = true;
            break;
        }
        for (int r = 0; r < font.height; r++) {
            long long py = (long long)y + r;
            for (int k = 0; k < advance; k++) {
                long long px = x + cursor + k;
                if (px < 0 || px >= kOsdWidth || py < 0 || py >= kOsdHeight) {
                    cut = true;
                    continue;
                }
                // Byte 0 is the advance, hence the 1. In a font 11 wide, row 2 and column 9 read
                // glyph[1 + 2 * 2 + 1] = glyph[6] with the mask 0x40.
                bool set = glyph[1 + r * bytes_per_row + k / 8] & (0x80 >> (k % 8));
                if (set || background) put_pixel(screen, int(px), int(py), set ? ink : paper);
            }
        }
        cursor += advance;
    }
    if (cut) Kel_Printf(LOG_DEBUG, "OSD text cut at the screen edge: %.40s\n", text);
    return 0;
}

int Put_String(int x, int y, const char* text, int background, int mode) {
    if (!text) return -1;
    if ((mode == 1 || mode == 2) && background) {
        int length = int(std::min(strlen(text), size_t(kMaxBlanks)));
        // The fixed-width blanks wipe what a wider earlier text left beside the new one: for "12"
        // in a font 11 wide, mode 1 clears 33 pixels and mode 2 clears 22.
        std::string blanks(size_t(mode == 1 ? length + 1 : length), ' ');
        b_TextOut(0, x, y, blanks.c_str(), background, 0);
    }
    return b_TextOut(0, x, y, text, background, mode);
}

int Static_String_Length(const char* text, int count, int* width) {
    if (!text || !width) return -1;
    const VideoFont font = current_font();
    int sum = 0;
    for (int i = 0; font.glyphs && i < count && text[i]; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 127 && font.glyphs[c]) sum += font.glyphs[c][0];
    }
    *width = sum;
    printf("TempOffset=%d\n", sum);
    return 0;
}

int BG_OUT(int x, int y, int width, int height, int layer, int colour) {
    uint8_t* screen = layer_screen(layer);
    if (!screen) return -1;
    if (!Osd_Clip(x, y, width, height)) return 0;
    for (int r = 0; r < height; r++)
        for (int k = 0; k < width; k++) put_pixel(screen, x + k, y + r, uint16_t(colour));
    return 0;
}

int Put_Num(int layer, int x, int y, int width, int height, int count, int alignment, int style, int value,
            int show) {
    static constexpr int kCell = 10;  // cells are 10 px apart whatever the width argument
    std::string digits = std::to_string(value);
    if (value < 0 || count <= 0 || int(digits.size()) > count || count > kOsdWidth / kCell) return 0;
    const int length = int(digits.size());
    std::string cells(size_t(count), alignment == 0 ? '0' : ' ');
    int start = count - length, shift = 0;
    if (alignment == 3) {
        // 2 digits in 5 cells get start 1 and, as the parities differ, a shift of 5: at 10 px a
        // digit they cover x + 15 to x + 35 of the 50 px, exactly the middle.
        start = (count - length) / 2;
        if (length % 2 != count % 2) shift = 5;
    } else if (alignment == 2) {
        start = 0;
    }
    cells.replace(size_t(start), size_t(length), digits);
    const char* blank = style == 1 ? "/comm/bno.jpg" : "/comm/hno.jpg";
    const auto& numbers = style == 1 ? gNumb : gNumh;
    // All blanks go first: a digit shifted by 5 px can reach into the next cell, whose blank would
    // cover part of it if the two loops were one.
    for (int i = 0; i < count; i++) Kel_Osd_Display(blank, layer, x + kCell * i, y, width, height, 1, show);
    for (int i = 0; i < count; i++)
        if (cells[size_t(i)] != ' ')
            Kel_Osd_Display(numbers[size_t(cells[size_t(i)] - '0')].c_str(), layer, x + shift + kCell * i, y,
                            width, height, 1, show);
    return 0;
}

// The normal picture glyph of a character, or null for one without a picture.
static const char* glyph_picture(char c) {
    if (c >= '0' && c <= '9') return gNumh[size_t(c - '0')].c_str();
    if (c >= 'A' && c <= 'Z') return gALPHA[size_t(c - 'A')].c_str();
    if (c >= 'a' && c <= 'z') return galpha[size_t(c - 'a')].c_str();
    switch (c) {
        case ' ':
            return "/comm/hno.jpg";
        case '.':
            return "/comm/hdot.jpg";
        case '/':
        case '_':
        case '@':
            return "/comm/hslash.jpg";  // no pictures of their own
        case '%':
            return "/comm/hpersent.jpg";
        default:
            return nullptr;
    }
}

int PutString(int layer, int x, int y, int show, const char* text) {
    if (!text) return -1;
    if (strlen(text) > 255) {
        printf("error, the len of the string is bigger than 256\n");
        return -1;
    }
    int cursor = x;
    for (const char* c = text; *c; c++) {
        const char* picture = glyph_picture(*c);
        // A character without a picture does not move the cursor either, so "a-b" is drawn as
        // "ab".
        if (!picture) continue;
        Kel_Osd_Display(picture, layer, cursor, y, 0, 0, 1, show);
        cursor += get_pic_width(picture);
    }
    return 0;
}
