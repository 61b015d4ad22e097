// The on-screen display's screen: framebuffer set-up, pictures by language, refresh and clear.
#include "osd/kel_dvs_osd.h"

#include <cerrno>

#include "osd_support.h"

namespace {
// A framebuffer whose driver fails one command, or the mapping.
class FailingFramebuffer : public FramebufferDevice {
  public:
    FailingFramebuffer(unsigned long failing_cmd, FbMode mode = {})
        : FramebufferDevice(mode), m_cmd(failing_cmd) {}
    long ioctl(BoardFile& f, unsigned long cmd, unsigned long arg) override {
        // Only the chosen command fails. The others reach the real emulation, so osd_init gets
        // exactly as far as the step under test.
        return cmd == m_cmd ? -EIO : FramebufferDevice::ioctl(f, cmd, arg);
    }
    void* mmap(BoardFile& f, size_t length, off_t offset) override {
        return m_cmd == kFailMmap ? nullptr : FramebufferDevice::mmap(f, length, offset);
    }
    // Counts up on open and down on release, so zero at the end means that each open was matched
    // by a close.
    int open(BoardFile&) override { return opens++, 0; }
    int release(BoardFile&) override { return opens--, 0; }
    int opens = 0;
    // These stand in place of a command number and must differ from the real ones, or that ioctl
    // would fail as well. With kFailNothing the device behaves normally and only its mode can stop
    // the set-up.
    static constexpr unsigned long kFailMmap = 999, kFailNothing = 998;

  private:
    unsigned long m_cmd;
};

using Osd = OsdScreen;

// Pixels are 16 bits wide with the low byte first: the bytes 0x34 0x12 count as 0x1234.
bool AllPixels(const uint8_t* buffer, uint16_t value) {
    for (size_t i = 0; i < kOsdBufferBytes; i += 2)
        if (uint16_t(buffer[i] | buffer[i + 1] << 8) != value) return false;
    return true;
}
}  // namespace

TEST_F(Osd, InitMapsBothLayersTransparentWithTheirKeyAndAlpha) {
    // The layers differ only in this value: 255 for layer 0 and 207 for layer 1.
    const uint8_t alpha1[2] = {255, 207};
    for (int layer = 0; layer < 2; layer++) {
        FramebufferDevice::State s = tv_screen_framebuffer(layer).state();
        ASSERT_NE(s.pixels, nullptr);
        // The screen pointer is the device's own memory, so what is written there shows without a
        // further copy.
        EXPECT_EQ(s.pixels, gDvsOsd.fb[layer].screen);
        // 720 pixels of 2 bytes each.
        EXPECT_EQ(s.line_length, 1440u);
        EXPECT_EQ(s.key.key_enable, 1u);
        EXPECT_EQ(s.key.mask_enable, 1u);
        EXPECT_EQ(s.key.key, 0x7F7Fu);
        EXPECT_EQ(s.key.red_mask, 0x2F);
        EXPECT_EQ(s.key.green_mask, 0x2F);
        EXPECT_EQ(s.key.blue_mask, 0x2F);
        EXPECT_EQ(s.alpha.alpha_enable, 1u);
        EXPECT_EQ(s.alpha.alpha_channel, 1u);
        EXPECT_EQ(s.alpha.alpha0, 255);
        EXPECT_EQ(s.alpha.alpha1, alpha1[layer]);
        EXPECT_EQ(s.alpha.global_alpha, 0);
        EXPECT_TRUE(AllPixels(gDvsOsd.fb[layer].screen, kOsdKeyColour));
        // The back buffer must start in the key colour too, or the first refresh of an area would
        // copy something else onto the screen.
        EXPECT_TRUE(AllPixels(gDvsOsd.fb[layer].back_buffer.get(), kOsdKeyColour));
    }
}

