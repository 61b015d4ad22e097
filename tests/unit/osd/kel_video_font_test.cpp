// Bitmap fonts, text output and picture text.
#include "osd/kel_video_font.h"

#include <thread>

#include "osd/kel_video_font_data.h"
#include "osd_support.h"

namespace {
// The advance is how far the pen moves after a character and may exceed the cell width: "15_19_d"
// has cells of 11 columns but advances of up to 16. Its rows take two bytes, so there is room for
// 16 columns of ink.
struct FontCase {
    const char* name;
    const unsigned char* const* glyphs;
    int width, height, adv_min, adv_max;
};
const FontCase kFonts[] = {
    {"8_14_d", g_font_8_14_d, 8, 14, 6, 8},
    {"15_19_d", g_font_15_19_d, 11, 19, 6, 16},
    {"11_19_d", g_font_11_19_d, 11, 19, 8, 11},
    {"d_16", g_font_d_16, 14, 24, 6, 16},
};

// Byte 0 of a glyph is its advance; the rows follow, each padded to whole bytes, with the leftmost
// pixel in the top bit. With width 11, row 2 and column 9 are byte 1 + 2 * 2 + 1 = 6, mask 0x40.
bool Bit(const unsigned char* glyph, int width, int row, int col) {
    int bytes_per_row = (width - 1) / 8 + 1;
    return glyph[1 + row * bytes_per_row + col / 8] & (0x80 >> (col % 8));
}

int TextWidth(const char* text, int count) {
    // Stays -1 if the call stores no width, so a failure cannot pass for an empty text.
    int width = -1;
    CaptureOutput([&] { Static_String_Length(text, count, &width); });
    return width;
}

class Text : public OsdScreen {
  protected:
    // The selected font is shared by the whole program, so the default is put back for the tests
    // that follow.
    void TearDown() override { VIDEO_SetFont("15_19_d"); }
    // Leftmost column of (x0..x1) in row band y0..y1 of layer 0 that has `colour`, or -1.
    int FirstColumn(int x0, int x1, int y0, int y1, uint16_t colour) const {
        // Columns form the outer loop, so the first hit is the leftmost one, whatever its row.
        for (int x = x0; x < x1; x++)
            for (int y = y0; y < y1; y++)
                if (Screen(0, x, y) == colour) return x;
        return -1;
    }
};
}  // namespace

TEST(VideoFontData, EveryFontKeepsItsCellAndAdvanceRangeAndHasNoInkPastTheAdvance) {
    for (const FontCase& f : kFonts) {
        int bytes_per_row = (f.width - 1) / 8 + 1;
        for (int code = 0; code < 128; code++) {
            const unsigned char* g = f.glyphs[code];
            ASSERT_NE(g, nullptr) << f.name << " " << code;  // a control code must not crash the text output
            // Codes below 32 and code 127 have a table entry too, but it must be free of ink.
            bool printable = code >= 32 && code <= 126;
            if (printable) {
                EXPECT_GE(g[0], f.adv_min) << f.name << " '" << char(code) << "'";
                EXPECT_LE(g[0], f.adv_max) << f.name << " '" << char(code) << "'";
            }
            // The advance may not exceed the bits stored for a row, or drawing that many columns
            // would read into the next row.
            EXPECT_LE(g[0], 8 * bytes_per_row);
            int ink = 0;
            for (int r = 0; r < f.height; r++)
                for (int c = 0; c < 8 * bytes_per_row; c++)
                    if (Bit(g, f.width, r, c)) {
                        ink++;
                        EXPECT_LT(c, g[0]) << f.name << " " << code;
                    }
            if (printable) {
                EXPECT_EQ(ink > 0, code != ' ') << f.name << " '" << char(code) << "'";
            } else {
                EXPECT_EQ(ink, 0) << f.name << " " << code;
            }
        }
    }
}

TEST_F(Text, TheDefaultAndKeyboardFontsHaveTheirFixedAdvances) {
    const struct {
        const char* font;
        char c;
        int advance;
    } cases[] = {{"15_19_d", ' ', 11}, {"15_19_d", 'A', 11}, {"15_19_d", 'i', 6}, {"15_19_d", 'W', 16},
                 {"d_16", ' ', 16},    {"d_16", 'A', 12},    {"d_16", 'i', 8},    {"d_16", 'W', 12}};
    // Checked before this test selects a font of its own.
    EXPECT_EQ(TextWidth("W", 1), 16);  // "15_19_d" after start-up
    for (const auto& c : cases) {
        ASSERT_EQ(VIDEO_SetFont(c.font), 0);
        char text[2] = {c.c, 0};
        EXPECT_EQ(TextWidth(text, 1), c.advance) << c.font << " '" << c.c << "'";
    }
}

