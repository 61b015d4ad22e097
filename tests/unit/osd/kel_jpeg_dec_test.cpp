// JPEG decoding of the menu pictures into a layer's back buffer.
#include "osd/kel_jpeg_dec.h"

#include <vector>

#include "osd/kel_dvs_osd.h"
#include "osd_support.h"

namespace {
// Two colours of 5-bit components k (8k + 4 survives the JPEG rounding), split at column 8 (a block
// edge, so neither bleeds into the other).
const Rgb kLeft{8 * 3 + 4, 8 * 20 + 4, 8 * 9 + 4}, kRight{8 * 30 + 4, 8 * 1 + 4, 8 * 17 + 4};
// Red takes bits 14 to 10, green 9 to 5 and blue 4 to 0, which makes kLeftPixel 0x0E89 and
// kRightPixel 0x7831. Bit 15 is clear in both; the tests OR in 0x8000 where they decode with a
// non-zero alpha.
const uint16_t kLeftPixel = (3 << 10) | (20 << 5) | 9, kRightPixel = (30 << 10) | (1 << 5) | 17;

// The back buffer starts with 0x7F in its bytes, so an untouched pixel reads as 0x7F7F, the key
// colour. The tests tell drawn pixels from undrawn ones by that value.
class JpegDec : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path("/pic"));
        WriteJpeg(root.path("/pic/two.jpg"), 16, 8, 3, [](int x, int) { return x < 8 ? kLeft : kRight; });
    }
    // A back buffer of exactly one screen, so that any write past it is caught by the sanitizer.
    std::vector<uint8_t> back = std::vector<uint8_t>(kOsdBufferBytes, 0x7F);
    // Row scratch for the decoder: three bytes for each of the 720 screen columns. A 721-pixel row
    // would need 2163 bytes, three more than there are, hence the wide picture among the refusals
    // below.
    uint8_t line[kOsdWidth * 3];
    // Joins the two bytes of a pixel, low byte first. (100, 50) is pixel 50 * 720 + 100 = 36100,
    // so bytes 72200 and 72201. There is no range check: x and y must lie on the screen.
    uint16_t At(int x, int y) const {
        return uint16_t(back[size_t(y * kOsdWidth + x) * 2] | back[size_t(y * kOsdWidth + x) * 2 + 1] << 8);
    }
    // Runs the decoder with its printed output kept in last_output, which the next call
    // overwrites, so check the messages before decoding again. The size goes through locals, so
    // callers may leave out w and h.
    int Decode(const char* path, int x, int y, int alpha, int* w = nullptr, int* h = nullptr) {
        int width = 0, height = 0, rc = -1;
        last_output =
            CaptureOutput([&] { rc = kel_jpeg_dec(path, x, y, &width, &height, line, back.data(), alpha); });
        if (w) *w = width;
        if (h) *h = height;
        return rc;
    }
    TempBoardRoot root;
    std::string last_output;
};
}  // namespace

// The low three bits of a component are dropped: 8, 16, 24 become 1, 2, 3 and pack to 0x0443,
// while 7 becomes 0. Alpha is a flag and not a level, so 5 sets the same single bit 15 as 1 does.
TEST(Rgb888To1555, KeepsTheTopFiveBitsOfEachComponentAndTheAlphaFlag) {
    const struct {
        uint8_t r, g, b;
        int alpha;
        uint16_t expected;
    } cases[] = {
        {0, 0, 0, 0, 0x0000}, {255, 255, 255, 0, 0x7FFF}, {255, 255, 255, 5, 0xFFFF},
        {7, 7, 7, 1, 0x8000}, {8, 16, 24, 0, 0x0443},     {255, 223, 255, 0, 0x7F7F},  // the key colour
    };
    for (const auto& c : cases) EXPECT_EQ(rgb888_to_rgb1555(c.r, c.g, c.b, c.alpha), c.expected) << int(c.r);
}

// At (100, 50) the 16 by 8 picture covers columns 100 to 115 and rows 50 to 57, with the colour
// change between columns 107 and 108.
TEST_F(JpegDec, DecodesThePictureAtItsPlaceWithTheAlphaFlag) {
    int w = 0, h = 0;
    ASSERT_EQ(Decode("/pic/two.jpg", 100, 50, 1, &w, &h), 0) << last_output;
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(At(100, 50), 0x8000 | kLeftPixel);
    EXPECT_EQ(At(107, 57), 0x8000 | kLeftPixel);
    EXPECT_EQ(At(108, 50), 0x8000 | kRightPixel);
    EXPECT_EQ(At(115, 57), 0x8000 | kRightPixel);
    // One pixel just outside each of the four edges must still hold the fill.
    for (auto [x, y] : {std::pair{99, 50}, {116, 50}, {100, 49}, {100, 58}})
        EXPECT_EQ(At(x, y), kOsdKeyColour) << x << "," << y;
    ASSERT_EQ(Decode("/pic/two.jpg", 0, 0, 0), 0);
    EXPECT_EQ(At(0, 0), kLeftPixel);
}

