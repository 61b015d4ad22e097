// The simulated TV screen: video layer, two framebuffers with colour key and alpha, screenshots.
#include "devices/tv_screen.h"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>

#include <vector>

#include "board/board_control.h"
#include "devices/framebuffer.h"
#include "osd_support.h"

namespace {
// Whole-picture tests of the composed output. A test sets up layers, then reads pixels through At,
// which composes once and keeps the result in `screen`. Anything changed after that stays
// invisible until the test calls `screen.clear()`. Descriptors collect in `fds`, so a layer stays
// open until the test ends.
class TvScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        tv_screen_attach();
        for (int i = 0; i < 2; i++) tv_screen_framebuffer(i).power_on();
        // Video and background belong to the screen, not to this fixture object, so they are reset
        // here and again in TearDown. No test then inherits another's picture, and the background
        // starts out black.
        tv_screen_clear_video();
        tv_screen_set_background(0);
    }
    void TearDown() override {
        for (int fd : fds) board_close(fd);
        tv_screen_clear_video();
        tv_screen_set_background(0);
    }
    // Sets up layer `index` as a program would; returns its memory.
    uint8_t* Layer(int index, FbColorKey key, FbAlpha alpha) {
        int fd = board_open(index ? "/dev/fb/1" : "/dev/fb/0", O_RDWR);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        EXPECT_EQ(board_ioctl(fd, FBIOPUT_COLORKEY, reinterpret_cast<unsigned long>(&key)), 0);
        EXPECT_EQ(board_ioctl(fd, FBIOPUT_ALPHA, reinterpret_cast<unsigned long>(&alpha)), 0);
        // Mapping comes last, after key and alpha are set, because a layer shows nothing until it
        // is mapped.
        void* mem = board_mmap(nullptr, kOsdBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_NE(mem, MAP_FAILED);
        return static_cast<uint8_t*>(mem);
    }
    // Pixels are 16 bits, low byte first, in rows of kTvWidth without padding. Putting 0x7FFF at
    // (10, 300) writes 0xFF at byte (300 * 720 + 10) * 2 = 432020 and 0x7F at the next. There is
    // no range check, so x and y must lie on the screen.
    static void Put(uint8_t* layer, int x, int y, uint16_t p) {
        layer[(y * kTvWidth + x) * 2] = uint8_t(p);
        layer[(y * kTvWidth + x) * 2 + 1] = uint8_t(p >> 8);
    }
    static void Fill(uint8_t* layer, uint16_t p) {
        for (int y = 0; y < kTvHeight; y++)
            for (int x = 0; x < kTvWidth; x++) Put(layer, x, y, p);
    }
    Rgb At(int x, int y) {
        // An empty `screen` is the sign that nothing has been composed since the last clear.
        if (screen.empty()) {
            screen.resize(size_t(kTvWidth) * kTvHeight * 3);
            tv_screen_compose(screen.data());
        }
        const uint8_t* p = &screen[size_t(y * kTvWidth + x) * 3];
        return {p[0], p[1], p[2]};
    }
    std::vector<int> fds;
    std::vector<uint8_t> screen;
};

const FbColorKey kKey{1, 1, 0x7F7F, 0x2F, 0x2F, 0x2F, 0};
// The third and fourth values are the alphas for pixels whose top bit is 0 and 1. The menu is
// opaque either way, while a question pixel with the flag set gets 207.
const FbAlpha kMenuAlpha{1, 1, 255, 255, 0, 0}, kQuestionAlpha{1, 1, 255, 207, 0, 0};
}  // namespace