// A blank is 16 px wide in "d_16" and 11 in the default font, so the last check shows that the
// failed calls left "d_16" selected.
TEST_F(Text, SelectingAnUnknownFontKeepsTheCurrentOne) {
    ASSERT_EQ(VIDEO_SetFont("d_16"), 0);
    EXPECT_EQ(VIDEO_SetFont("nonsense"), -1);
    EXPECT_EQ(VIDEO_SetFont(nullptr), -1);
    EXPECT_EQ(VIDEO_SetFont("d_1"), -1);  // names match exactly
    EXPECT_EQ(TextWidth(" ", 1), 16);
}

TEST(VideoFont, RegistrationRefusesMissingArgumentsAndCutsLongNames) {
    ASSERT_EQ(VIDEO_FontInit(), 0);
    EXPECT_EQ(VIDEO_RegisterFont(nullptr, g_font_8_14_d, 8, 14), -1);
    EXPECT_EQ(VIDEO_RegisterFont("", g_font_8_14_d, 8, 14), -1);
    EXPECT_EQ(VIDEO_RegisterFont("x", nullptr, 8, 14), -1);
    EXPECT_EQ(VIDEO_RegisterFont("x", g_font_8_14_d, 0, 14), -1);
    EXPECT_EQ(VIDEO_RegisterFont("x", g_font_8_14_d, 8, 0), -1);
    // The name is kept to its first 15 characters, "a_very_long_fon". The name given to
    // VIDEO_SetFont is not cut in the same way, so the full name is not found.
    ASSERT_EQ(VIDEO_RegisterFont("a_very_long_font_name", g_font_8_14_d, 8, 14), 0);
    EXPECT_EQ(VIDEO_SetFont("a_very_long_font_name"), -1);
    EXPECT_EQ(VIDEO_SetFont("a_very_long_fon"), 0);
    EXPECT_EQ(VIDEO_SetFont("15_19_d"), 0);
}

TEST_F(Text, StringLengthSumsTheAdvancesOfTheFirstCharacters) {
    EXPECT_EQ(TextWidth("WiA", 3), 16 + 6 + 11);
    EXPECT_EQ(TextWidth("WiA", 2), 16 + 6);
    EXPECT_EQ(TextWidth("WiA", 0), 0);
    EXPECT_EQ(TextWidth("WiA", -3), 0);
    EXPECT_EQ(TextWidth("Wi", 100), 16 + 6);  // the count stops at the text's end
    int width = 0;
    EXPECT_EQ(CaptureOutput([&] { Static_String_Length("W", 1, &width); }), "TempOffset=16\n");
    EXPECT_EQ(Static_String_Length(nullptr, 1, &width), -1);
}

