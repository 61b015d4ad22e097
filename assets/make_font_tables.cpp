// make_font_tables: renders the menu's four bitmap fonts from an outline font and writes them as
// C++ source (src/osd/kel_video_font_data.cpp). Run once by hand; the build needs no font library.
//
//   g++ -std=c++20 -O2 assets/make_font_tables.cpp $(pkg-config --cflags --libs freetype2) -o /tmp/mft
//   /tmp/mft /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf > src/osd/kel_video_font_data.cpp
//
// Glyph layout (what the text output reads): byte 0 the advance in pixels, then one row after the
// other of (width - 1) / 8 + 1 bytes, bit 7 of a row's first byte the leftmost pixel. Codes 32..126
// come from the outline font; the control codes and 127 are blank, with no advance.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct FontSpec {
    const char* name;      // the name the menu selects it by
    const char* symbol;    // C++ name of its glyph table
    int width, height;     // cell
    int pixel_size;        // outline size that fills the cell's height
    int adv_min, adv_max;  // advance range of the printable codes
    std::map<char, int> fixed_advance;
};

static const FontSpec kFonts[] = {
    {"8_14_d", "g_font_8_14_d", 8, 14, 11, 6, 8, {}},
    {"15_19_d", "g_font_15_19_d", 11, 19, 15, 6, 16, {{' ', 11}, {'A', 11}, {'i', 6}, {'W', 16}}},
    {"11_19_d", "g_font_11_19_d", 11, 19, 15, 8, 11, {}},
    {"d_16", "g_font_d_16", 14, 24, 18, 6, 16, {{' ', 16}, {'A', 12}, {'i', 8}, {'W', 12}}},
};

struct Bitmap {
    int width = 0, rows = 0, left = 0, top = 0;
    std::vector<bool> ink;  // rows x width
};

static bool render(FT_Face face, char code, double x_scale, Bitmap* out, int* natural_advance) {
    FT_Matrix m{FT_Fixed(x_scale * 65536.0), 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
        return false;
    FT_GlyphSlot g = face->glyph;
    *natural_advance = int((g->advance.x + 32) >> 6);
    out->width = int(g->bitmap.width);
    out->rows = int(g->bitmap.rows);
    out->left = g->bitmap_left;
    out->top = g->bitmap_top;
    out->ink.assign(size_t(out->width * out->rows), false);
    for (int r = 0; r < out->rows; r++)
        for (int c = 0; c < out->width; c++)
            out->ink[size_t(r * out->width + c)] =
                g->bitmap.buffer[r * g->bitmap.pitch + c / 8] & (0x80 >> (c % 8));
    return true;
}

// One glyph: advance byte, then the rows. The ink is centred in its advance with at least one free
// column, squeezed horizontally when the advance is narrower than the outline.
static std::vector<unsigned char> make_glyph(FT_Face face, const FontSpec& f, int baseline, char code) {
    int bytes_per_row = (f.width - 1) / 8 + 1;
    std::vector<unsigned char> glyph(size_t(1 + f.height * bytes_per_row), 0);
    Bitmap bm;
    int natural = 0;
    if (!render(face, code, 1.0, &bm, &natural)) return glyph;
    auto fixed = f.fixed_advance.find(code);
    int advance = fixed != f.fixed_advance.end() ? fixed->second : std::clamp(natural, f.adv_min, f.adv_max);
    advance = std::min(advance, 8 * bytes_per_row);
    int room = advance - 1;
    for (double scale = 1.0; bm.width > room && scale > 0.3;) {
        scale *= double(room) / double(bm.width) * 0.999;
        render(face, code, scale, &bm, &natural);
    }
    glyph[0] = (unsigned char)advance;
    int x0 = std::max(0, (advance - bm.width) / 2);
    for (int r = 0; r < bm.rows; r++) {
        int row = baseline - bm.top + r;
        if (row < 0 || row >= f.height) continue;
        for (int c = 0; c < bm.width && x0 + c < 8 * bytes_per_row; c++) {
            if (!bm.ink[size_t(r * bm.width + c)]) continue;
            int col = x0 + c;
            glyph[size_t(1 + row * bytes_per_row + col / 8)] |= (unsigned char)(0x80 >> (col % 8));
        }
    }
    return glyph;
}

static void emit_font(FT_Face face, const FontSpec& f) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(f.pixel_size));
    int descent = int((-face->size->metrics.descender + 63) >> 6);
    int baseline = f.height - std::max(1, descent);
    int bytes_per_row = (f.width - 1) / 8 + 1;
    int glyph_size = 1 + f.height * bytes_per_row;
    std::string data = std::string(f.symbol) + "_data";
    printf("\n// \"%s\": %d x %d cell, %d bytes a glyph.\nstatic const unsigned char %s[128][%d] = {\n",
           f.name, f.width, f.height, glyph_size, data.c_str(), glyph_size);
    for (int code = 0; code < 128; code++) {
        std::vector<unsigned char> glyph(size_t(glyph_size), 0);
        if (code >= 32 && code <= 126) glyph = make_glyph(face, f, baseline, char(code));
        printf("    {");
        for (size_t i = 0; i < glyph.size(); i++) printf("%s0x%02x", i ? "," : "", glyph[i]);
        if (code >= 32 && code <= 126 && code != '\\')
            printf("},  // '%c'\n", code);
        else
            printf("},  // %d\n", code);
    }
    printf("};\nconst unsigned char* const %s[128] = {\n", f.symbol);
    for (int code = 0; code < 128; code += 8) {
        printf("   ");
        for (int i = code; i < code + 8; i++) printf(" %s[%d],", data.c_str(), i);
        printf("\n");
    }
    printf("};\n");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_font_tables FONT.ttf > kel_video_font_data.cpp\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        fprintf(stderr, "make_font_tables: cannot load %s\n", argv[1]);
        return 1;
    }
    std::string source = argv[1];
    source = source.substr(source.rfind('/') + 1);
    printf(
        "// The menu's four bitmap fonts, rendered from %s by assets/make_font_tables.cpp.\n"
        "// Generated: do not edit. The outline font's licence is in kel_video_font_data.LICENSE.\n"
        "#include \"kel_video_font_data.h\"\n",
        source.c_str());
    for (const FontSpec& f : kFonts) emit_font(face, f);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