TEST_F(Osd, InitStopsAtTheFailingStepWithItsMessageAndClosesTheDevice) {
    const struct {
        unsigned long failing;
        FbMode mode;
        const char* message;
    } cases[] = {
        {FBIOGET_VSCREENINFO, {}, "OSD unable to get variable screeninfo!\n"},
        {FBIOPUT_VSCREENINFO, {}, "OSD unable to set variable screeninfo!\n"},
        {FBIOGET_FSCREENINFO, {}, "OSD unable to get fix screeninfo!\n"},
        {FBIOPUT_COLORKEY, {}, "OSD set color key error\n"},
        {FBIOPUT_ALPHA, {}, "OSD couldn't set alpha\n"},
        {FailingFramebuffer::kFailMmap, {}, "OSD unable to memory map the video hardware\n"},
        // A driver in another mode: every offset of the menu would miss its memory.
        {FailingFramebuffer::kFailNothing, {720, 480, 16}, "OSD framebuffer mode is not 720x576"},
        {FailingFramebuffer::kFailNothing, {720, 576, 32}, "OSD framebuffer mode is not 720x576"},
        {FailingFramebuffer::kFailNothing, {640, 480, 16}, "OSD unable to set variable screeninfo!\n"},
    };
    // The wrong modes stop at different steps: 640x480 fails when the variable info is set, while
    // 720x480 and the 32-bit mode end with the mode check's own message.
    for (const auto& c : cases) {
        FailingFramebuffer fb(c.failing, c.mode);
        board_register_device("/dev/fb/1", &fb);
        int rc = 0;
        std::string out = CaptureOutput([&] { rc = osd_init(); });
        // The normal device is put back before anything is checked and before fb goes out of
        // scope, so the path never refers to a destroyed object.
        board_register_device("/dev/fb/1", &tv_screen_framebuffer(1));
        EXPECT_EQ(rc, -1) << c.message;
        EXPECT_NE(out.find(">File     : src/app/kel_dvs_osd\n>Function : osd_init\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string(">Error    : ") + c.message), std::string::npos) << out;
        EXPECT_EQ(fb.opens, 0) << c.message;
        // A failure after the mapping step must not leave the memory mapped.
        EXPECT_EQ(fb.state().pixels, nullptr) << c.message;
    }
    // With no device under the path, the open itself fails.
    board_unregister_device("/dev/fb/1");
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Osd_Init(), -1); });
    board_register_device("/dev/fb/1", &tv_screen_framebuffer(1));
    EXPECT_NE(out.find(">Error    : OSD open dev error\n"), std::string::npos) << out;
}

TEST_F(Osd, APictureShowsAtOnceOrAtTheNextRefreshOfItsArea) {
    const uint16_t board = PictureAt("/comm/vol_board.jpg");
    ASSERT_EQ(Kel_Osd_Display("/comm/vol_board.jpg", 0, 140, 430, 0, 0, 1, 1), 0);
    // Pictures are sampled three pixels in from their corner, here (140, 430). Width and height
    // were passed as 0, and the picture appears in its own size.
    EXPECT_EQ(Screen(0, 143, 433), board);
    EXPECT_EQ(Back(0, 143, 433), board);
    EXPECT_EQ(Screen(0, 139, 433), kOsdKeyColour);
    EXPECT_EQ(Screen(0, 143, 466), kOsdKeyColour);  // the picture is 36 rows high

    // show 0: only the back buffer; the bar is composed there and shown by one refresh.
    const uint16_t bar = PictureAt("/comm/vol_bar.jpg");
    ASSERT_EQ(Kel_Osd_Display("/comm/vol_bar.jpg", 0, 140 + 80, 430 + 4, 0, 0, 1, 0), 0);
    // The screen still has the board while the back buffer already has the bar. Only the refresh
    // brings the two together.
    EXPECT_EQ(Screen(0, 223, 437), board);
    EXPECT_EQ(Back(0, 223, 437), bar);
    EXPECT_EQ(Flush_Osd_Area(&gPosVoice), 0);
    EXPECT_EQ(Screen(0, 223, 437), bar);

    // A cleared area stays clear through the next refresh.
    EXPECT_EQ(Clear_Osd_Area(&gPosVoice), 0);
    EXPECT_EQ(Flush_Osd_Area(&gPosVoice), 0);
    // One point on the board, one on the bar, and the board's last pixel: 140 + 456 - 1 = 595 and
    // 430 + 36 - 1 = 465.
    for (auto [x, y] : {std::pair{143, 433}, {223, 437}, {595, 465}}) {
        EXPECT_EQ(Screen(0, x, y), kOsdKeyColour);
        EXPECT_EQ(Back(0, x, y), kOsdKeyColour);
    }
}