// "WiA" takes 16, 6 and 11 px in "15_19_d"; a character without a glyph takes none.
TEST_F(Text, FittingLengthCountsTheCharactersThatEndWithinTheRoom) {
    // A character counts if it ends exactly at the limit: "Wi" needs 22 px, so room for 22 gives 2
    // and 21 gives 1. The code 0x01 adds no width but is still counted, hence 3 for the last text.
    const struct {
        const char* text;
        int room, length;
    } cases[] = {{"WiA", 33, 3}, {"WiA", 32, 2}, {"WiA", 22, 2}, {"WiA", 21, 1},   {"WiA", 15, 0},
                 {"WiA", 0, 0},  {"WiA", -5, 0}, {"", 100, 0},   {"W\x01i", 22, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(VIDEO_FittingLength(c.text, c.room), c.length) << c.text << " in " << c.room;
    EXPECT_EQ(VIDEO_FittingLength(nullptr, 100), 0);
}

// The last two arguments of b_TextOut choose whether unset glyph bits are painted in the
// background colour, and whether the pen moves by the glyph's advance or by the fixed cell width.
TEST_F(Text, TextOutDrawsTheGlyphBitsStraightOntoTheScreen) {
    const int x = 100, y = 100;
    b_VIDEO_SetTextColor(0x7C00);
    b_VIDEO_SetTextBgColor(0x001F);
    const unsigned char* w = g_font_15_19_d['W'];
    for (int background : {0, 1}) {
        ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
        ASSERT_EQ(b_TextOut(0, x, y, "W", background, 1), 0);
        for (int r = 0; r < 19; r++)
            for (int k = 0; k < 16; k++) {
                // Clear bits take the background colour if one is asked for and leave the screen
                // alone if not.
                uint16_t expected = Bit(w, 11, r, k) ? 0x7C00 : background ? 0x001F : kOsdKeyColour;
                ASSERT_EQ(Screen(0, x + k, y + r), expected) << k << "," << r << " bg " << background;
                // The text goes to the visible buffer; the back buffer must keep its key colour.
                ASSERT_EQ(Back(0, x + k, y + r), kOsdKeyColour);
            }
        // The first column past the advance and the first row below the 19 rows must stay
        // untouched.
        EXPECT_EQ(Screen(0, x + 16, y), kOsdKeyColour);
        EXPECT_EQ(Screen(0, x, y + 19), kOsdKeyColour);
    }
    // Fixed width: the cell's 11 columns only, and the next character 11 px on.
    ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
    ASSERT_EQ(b_TextOut(0, x, y, "WW", 1, 0), 0);
    EXPECT_EQ(Screen(0, x + 10, y), 0x001F);
    // Where the ink of a W begins within its cell is not assumed but measured on the first one.
    // The second must then begin 11 px further on, or 16 px in the proportional run below.
    int first = FirstColumn(x, x + 11, y, y + 19, 0x7C00);
    EXPECT_EQ(FirstColumn(x + 11, x + 40, y, y + 19, 0x7C00), first + 11);
    EXPECT_EQ(Screen(0, x + 22, y), kOsdKeyColour);
    ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
    ASSERT_EQ(b_TextOut(0, x, y, "WW", 0, 1), 0);
    EXPECT_EQ(FirstColumn(x + 16, x + 40, y, y + 19, 0x7C00), first + 16);

    EXPECT_EQ(b_TextOut(0, x, y, nullptr, 0, 1), -1);
    CaptureOutput([&] { EXPECT_EQ(b_TextOut(3, x, y, "W", 0, 1), -1); });
}

// Codes 0x80 and 0xFF are negative where char is signed and lie outside the 128 glyph entries
// either way, so they must be caught before the table is read. Both spacings are tried.
TEST_F(Text, ControlCodesAndCodesAbove127DrawNothing) {
    b_VIDEO_SetTextColor(0x7C00);
    ASSERT_EQ(b_TextOut(0, 100, 100, "\x01\x1f\x7f\x80\xff", 0, 1), 0);
    ASSERT_EQ(b_TextOut(0, 100, 100, "\x01\x1f\x7f\x80\xff", 0, 0), 0);
    // 80 columns cover five characters at the widest advance of 16.
    for (int k = 0; k < 80; k++) ASSERT_EQ(Screen(0, 100 + k, 110), kOsdKeyColour) << k;
}

TEST_F(Text, TextPastTheScreenEdgesIsCut) {
    b_VIDEO_SetTextColor(0x7C00);
    b_VIDEO_SetTextBgColor(0x001F);
    // 126 times 16 px is 2016 px, wider than the screen, so the text is cut wherever it starts.
    // From x = 2147483000 the pen would pass the largest int at the 41st character if it were
    // simply added up.
    std::string longest(126, 'W');
    const struct {
        int x, y;
    } places[] = {{700, 570}, {-30, -10}, {0, 575}, {719, 0}, {-2147483000, 2147483000}, {2147483000, 0}};
    for (const auto& p : places) {
        std::string out = CaptureOutput([&] { EXPECT_EQ(b_TextOut(0, p.x, p.y, longest.c_str(), 1, 1), 0); });
        EXPECT_NE(out.find("OSD text cut at the screen edge"), std::string::npos) << p.x;
        EXPECT_EQ(Put_String(p.x, p.y, longest.c_str(), 1, 1), 0);
    }
    // The text at (700, 570) reached the last pixel but did not run on into the start of the rows
    // below its own (nor past the memory, which the sanitizer run would catch).
    EXPECT_NE(Screen(0, 719, 575), kOsdKeyColour);
    // Column 720 of row 570 would land on this pixel if the row wrapped, and the other places do
    // not cover it.
    EXPECT_EQ(Screen(0, 0, 571), kOsdKeyColour);
}

TEST_F(Text, PutStringClearsItsPlaceWithBlanksFirst) {
    const struct {
        int mode;
        int cleared;  // columns cleared for "ab" (fixed-width blanks of 11 px)
    } cases[] = {{1, 3 * 11}, {2, 2 * 11}};
    for (const auto& c : cases) {
        // A third colour underneath tells the cleared columns from those left alone.
        ASSERT_EQ(BG_OUT(0, 0, 200, 40, 0, 0x03E0), 0);
        b_VIDEO_SetTextBgColor(0x001F);
        b_VIDEO_SetTextColor(0x7C00);
        ASSERT_EQ(Put_String(10, 10, "ab", 1, c.mode), 0);
        // Mode 1 clears three blanks for "ab", columns 10 to 42, and mode 2 clears two, columns 10
        // to 31. The rows cleared are 10 to 28, the font's height of 19.
        EXPECT_EQ(Screen(0, 10 + c.cleared - 1, 10), 0x001F) << c.mode;
        EXPECT_EQ(Screen(0, 10 + c.cleared, 10), 0x03E0) << c.mode;
        EXPECT_EQ(Screen(0, 10 + c.cleared - 1, 28), 0x001F) << c.mode;
        EXPECT_EQ(Screen(0, 10, 29), 0x03E0) << c.mode;
    }
    // Without a background nothing but the text's ink is drawn.
    ASSERT_EQ(BG_OUT(0, 0, 200, 40, 0, 0x03E0), 0);
    ASSERT_EQ(Put_String(10, 10, "ab", 0, 2), 0);
    EXPECT_EQ(Screen(0, 10, 10), 0x03E0);
    EXPECT_EQ(Put_String(0, 0, nullptr, 1, 1), -1);
}

// Of the 100 by 100 px asked for, columns 700 to 719 and rows 560 to 575 are on the screen. Pixel
// (0, 561) is where row 560 would go on if it wrapped. A layer that does not exist gives -1.
TEST_F(Text, BgOutFillsTheRectangleInsideTheScreen) {
    EXPECT_EQ(BG_OUT(700, 560, 100, 100, 0, 0x1234), 0);
    EXPECT_EQ(Screen(0, 719, 575), 0x1234);
    EXPECT_EQ(Screen(0, 699, 575), kOsdKeyColour);
    EXPECT_EQ(Screen(0, 0, 561), kOsdKeyColour);
    EXPECT_EQ(Back(0, 719, 575), kOsdKeyColour);
    EXPECT_EQ(BG_OUT(0, 0, 10, 10, 7, 0x1234), -1);
}

// Alignment 0 fills the free cells on the left with zeros and 1 with blanks; 2 puts the number at
// the left and 3 in the middle. Style 0 takes the pictures from the "h" set and style 1 from the
// "b" set.
TEST_F(Text, PutNumDrawsValueCellsTenPixelsApart) {
    const std::string H = "/comm/h", B = "/comm/b";
    const struct {
        int count, alignment, style, value;
        std::vector<std::pair<int, std::string>> probes;  // x offset of a probe, picture expected there
    } cases[] = {
        {4, 1, 0, 7, {{3, H + "no.jpg"}, {13, H + "no.jpg"}, {23, H + "no.jpg"}, {33, H + "7.jpg"}}},
        {4, 0, 0, 7, {{3, H + "0.jpg"}, {13, H + "0.jpg"}, {23, H + "0.jpg"}, {33, H + "7.jpg"}}},
        {4, 2, 1, 42, {{3, B + "4.jpg"}, {13, B + "2.jpg"}, {23, B + "no.jpg"}, {33, B + "no.jpg"}}},
        // Centred: "12" at cell 1, 5 px to the right because 2 and 5 differ in parity.
        {5,
         3,
         0,
         12,
         {{3, H + "no.jpg"}, {18, H + "1.jpg"}, {28, H + "2.jpg"}, {36, H + "no.jpg"}, {43, H + "no.jpg"}}},
        {4, 3, 0, 12, {{3, H + "no.jpg"}, {13, H + "1.jpg"}, {23, H + "2.jpg"}, {33, H + "no.jpg"}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
        ASSERT_EQ(Put_Num(0, 200, 200, 10, 23, c.count, c.alignment, c.style, c.value, 1), 0);
        for (const auto& [dx, picture] : c.probes)
            EXPECT_EQ(Screen(0, 200 + dx, 203), PictureAt(picture))
                << c.value << " at +" << dx << " " << picture;
        // Five pixels into the cell after the last one, where nothing may be drawn.
        EXPECT_EQ(Screen(0, 200 + 10 * c.count + 5, 203), kOsdKeyColour);
    }
    // Values that do not fit are not drawn.
    ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
    // A number too long for its cells, a negative one and a count of zero all return 0, so the
    // return value does not tell whether anything was drawn.
    EXPECT_EQ(Put_Num(0, 200, 200, 10, 23, 2, 1, 0, 123, 1), 0);
    EXPECT_EQ(Put_Num(0, 200, 200, 10, 23, 2, 1, 0, -1, 1), 0);
    EXPECT_EQ(Put_Num(0, 200, 200, 10, 23, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(Screen(0, 203, 203), kOsdKeyColour);
}

// The probes lie 3 px inside each picture. "Aa" takes 24 px and "1" another 10, so the slash for
// '_' starts at 34 and is probed at 37; '#' takes no room. The whole text ends at 74, which leaves
// 77 untouched.
TEST_F(Text, PutStringDrawsPictureGlyphsAdvancingByTheirWidths) {
    // Letters are 12 px wide, digits and marks 10; '_' and '@' take the slash; '#' has no picture.
    ASSERT_EQ(PutString(0, 100, 300, 1, "Aa1#_@ %"), 0);
    const std::pair<int, const char*> probes[] = {
        {3, "/comm/cba.jpg"},     {15, "/comm/lba.jpg"}, {27, "/comm/h1.jpg"},      {37, "/comm/hslash.jpg"},
        {47, "/comm/hslash.jpg"}, {57, "/comm/hno.jpg"}, {67, "/comm/hpersent.jpg"}};
    for (const auto& [dx, picture] : probes)
        EXPECT_EQ(Screen(0, 100 + dx, 303), PictureAt(picture)) << picture;
    EXPECT_EQ(Screen(0, 100 + 77, 303), kOsdKeyColour);
    // A text of exactly 256 characters is already refused.
    std::string too_long(256, 'a');
    std::string out = CaptureOutput([&] { EXPECT_EQ(PutString(0, 0, 0, 1, too_long.c_str()), -1); });
    EXPECT_EQ(out, "error, the len of the string is bigger than 256\n");
    EXPECT_EQ(PutString(0, 0, 0, 1, nullptr), -1);
}

TEST_F(Text, PictureWidthIsReadFromTheFileOfTheCurrentLanguage) {
    EXPECT_EQ(get_pic_width("/comm/cba.jpg"), 12);
    EXPECT_EQ(get_pic_width("/diff/ctl_ok_focus.jpg"), 81);
    // A null name and a file that cannot be read both give -1, but with different messages.
    std::string out = CaptureOutput([] { EXPECT_EQ(get_pic_width(nullptr), -1); });
    EXPECT_NE(out.find(">File     : src/app/kel_ctl_setup_update_progbar\n>Function : get_pic_width\n"),
              std::string::npos);
    EXPECT_NE(out.find(">Error    : OSD dec jpeg filename is NULL\n"), std::string::npos);
    out = CaptureOutput([] { EXPECT_EQ(get_pic_width("/comm/nothing.jpg"), -1); });
    EXPECT_NE(out.find(">Error    : OSD get jpeg file info error\n"), std::string::npos) << out;
}

// The fonts differ in glyph size: "8_14_d" has 1 + 14 bytes for a glyph and "d_16" has 1 + 24 * 2
// = 49. If drawing took the glyph from one font and the size from another, it would read past the
// smaller glyph, so the two must be picked up together.
TEST_F(Text, TextDrawnWhileAnotherThreadSwitchesFontsStaysWithinItsGlyphs) {
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        while (!stop) {
            VIDEO_SetFont("d_16");
            VIDEO_SetFont("8_14_d");
            VIDEO_SetFont("15_19_d");
        }
    });
    for (int i = 0; i < 300; i++) ASSERT_EQ(b_TextOut(0, 10, 10, "Wide text ~*", 1, 1), 0);
    stop = true;
    // The switcher must have ended before TearDown selects the default font, or it could change
    // the font again afterwards.
    switcher.join();
}