TEST_F(JpegDec, WritesOnlyThePartInsideTheScreen) {
    const struct {
        int x, y;
        int inside_x, inside_y;  // a screen pixel that shows the right half
        size_t written;          // pixels on the screen
    } cases[] = {
        {704, 570, 719, 575, 16 * 6},  // the last 6 rows of the screen
        {-8, -4, 0, 0, 8 * 4},         // only the right half, from row 4 of the picture
        {-16, 0, -1, -1, 0},           // wholly left of the screen
        {720, 0, -1, -1, 0},           // wholly right of it
        {0, 576, -1, -1, 0},           // below it
        {-2147483647, 2147483600, -1, -1, 0},
    };
    for (const auto& c : cases) {
        // Refilled for each case, or the pixels of the case before would be counted again.
        back.assign(kOsdBufferBytes, 0x7F);
        ASSERT_EQ(Decode("/pic/two.jpg", c.x, c.y, 0), 0) << c.x;
        // Counts changed pixels over the whole buffer rather than near the picture, so a row that
        // ran on into the next one would raise the number. For (-8, -4), columns 8 to 15 and rows
        // 4 to 7 remain, 32 pixels.
        size_t written = 0;
        for (size_t i = 0; i < back.size(); i += 2)
            written += At(int(i / 2) % kOsdWidth, int(i / 2) / kOsdWidth) != kOsdKeyColour;
        EXPECT_EQ(written, c.written) << c.x;  // nothing wrapped into other rows
        if (c.inside_x >= 0) {
            EXPECT_EQ(At(c.inside_x, c.inside_y), kRightPixel) << c.x;
        }
    }
}

TEST_F(JpegDec, RefusesMissingBrokenAndUnsuitablePicturesWithoutEndingTheProgram) {
    std::string good;
    {
        std::ifstream f(root.path("/pic/two.jpg"), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(f), {});
    }
    root.write("/pic/truncated.jpg", good.substr(0, good.size() / 2));
    root.write("/pic/garbage.jpg", std::string(500, 'x'));
    root.write("/pic/empty.jpg", "");
    // A JPEG stream closes with a two-byte end marker. Cutting it off leaves the picture data
    // whole, and the decoder must still report failure.
    root.write("/pic/no_end.jpg", good.substr(0, good.size() - 2));
    // One component instead of three, and below it one column more than the screen has. Both are
    // refused with the same message.
    WriteJpeg(root.path("/pic/grey.jpg"), 16, 8, 1, [](int, int) { return Rgb{100, 100, 100}; });
    WriteJpeg(root.path("/pic/wide.jpg"), 721, 8, 3, [](int, int) { return kLeft; });
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/pic/missing.jpg", ">Error    : JPEG open file No such file or directory\n"},
        {"/pic/truncated.jpg", ">Error    : JPEG "},
        {"/pic/no_end.jpg", ">Error    : JPEG "},
        {"/pic/garbage.jpg", ">Error    : JPEG Not a JPEG file"},
        {"/pic/empty.jpg", ">Error    : JPEG "},
        {"/pic/grey.jpg", ">Error    : Not support pixel components\n"},
        {"/pic/wide.jpg", ">Error    : Not support pixel components\n"},
    };
    for (const auto& c : cases) {
        // This call also fills last_output, which the three checks after it read.
        EXPECT_EQ(Decode(c.path, 0, 0, 1), -1) << c.path;
        EXPECT_NE(last_output.find(std::string(">File     : src/app/kel_jpeg_dec\n")), std::string::npos)
            << c.path;
        EXPECT_NE(last_output.find(std::string(">Error    : filename ") + c.path + "\n"), std::string::npos)
            << last_output;
        EXPECT_NE(last_output.find(c.message), std::string::npos) << last_output;
    }
    // The decoder is whole after all that.
    EXPECT_EQ(Decode("/pic/two.jpg", 0, 0, 0), 0);
}

TEST_F(JpegDec, PictureInfoGivesTheSizeOrFails) {
    int w = 0, h = 0;
    EXPECT_EQ(kel_get_jpeg_pic_info("/pic/two.jpg", &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    std::string out =
        CaptureOutput([&] { EXPECT_EQ(kel_get_jpeg_pic_info("/pic/missing.jpg", &w, &h), -1); });
    EXPECT_NE(
        out.find(
            ">Error    : filename /pic/missing.jpg\n>Error    : JPEG open file No such file or directory\n"),
        std::string::npos)
        << out;
    root.write("/pic/garbage.jpg", "not a picture");
    CaptureOutput([&] { EXPECT_EQ(kel_get_jpeg_pic_info("/pic/garbage.jpg", &w, &h), -1); });
}