TEST_F(Osd, APictureAndATextOnLayerZeroAppearOnTheTvScreen) {
    ASSERT_EQ(Kel_Osd_Display("/diff/notice_disk_full_page.jpg", gPosCaution.layer, gPosCaution.x,
                              gPosCaution.y, gPosCaution.width, gPosCaution.height, 1, 1),
              0);
    // All fifteen colour bits set, which is white: each 5-bit part of 31 widens to 255.
    b_VIDEO_SetTextColor(0x7FFF);
    ASSERT_EQ(Put_String(200, 140, "Disk full", 0, 1), 0);
    // A black background makes every pixel that lets the video through read as 0, 0, 0.
    tv_screen_set_background(0x000000);
    std::vector<uint8_t> tv(size_t(kTvWidth) * kTvHeight * 3);
    tv_screen_compose(tv.data());
    auto at = [&](int x, int y) {
        return Rgb{tv[size_t(y * kTvWidth + x) * 3], tv[size_t(y * kTvWidth + x) * 3 + 1],
                   tv[size_t(y * kTvWidth + x) * 3 + 2]};
    };
    uint16_t p = PictureAt("/diff/notice_disk_full_page.jpg");
    // Widens 5 bits to 8 by repeating the top bits at the bottom, so the full range is reached: 31
    // gives 248 + 7 = 255, and 16 gives 128 + 4 = 132.
    auto widen = [](int c) { return uint8_t((c << 3) | (c >> 2)); };
    // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4.
    EXPECT_EQ(at(163, 123), (Rgb{widen(p >> 10 & 31), widen(p >> 5 & 31), widen(p & 31)}));
    EXPECT_EQ(at(556, 356), at(163, 123));
    EXPECT_EQ(at(159, 123), (Rgb{0, 0, 0}));  // beside the page: the key colour lets the video through
    EXPECT_EQ(at(163, 360), (Rgb{0, 0, 0}));
    int white = 0;
    for (int y = 140; y < 159; y++)
        for (int x = 200; x < 300; x++) white += at(x, y) == Rgb{255, 255, 255};
    // A lower bound instead of an exact count, so the test does not depend on the precise shape of
    // the letters.
    EXPECT_GT(white, 50);  // the text's ink
    // The row just above the text must hold no white at all, which fixes y = 140 as the upper
    // limit of the ink.
    for (int x = 0; x < 720; x++) ASSERT_NE(at(x, 139), (Rgb{255, 255, 255})) << x;
}

TEST_F(Osd, TheLanguageChoosesThePictureFolder) {
    const struct {
        int language;
        const char* folder;
    } cases[] = {{0, "en"}, {1, "ct"}, {2, "cs"}, {7, "cs"}, {-1, "cs"}};
    // Values outside the known languages, such as 7 and -1, fall back to the folder "cs".
    for (const auto& c : cases) {
        gOsdLanguage = c.language;
        ASSERT_EQ(Kel_Osd_Display("/diff/ctl_ok_focus.jpg", 0, 460, 330, 81, 27, 1, 1), 0) << c.language;
        EXPECT_EQ(Screen(0, 463, 333), PictureAt("/diff/ctl_ok_focus.jpg", c.folder)) << c.language;
    }
}