TEST_F(TvScreen, LayersShowNothingUntilMappedAndTheKeyColourIsTransparent) {
    tv_screen_set_background(0x0000FF);
    EXPECT_EQ(At(0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(At(719, 575), (Rgb{0, 0, 255}));
    // Drops the cached picture, otherwise the checks below would read the one composed before the
    // layers existed.
    screen.clear();
    Fill(Layer(0, kKey, kMenuAlpha), 0x7F7F);
    Fill(Layer(1, kKey, kQuestionAlpha),
         0xFF7F);  // the key's colour bits with the alpha flag: also transparent
    EXPECT_EQ(At(0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(At(719, 575), (Rgb{0, 0, 255}));
}

TEST_F(TvScreen, PixelsBlendWithTheirLayersAlphaInStackingOrder) {
    uint8_t* menu = Layer(0, kKey, kMenuAlpha);
    uint8_t* question = Layer(1, kKey, kQuestionAlpha);
    Fill(menu, 0x7F7F);
    Fill(question, 0x7F7F);
    tv_screen_set_background(0x102030);
    // Widening 5 -> 8 bits: (c << 3) | (c >> 2); blending: (src * a + dst * (255 - a)) / 255.
    const struct {
        // Bit 15 is the alpha flag, followed by five bits each of red, green and blue. 0x7F7E is
        // 31, 27, 30, which widens to 255, 222, 247. In the row with 2 << 10, red 2 widens to 16
        // and the blend over the background gives 16, 6, 9.
        uint16_t menu, question;
        Rgb expected;
    } cases[] = {
        {0x7F7F, 0x7F7F, {0x10, 0x20, 0x30}},  // both transparent: the video layer
        {0x7C00, 0x7F7F, {255, 0, 0}},         // menu, opaque whatever its flag
        {0xFC00, 0x7F7F, {255, 0, 0}},
        {0x7C00, 0x001F, {0, 0, 255}},                           // question with flag 0: alpha 255
        {0x7C00, 0x801F, {48 * 255 / 255, 0, 207 * 255 / 255}},  // question with flag 1: alpha 207 over red
        {0x7F7F,
         0x8000 | (2 << 10),
         {(16 * 207 + 0x10 * 48) / 255, (0 * 207 + 0x20 * 48) / 255, (0 + 0x30 * 48) / 255}},
        {0x7F7E, 0x7F7F, {255, 222, 247}},  // next to the key colour: shown
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // Case i takes column i of row 7, so one composition serves them all. Every Put has to
        // come before the first At.
        Put(menu, int(i), 7, cases[i].menu);
        Put(question, int(i), 7, cases[i].question);
    }
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(At(int(i), 7), cases[i].expected) << i;
}

TEST_F(TvScreen, KeyAndAlphaApplyOnlyWhenEnabled) {
    // With the second alpha field 0, the pixel's flag no longer selects an alpha and the fifth
    // field applies to the whole layer. The expected pixel is 128, 111, 128.
    Fill(Layer(0, FbColorKey{0, 0, 0x7F7F, 0, 0, 0, 0}, FbAlpha{1, 0, 0, 0, 128, 0}), 0x7F7F);
    // No key: the key colour itself shows, at the global alpha of 128 over black.
    EXPECT_EQ(At(5, 5), (Rgb{255 * 128 / 255, 222 * 128 / 255, 255 * 128 / 255}));
    screen.clear();
    // This reopens layer 0 and replaces its settings. The pixel has its flag set and the alpha for
    // that flag is 0, so it would vanish if the first field did not switch blending off.
    Fill(Layer(0, kKey, FbAlpha{0, 1, 0, 0, 0, 0}), 0x83E0);
    EXPECT_EQ(At(5, 5), (Rgb{0, 255, 0}));  // alpha off: opaque
}

TEST_F(TvScreen, TheVideoLayerShowsUnderTheFramebuffers) {
    std::vector<uint8_t> pal(size_t(kTvWidth) * 576 * 3), ntsc(size_t(kTvWidth + 8) * 480 * 3);
    // Green holds the row number modulo 256, so a picture shifted vertically is noticed: row 299
    // must read 43.
    for (size_t i = 0; i < pal.size(); i += 3)
        pal[i] = 200, pal[i + 1] = uint8_t(i / 3 / kTvWidth % 256), pal[i + 2] = 9;
    for (size_t i = 0; i < ntsc.size(); i++) ntsc[i] = 77;
    tv_screen_set_background(0x0000FF);
    ASSERT_EQ(tv_screen_set_video(pal.data(), kTvWidth, 576, kTvWidth * 3), 0);
    uint8_t* menu = Layer(0, kKey, kMenuAlpha);
    Fill(menu, 0x7F7F);
    Put(menu, 10, 300, 0x7FFF);
    EXPECT_EQ(At(10, 299), (Rgb{200, 299 % 256, 9}));
    EXPECT_EQ(At(10, 300), (Rgb{255, 255, 255}));

    screen.clear();
    // Each row is 728 pixels long, 2184 bytes, of which the first 720 are shown.
    ASSERT_EQ(tv_screen_set_video(ntsc.data(), kTvWidth, 480, (kTvWidth + 8) * 3), 0);  // a wider stride
    EXPECT_EQ(At(0, 479), (Rgb{77, 77, 77}));
    EXPECT_EQ(At(0, 480), (Rgb{0, 0, 255}));  // an NTSC picture leaves the bottom to the background

    // Only full-width pictures of 576 or 480 rows are accepted in this test; a wrong width, an odd
    // height, zero and a negative width are refused.
    for (auto [w, h] : {std::pair{640, 480}, {720, 500}, {720, 0}, {-720, 576}})
        EXPECT_EQ(tv_screen_set_video(pal.data(), w, h, kTvWidth * 3), -1) << w << "x" << h;
    EXPECT_EQ(tv_screen_set_video(nullptr, 720, 576, kTvWidth * 3), -1);
    // A stride of 100 bytes cannot hold a row of 720 * 3 = 2160.
    EXPECT_EQ(tv_screen_set_video(pal.data(), 720, 576, 100), -1);

    screen.clear();
    tv_screen_clear_video();
    EXPECT_EQ(At(0, 0), (Rgb{0, 0, 255}));
}

TEST_F(TvScreen, ScreenshotVerbSavesTheComposedScreenAsAPng) {
    TempBoardRoot root;
    uint8_t* menu = Layer(0, kKey, kMenuAlpha);
    Fill(menu, 0x7F7F);
    for (int x = 100; x < 200; x++) Put(menu, x, 50, 0x7C00);
    std::string file = root.path("/shot.png"), reply;
    ASSERT_EQ(board_control_call({"screenshot", file}, reply), 0) << reply;
    EXPECT_NE(reply.find("fb0: shown 720x576 16-bit, colour key 0x7F7F, alpha 255/255\n"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("fb1: hidden\n"), std::string::npos) << reply;

    png_image image{};
    // libpng's simplified reader requires a zeroed struct with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 720u);
    EXPECT_EQ(image.height, 576u);
    // The format must be chosen before PNG_IMAGE_SIZE, which computes the buffer from it: 720 *
    // 576 * 3 bytes for RGB.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> png(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, png.data(), 0, nullptr), 0) << image.message;
    // Called only to fill `screen` for the comparison; the returned pixel is not needed.
    At(0, 0);
    EXPECT_EQ(png, screen);
    // Column 150 of row 50 lies in the red bar, so two equally blank pictures would not pass.
    EXPECT_EQ(png[(50 * 720 + 150) * 3], 255);

    EXPECT_EQ(board_control_call({"screenshot"}, reply), 1);
    EXPECT_EQ(reply, "usage: screenshot FILE.png\n");
    EXPECT_EQ(board_control_call({"screenshot", root.path("/no/such/folder/x.png")}, reply), 1);
    EXPECT_NE(reply.find("No such file or directory"), std::string::npos) << reply;
}