TEST_F(Osd, ARefusedPictureLeavesTheScreenAsItWas) {
    // The file exists but holds no JPEG, so it is the decoder that must refuse it, not the opening
    // of the file.
    root.write("/dvs/bmp/en/comm/broken.jpg", std::string(300, '\xff'));
    // A path cut at 127 characters would name this picture: it must not be drawn.
    std::string cut = "/comm/" + std::string(127 - 11 - 6 - 4, 'a') + ".jpg";  // 127 with "/dvs/bmp/en"
    // One character more makes 128 with the folder in front, the first length that is refused.
    std::string long_path = cut + "x";
    ASSERT_EQ(("/dvs/bmp/en" + cut).size(), 127u);
    // A real picture is placed under the shortened name, so a path that was silently cut would
    // draw something and be noticed.
    WriteJpeg(root.path("/dvs/bmp/en" + cut), 16, 16, 3, [](int, int) { return Rgb{4, 4, 4}; });
    const struct {
        const char* path;
        int layer;
        const char* message;
    } cases[] = {
        {nullptr, 0, "OSD dec jpeg filename is NULL\n"},
        {"/comm/nothing.jpg", 0, "OSD dec jpeg file error\n"},
        {"/comm/broken.jpg", 0, "OSD dec jpeg file error\n"},
        {long_path.c_str(), 0, "OSD picture path too long"},
        {"/comm/b0.jpg", 2, "OSD layer 2 is not set up\n"},
        {"/comm/b0.jpg", -1, "OSD layer -1 is not set up\n"},
    };
    ASSERT_EQ(Kel_Osd_Display(cut.c_str(), 0, 0, 0, 0, 0, 0, 1), 0);  // 127 characters are fine
    for (const auto& c : cases) {
        ASSERT_EQ(Clear_Osd_Area(&gPosRecList), 0);
        int rc = 0;
        std::string out = CaptureOutput([&] { rc = Kel_Osd_Display(c.path, c.layer, 100, 100, 0, 0, 1, 1); });
        EXPECT_EQ(rc, -1) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Layer 0 is looked at for the bad layer numbers as well: the picture must not land there
        // instead.
        EXPECT_EQ(Screen(0, 103, 103), kOsdKeyColour) << c.message;
    }
}

TEST_F(Osd, DrawsOverTheEdgeAreCutToTheScreen) {
    const uint16_t board = PictureAt("/comm/vol_board.jpg");  // 456 x 36
    // Of the 456 x 36 picture only 120 columns and 16 rows fit on the 720 x 576 screen from here.
    ASSERT_EQ(Kel_Osd_Display("/comm/vol_board.jpg", 0, 600, 560, 0, 0, 1, 1), 0);
    EXPECT_EQ(Screen(0, 603, 563), board);
    EXPECT_EQ(Screen(0, 715, 571), board);
    // Without the cut, column 720 of row 560 would be column 0 of row 561 in memory.
    EXPECT_EQ(Screen(0, 0, 561), kOsdKeyColour);  // nothing ran on into the next row
    // With a negative corner the visible part is columns 0 to 155 and rows 0 to 15, so (100, 10)
    // shows the picture's column 400, row 30.
    ASSERT_EQ(Kel_Osd_Display("/comm/vol_board.jpg", 0, -300, -20, 0, 0, 1, 1), 0);
    EXPECT_EQ(Screen(0, 100, 10), board);

    // Cut to the screen, the first area keeps 20 x 16 pixels, the second 50 x 50 and the third
    // none. An area with nothing left still counts as success.
    OsdArea beyond{0, 700, 560, 400, 400}, before{0, -50, -50, 100, 100}, outside{0, 800, 0, 10, 10};
    for (const OsdArea* a : {&beyond, &before, &outside}) {
        EXPECT_EQ(Flush_Osd_Area(a), 0);
        EXPECT_EQ(Clear_Osd_Area(a), 0);
    }
    EXPECT_EQ(Screen(0, 710, 570), kOsdKeyColour);
    EXPECT_EQ(Back(0, 10, 10), kOsdKeyColour);
    // The second area ends at column 49 once cut, so the board beyond it survives the clearing.
    EXPECT_EQ(Screen(0, 100, 10), board);
    // Unlike an area off the screen, an unknown layer or a null area is an error.
    OsdArea bad_layer{5, 0, 0, 10, 10};
    EXPECT_EQ(Flush_Osd_Area(&bad_layer), -1);
    EXPECT_EQ(Clear_Osd_Area(&bad_layer), -1);
    EXPECT_EQ(Flush_Osd_Area(nullptr), -1);
}
