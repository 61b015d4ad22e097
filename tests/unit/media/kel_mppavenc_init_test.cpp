// AV encoder channels: start-up, size codes, rebuilds, single attributes, the encode lock and the
// channel lock that makes choosing, registering and rebuilding one step.
#include "media/kel_mppavenc_init.h"

#include "chips/decoder_chip.h"
#include "fake_avchip.h"
#include "media/kel_media.h"
#include "media/record.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_sys.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "net/kel_wcp_process.h"
#include "net/kel_wcp_source.h"
#include "pass_through.h"
#include "session_test_support.h"
#include "system/kel_ring_buf.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {

// Fixture for tests that need the platform up. Each test, and each round of a test that loops over
// start-ups, begins from restart_platform(). gAllChnConf and g_dvs_server are globals that outlive
// a test, so a test builds the channels it looks at before it reads them.
class AvChannels : public ::testing::Test {
  protected:
    void SetUp() override {
        // The start-up test reads /run/commands.log back from this root, so the directory has to
        // be there before any command is logged.
        std::filesystem::create_directories(root_.path("/run"));
        iniparser_freedict(CONFIG_CHN_INI);  // tv:country at its default
        restart_platform();
    }
    void TearDown() override {
        CaptureOutput([] { StopPassThrough(); });
        HI_MPI_SYS_Exit();
        HI_MPI_VB_Exit();
    }

    // As at program start: the platform set up, nothing enabled or counted in the table.
    void restart_platform() {
        CaptureOutput([] { StopPassThrough(); });
        HI_MPI_SYS_Exit();
        // Only the count and the enable flags are zeroed; the rest of each channel entry keeps its
        // values from the run before, until an opening overwrites them.
        gAllChnConf.chn_count = 0;
        gAllChnConf.vi_enabled[0] = gAllChnConf.vi_enabled[1] = 0;
        gAllChnConf.ai_enabled = 0;
        // Clearing forgets the recorded commands but keeps the standard codes that were set: the
        // rebuild test sets NTSC, clears, and still gets an NTSC channel.
        chip_.clear();
        // A failed ASSERT returns from this helper only. In SetUp that skips the test body, but a
        // round loop that calls the helper would carry on with its round.
        ASSERT_EQ(Kel_MppSys_Init(), 0);
    }

    // Reads the attributes back from the encoder itself through the pointer in attr, so a test can
    // tell what is in force from what the channel's own h264 copy holds. If the read fails, the
    // test is marked failed and zeros come back.
    static VENC_ATTR_H264_S encoder_attr(int channel) {
        VENC_ATTR_H264_S a{};
        VENC_CHN_ATTR_S attr{PT_H264, &a};
        EXPECT_EQ(HI_MPI_VENC_GetChnAttr(channel, &attr), 0);
        return a;
    }

    // Handles of the encoders that are started, in the simulator's order; one that exists but is
    // not started is left out. Comparing handles shows whether a channel was rebuilt, since
    // reopening gives it a new one.
    static std::vector<int32_t> running_handles() {
        std::vector<int32_t> handles;
        for (const MppAvencStats& s : mpp_sim_avenc_stats())
            if (s.started) handles.push_back(s.handle);
        return handles;
    }

    // Members are built in this order and destroyed in reverse, so chip_ is set up after the board
    // root and is gone before it.
    TempBoardRoot root_;
    FakeAvchip chip_;
};

// Channel 0 takes its standard from chip input 3 and channel 1 from input 4, each on its own. Both
// ask for size code 1; an NTSC input turns that into 1 + 5 = 6, which lowers the height from 288
// to 240 and raises the rate from 25 to 30.
TEST_F(AvChannels, StartUpOpensBothChannelsInTheirInputsStandard) {
    // The two-element arrays are indexed by channel. The chip list is compared whole, so an extra
    // command or a different order fails as well.
    struct Case {
        uint8_t cv, cam;  // standard codes the chip reports
        uint8_t norm[2];
        int size_code[2];
        uint32_t height[2], fps[2];
        std::vector<std::string> chip;  // standard codes set, then the TV output
        const char* error;
    } cases[] = {
        {FakeAvchip::kPal,
         FakeAvchip::kPal,
         {0, 0},
         {1, 1},
         {288, 288},
         {25, 25},
         {"7 3 192", "7 4 192", "18", "20 3", "14"},
         nullptr},
        {FakeAvchip::kPal,
         FakeAvchip::kNtsc,
         {0, 1},
         {1, 6},
         {288, 240},
         {25, 30},
         {"7 3 192", "7 4 128", "18", "20 3", "14"},
         nullptr},
        // No standard detected counts as NTSC; the TV output follows channel 0's stored norm.
        {FakeAvchip::kNone,
         FakeAvchip::kPal,
         {1, 0},
         {6, 1},
         {240, 288},
         {30, 25},
         {"7 3 128", "7 4 192", "19", "20 3", "14"},
         "Get VI device 0 mode ERROR\n"},
    };
    for (const Case& c : cases) {
        restart_platform();
        chip_.set_code(3, c.cv);
        chip_.set_code(4, c.cam);
        // The return value is 0 in all three cases, even where no standard was detected; that case
        // shows only in the output and in the norm chosen.
        std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Avenc_Init(1, 1, 1, 37), 0); });
        EXPECT_EQ(gAllChnConf.chn_count, 2);
        EXPECT_EQ(chip_.commands(), c.chip);
        if (c.error) {
            EXPECT_NE(out.find(c.error), std::string::npos) << out;
        }
        for (int n = 0; n < 2; n++) {
            const AvChannel& ch = gAllChnConf.chn[n];
            EXPECT_EQ(ch.state.load(), AVCHN_RUNNING);
            EXPECT_EQ(ch.norm, c.norm[n]);
            EXPECT_EQ(ch.size_code, c.size_code[n]);
            EXPECT_EQ(gAllChnConf.vi_pub[n].norm, c.norm[n]);
            EXPECT_EQ(gAllChnConf.vi_chn[n].capture_rect.height, c.norm[n] ? 240u : 288u);
            VENC_ATTR_H264_S a = encoder_attr(n);
            EXPECT_EQ(a.width, 352u);
            EXPECT_EQ(a.height, c.height[n]);
            EXPECT_EQ(a.target_framerate, c.fps[n]);
            const ChnAvInfo& info = g_dvs_server.chn_av[n];
            EXPECT_EQ(info.bitrate, 512);
            EXPECT_EQ(info.cur_bitrate, 512);
            EXPECT_EQ(info.max_bitrate, 1024);
            EXPECT_EQ(info.min_bitrate, 64);
            EXPECT_EQ(info.framerate, int(c.fps[n]));
            EXPECT_EQ(info.size_code, c.size_code[n]);
            // SetUp freed the configuration dictionary, so this is the default country and not one
            // left by another test.
            EXPECT_EQ(info.tv_country, 39);
        }
        EXPECT_EQ(g_dvs_server.chn_av[0].source, 0);
        EXPECT_EQ(g_dvs_server.chn_av[1].source, 3);
        EXPECT_EQ(running_handles().size(), 2u);
        EXPECT_NE(out.find("********avchn:"), std::string::npos);
    }
    // Two sides of one step: the register holds the new value, and the log shows that it was
    // written by a himm command which ended with status 0.
    EXPECT_EQ(mpp_sim_register(0x101e0020), 0xcc0f8a69);
    EXPECT_NE(root_.read("/run/commands.log").find("himm 0x101e0020 0xcc0f8a69 1>&2 >/dev/null\tstatus 0\n"),
              std::string::npos);
}

// A missing chip node is handled differently from a chip that detects nothing: the latter gives
// NTSC, but here the standard cannot be read at all and both channels open as PAL, 288 lines high.
TEST_F(AvChannels, WithoutTheChipNodeBothChannelsStillOpenInPal) {
    board_unregister_device("/dev/misc/avchipdev");
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Avenc_Init(1, 1, 1, 37), 0); });
    EXPECT_EQ(gAllChnConf.chn_count, 2);
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(gAllChnConf.chn[n].norm, 0);
        EXPECT_EQ(gAllChnConf.chn[n].vi_dev, n);
        EXPECT_EQ(encoder_attr(n).height, 288u);
    }
    EXPECT_NE(out.find(">Function : Kel_AvchnPara_Assign\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Kel_Driver_GetMode error\n"), std::string::npos);
}

// A failed opening shows in chn_count and in the log, not in the return value, which stays 0, nor
// in the state, which reads running for both channels. With group 0 taken the count is 0 and both
// channels log an error; with group 1 taken channel 0 counts and only channel 1 logs.
TEST_F(AvChannels, AChannelThatFailsToOpenEndsTheCount) {
    struct Case {
        int taken_group;  // an encoder group already in use makes that channel's opening fail
        int count;
        bool logs[2];
    } cases[] = {{0, 0, {true, true}}, {1, 1, {false, true}}};
    for (const Case& c : cases) {
        restart_platform();
        // The group has to be taken after the restart, because the channels that will collide with
        // it are opened on that same platform.
        ASSERT_EQ(HI_MPI_VENC_CreateGroup(c.taken_group), 0);
        std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Avenc_Init(1, 1, 1, 37), 0); });
        EXPECT_EQ(gAllChnConf.chn_count, c.count);
        EXPECT_NE(out.find("HI_MPI_VENC_CreateGroup ERROR 0X"), std::string::npos);
        for (int n = 0; n < 2; n++) {
            std::string line = "Kel_AvChn_Open chn:" + std::to_string(n) + " error\n";
            EXPECT_EQ(out.find(line) != std::string::npos, c.logs[n]) << line;
            EXPECT_EQ(gAllChnConf.chn[n].state.load(), AVCHN_RUNNING);
        }
    }
}

// Codes 0 to 4 are the PAL sizes and 5 to 9 the same sizes for NTSC, so code % 5 picks the size
// and code / 5 is the norm. Heights do not scale evenly: 144 becomes 128 and 576 becomes 480,
// while codes 2 and 7 share 480x352. Codes 3 and 8 take a custom size only if both sides are
// given, so 320 by 0 still yields 240x192.
TEST(AvChannelSizes, SizeCodesGiveTheirPictureAndRate) {
    struct Case {
        int code;
        uint8_t norm;
        uint32_t custom_w, custom_h;
        uint32_t width, height, kbps, fps;
    } cases[] = {
        {0, 0, 0, 0, 176, 144, 256, 25},
        {5, 1, 0, 0, 176, 128, 256, 30},
        {1, 0, 0, 0, 352, 288, 512, 25},
        {6, 1, 0, 0, 352, 240, 512, 30},
        {2, 0, 0, 0, 480, 352, 1024, 25},
        {7, 1, 0, 0, 480, 352, 1024, 30},
        {3, 0, 0, 0, 240, 192, 512, 25},
        {3, 0, 320, 240, 320, 240, 512, 25},
        {8, 1, 320, 240, 320, 240, 512, 30},
        {3, 0, 320, 0, 240, 192, 512, 25},
        {4, 0, 0, 0, 720, 576, 2000, 25},
        {9, 1, 0, 0, 720, 480, 2000, 30},
        // A custom size the encoder cannot take falls back to the default.
        {3, 0, 5000, 5000, 240, 192, 512, 25},
        {3, 0, 321, 240, 240, 192, 512, 25},
    };
    for (const Case& c : cases) {
        AvChannel ch{};
        ch.size_code = c.code;
        ch.norm = c.norm;
        ch.custom_width = c.custom_w;
        ch.custom_height = c.custom_h;
        CaptureOutput([&] { set_vive_para(&ch); });
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ch.h264.width, c.width);
        EXPECT_EQ(ch.h264.height, c.height);
        EXPECT_EQ(ch.h264.bitrate, c.kbps);
        EXPECT_EQ(ch.h264.vi_framerate, c.fps);
        EXPECT_EQ(ch.h264.target_framerate, c.fps);
        EXPECT_EQ(ch.h264.gop, 100u);
        // The buffer size does not follow the picture: the 176x144 row expects the same figure as
        // the 720x576 row.
        EXPECT_EQ(ch.h264.buf_size, 1658880u);
        EXPECT_EQ(ch.h264.max_delay, 10u);
        EXPECT_TRUE(ch.h264.cbr && ch.h264.by_field && ch.h264.by_frame && ch.h264.main_stream);
        EXPECT_FALSE(ch.h264.field_encode);
    }
    // Codes outside 0..9 leave the attributes as they were.
    for (int code : {10, -1, -7}) {
        // 123 is no width from the table, so finding it afterwards proves nothing was written. The
        // negative codes matter because -7 % 5 is -2 in C++: a remainder taken without a range
        // check first would fall outside 0 to 4.
        AvChannel ch{};
        ch.h264.width = 123;
        ch.size_code = code;
        set_vive_para(&ch);
        EXPECT_EQ(ch.h264.width, 123u) << code;
    }
}

// The upper limit is not a fixed multiple of the default rate: 256 goes up to 512 and 512 to 1024,
// but 1024 only to 1600 and 2000 to 2200. The lower limit is 64 throughout.
TEST(AvChannelSizes, TheTransportsBitRateRangeFollowsTheSize) {
    iniparser_freedict(CONFIG_CHN_INI);
    struct Case {
        int code, max;
    } cases[] = {{0, 512}, {1, 1024}, {2, 1600}, {4, 2200}};
    for (const Case& c : cases) {
        AvChannel& ch = gAllChnConf.chn[1];
        ch.size_code = c.code;
        ch.norm = 0;
        // The attributes are filled from the size code before saving, so that save_avenc_para(1)
        // finds a channel entry whose code and attributes agree. It works on the global table,
        // hence channel 1 there and not a local AvChannel.
        set_vive_para(&ch);
        CaptureOutput([] { save_avenc_para(1); });
        EXPECT_EQ(g_dvs_server.chn_av[1].max_bitrate, c.max) << c.code;
        EXPECT_EQ(g_dvs_server.chn_av[1].min_bitrate, 64);
        EXPECT_EQ(g_dvs_server.chn_av[1].size_code, c.code);
    }
}

TEST_F(AvChannels, ARebuildFollowsTheInputsStandardNow) {
    CaptureOutput([] { Kel_Avenc_Init(1, 1, 1, 37); });
    // Kept to show later that rebuilding channel 0 does not reopen channel 1.
    int32_t other = gAllChnConf.chn[1].av_handle;
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_AVChn_Reset(0, 4, 37), 0); });
    EXPECT_NE(out.find("#########video: 4##########\n"), std::string::npos) << out;
    VENC_ATTR_H264_S a = encoder_attr(0);
    EXPECT_EQ(a.width, 720u);
    EXPECT_EQ(a.height, 576u);
    EXPECT_EQ(a.target_framerate, 25u);
    EXPECT_EQ(g_dvs_server.chn_av[0].size_code, 4);
    EXPECT_EQ(g_dvs_server.chn_av[0].max_bitrate, 2200);

    chip_.set_code(3, FakeAvchip::kNtsc);
    chip_.clear();
    // The same code 4 is asked for as before, but the input now reports NTSC, so the channel ends
    // up with code 4 + 5 = 9: 720x480 at 30 frames.
    CaptureOutput([] { EXPECT_EQ(Kel_AVChn_Reset(0, 4, 37), 0); });
    a = encoder_attr(0);
    EXPECT_EQ(a.height, 480u);
    EXPECT_EQ(a.target_framerate, 30u);
    EXPECT_EQ(a.bitrate, 2000u);
    EXPECT_EQ(gAllChnConf.chn[0].size_code, 9);
    EXPECT_EQ(g_dvs_server.chn_av[0].size_code, 9);
    EXPECT_EQ(gAllChnConf.vi_pub[0].norm, VIDEO_ENCODING_MODE_NTSC);
    // The capture height depends on the norm alone: it is 240 here although the encoder's picture
    // is 480 high.
    EXPECT_EQ(gAllChnConf.vi_chn[0].capture_rect.height, 240u);
    // A rebuild sets the standard of its own input only; the TV output commands seen at start-up
    // are not sent again.
    EXPECT_EQ(chip_.commands(), std::vector<std::string>{"7 3 128"});
    EXPECT_EQ(gAllChnConf.chn[0].state.load(), AVCHN_RUNNING);
    // The other channel went on untouched.
    EXPECT_EQ(gAllChnConf.chn[1].av_handle, other);
    EXPECT_EQ(running_handles().size(), 2u);
}

// Unlike start-up, a rebuild does not fall back to PAL when the standard cannot be read. It
// returns -1 and leaves the running encoder in place, as the unchanged handle and the old width of
// 352 show. Channel numbers other than 0 and 1 are refused too.
TEST_F(AvChannels, ARebuildWithoutAReadableStandardChangesNothing) {
    CaptureOutput([] { Kel_Avenc_Init(1, 1, 1, 37); });
    int32_t handle = gAllChnConf.chn[0].av_handle;
    board_unregister_device("/dev/misc/avchipdev");
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_AVChn_Reset(0, 4, 37), -1); });
    EXPECT_NE(out.find("Kel_Driver_GetMode error\n"), std::string::npos);
    EXPECT_EQ(gAllChnConf.chn[0].av_handle, handle);
    EXPECT_EQ(encoder_attr(0).width, 352u);
    EXPECT_EQ(gAllChnConf.chn[0].state.load(), AVCHN_RUNNING);
    CaptureOutput([] {
        EXPECT_EQ(Kel_AVChn_Reset(2, 1, 37), -1);
        EXPECT_EQ(Kel_AVChn_Reset(-1, 1, 37), -1);
    });
}

// A single attribute goes to the encoder and to the current values in chn_av, but not into the
// channel's own h264 attributes. A rebuild therefore brings back the values of the size code: here
// 2000, 25 frames, a gop of 100 and constant bit rate.
TEST_F(AvChannels, SingleAttributesChangeTheEncoderUntilTheNextRebuild) {
    CaptureOutput([] { Kel_Avenc_Init(4, 1, 1, 37); });
    std::string out =
        CaptureOutput([] { EXPECT_EQ(Kel_VENC_SetSingleAttr(0, VENC_SINGAL_BITRATE, 300), 0); });
    EXPECT_EQ(out, ">Info     : Width:720 Height:576 Bitrate:300 Framerate:25 Gop:100\n");
    EXPECT_EQ(g_dvs_server.chn_av[0].cur_bitrate, 300);
    CaptureOutput([] {
        EXPECT_EQ(Kel_VENC_SetSingleAttr(0, VENC_SINGAL_FRAMERATE, 10), 0);
        EXPECT_EQ(Kel_VENC_SetSingleAttr(0, VENC_SINGAL_GOP, 50), 0);
        EXPECT_EQ(Kel_VENC_SetSingleAttr(0, VENC_SINGAL_CBR, 0), 0);
    });
    VENC_ATTR_H264_S a = encoder_attr(0);
    EXPECT_EQ(a.bitrate, 300u);
    EXPECT_EQ(a.target_framerate, 10u);
    EXPECT_EQ(a.gop, 50u);
    EXPECT_FALSE(a.cbr);
    EXPECT_EQ(g_dvs_server.chn_av[0].framerate, 10);
    EXPECT_EQ(gAllChnConf.chn[0].h264.bitrate, 2000u);  // the channel's own attributes stay

    // An unknown attribute number is logged but still returns 0, so the return value alone does
    // not show that something was changed.
    out = CaptureOutput([] { EXPECT_EQ(Kel_VENC_SetSingleAttr(0, 7, 1), 0); });
    EXPECT_NE(out.find("VENC_SINGAL_ATTR not found\n"), std::string::npos);
    EXPECT_EQ(encoder_attr(0).bitrate, 300u);

    // A value the encoder refuses is not recorded as in force.
    out = CaptureOutput([] { EXPECT_EQ(Kel_VENC_SetSingleAttr(0, VENC_SINGAL_BITRATE, 0), -1); });
    EXPECT_NE(out.find("HI_MPI_VENC_SetChnAttr ERROR: 0X"), std::string::npos);
    EXPECT_EQ(g_dvs_server.chn_av[0].cur_bitrate, 300);
    CaptureOutput([] { EXPECT_EQ(Kel_VENC_SetSingleAttr(3, VENC_SINGAL_BITRATE, 300), -1); });

    CaptureOutput([] { Kel_AVChn_Reset(0, 4, 37); });
    a = encoder_attr(0);
    EXPECT_EQ(a.bitrate, 2000u);
    EXPECT_EQ(a.target_framerate, 25u);
    EXPECT_EQ(a.gop, 100u);
    EXPECT_TRUE(a.cbr);
    EXPECT_EQ(g_dvs_server.chn_av[0].cur_bitrate, 2000);
}

// Stopping channel 1 ends its encoder and clears its input's enable flag while channel 0 keeps
// running. Opening it again creates a new encoder, hence the different handle.
TEST_F(AvChannels, StopAndOpenTakeTheChannelUnderItsLock) {
    CaptureOutput([] { Kel_Avenc_Init(1, 1, 1, 37); });
    int32_t old = gAllChnConf.chn[1].av_handle;
    EXPECT_EQ(Kel_SingleAVench_Stop(1), 0);
    EXPECT_EQ(gAllChnConf.chn[1].state.load(), AVCHN_STOPPED);
    EXPECT_EQ(gAllChnConf.vi_enabled[1], 0);
    EXPECT_EQ(running_handles(), std::vector<int32_t>{gAllChnConf.chn[0].av_handle});
    CaptureOutput([] { EXPECT_EQ(Kel_SingleAVench_Open(1), 0); });
    EXPECT_EQ(gAllChnConf.chn[1].state.load(), AVCHN_RUNNING);
    EXPECT_NE(gAllChnConf.chn[1].av_handle, old);
    EXPECT_EQ(running_handles().size(), 2u);
    // The lock is free again: a second stop does not wait.
    EXPECT_EQ(pthread_mutex_trylock(&gAllChnConf.chn[1].encode_lock), 0);
    pthread_mutex_unlock(&gAllChnConf.chn[1].encode_lock);

    std::string out = CaptureOutput([] {
        EXPECT_EQ(Kel_SingleAVench_Stop(2), -1);
        EXPECT_EQ(Kel_SingleAVench_Open(-1), -1);
        // A second argument of 2 only logs the lock error: the call returns 0 and the channel
        // keeps running.
        EXPECT_EQ(Kel_AvEncMutex_Process(&gAllChnConf.chn[0], 2), 0);
    });
    EXPECT_NE(out.find("Encode lock error\n"), std::string::npos);
    EXPECT_EQ(gAllChnConf.chn[0].state.load(), AVCHN_RUNNING);
}

// ---- One owner for both channels: a client logging in and changing its source (network thread),
// country changes (scan thread) and a recording's set-up (record scheduler) at once on channel 0.

class ChannelUsers : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        std::filesystem::create_directories(root_.path("/run"));
        iniparser_freedict(CONFIG_CHN_INI);
        // The ring buffers are globals that TearDown leaves alone, so one that already has storage
        // from an earlier test is not set up a second time.
        for (RingBuffer& ring : g_avdata_rb) {
            if (!ring.storage) {
                ASSERT_EQ(Kel_RingBuf_Init(&ring, 1 << 16), 0);
            }
        }
        StartMedia();
    }
    // Undoes SetUp in reverse: media first, while the session support it was started on is still
    // there, and the base class last.
    void TearDown() override {
        StopMedia();
        HI_MPI_VB_Exit();
        SessionTest::TearDown();
    }

    // Under the channel lock: at most one of a live client and a recording on `channel`, and the
    // channel's configuration whole: table, saved values, capture and encoder agree.
    static void ExpectWhole(int channel) {
        // The hold needs a name: an unnamed temporary would be destroyed at the end of this
        // statement, and another thread could then rebuild the channel between the checks below.
        auto hold = Kel_AvChn_Hold();
        EXPECT_FALSE(AVEnc_CB_Get(channel, AVENC_CB_LIVE) && AVEnc_CB_Get(channel, AVENC_CB_SAVE))
            << "two users on channel " << channel;
        const AvChannel& c = gAllChnConf.chn[channel];
        EXPECT_EQ(c.state.load(), AVCHN_RUNNING);
        EXPECT_EQ(g_dvs_server.chn_av[channel].size_code, c.size_code);
        // The code and the norm must come from the same rebuild: code 9 gives 9 / 5 = 1, NTSC, and
        // code 4 gives 0, PAL.
        EXPECT_EQ(c.size_code / 5, c.norm);
        EXPECT_EQ(gAllChnConf.vi_pub[channel].norm, c.norm);
        EXPECT_EQ(gAllChnConf.vi_chn[channel].capture_rect.height, c.norm ? 240u : 288u);
        // Indexed by code % 5. The 240 for code 3 is right only while no custom size is
        // configured.
        static const uint32_t kWidths[5] = {176, 352, 480, 240, 720};
        EXPECT_EQ(c.h264.width, kWidths[c.size_code % 5]);
        EXPECT_EQ(c.h264.target_framerate, c.norm ? 30u : 25u);
        // Besides the table, the encoder itself is asked, so a channel whose table was updated
        // without its encoder being rebuilt is caught here.
        VENC_ATTR_H264_S built{};
        VENC_CHN_ATTR_S attr{PT_H264, &built};
        ASSERT_EQ(HI_MPI_VENC_GetChnAttr(c.venc_chn, &attr), 0);
        EXPECT_EQ(built.width, c.h264.width);
        EXPECT_EQ(built.height, c.h264.height);
    }

    TempBoardRoot root_;
    FakeAvchip chip_;
};

// Three threads compete for channel 0, and the order in which they get it is left open. A refused
// login or claim is a normal result and skips the round; what must hold is that whoever looks
// under the channel lock sees one user at most and a fully built channel.
TEST_F(ChannelUsers, LoginSourceCountryAndRecordingNeverShareOrHalfBuildAChannel) {
    constexpr int kRounds = 8;
    ClientSession* client = WcpSession("127.0.0.2");
    client->login.client_type = CLIENT_PC;
    std::string out = CaptureOutput([&] {
        std::thread network([&] {
            for (int round = 0; round < kRounds; round++) {
                WcpLoginInfo block{};
                block.client_type = CLIENT_PC;
                block.source = VIDEO_SOURCE_CV;
                block.size_code = uint8_t(round % 3);
                WcpHeader header{};
                // Login may fail while a recording holds the channel. The session then has no
                // channel to give back, so skipping the rest of the round is enough.
                if (Kel_Login_Process(&block, client, &header) != 0) continue;
                ExpectWhole(client->enc_chn);
                WcpHeader source{};
                // The letter asked for depends on the channel the login gave, so that the request
                // is for a change and not for the source already in use. 0x44 and 0x43 are D and C
                // in ASCII.
                source.param[SOURCE_LETTER] = client->enc_chn == 0 ? 0x44 : 0x43;
                client->reply_pending = 0;
                Kel_Wcp_SetSource(&source, nullptr, client);
                // Read again because the source change may have moved the client; the callback has
                // to be removed from the channel it is on now.
                int channel = client->enc_chn;
                ExpectWhole(channel);
                AVEnc_CB_Remove(channel, AVENC_CB_LIVE);  // the client leaves
                // Both numbers are reset together under the session's lock, and only after the
                // callback is gone. The next round logs in with this same session, which must then
                // be without a channel.
                std::scoped_lock l(client->chn_lock);
                client->enc_chn = client->data_chn = -1;
            }
        });
        std::thread scan([&] {
            for (int round = 0; round < kRounds; round++) {
                // Even rounds report PAL and odd rounds NTSC, so each rebuild here after the first
                // finds a new standard. ExpectWhole asks only that the parts agree, since another
                // thread may rebuild the channel before the check.
                chip_.set_code(3, round % 2 ? FakeAvchip::kNtsc : FakeAvchip::kPal);
                Kel_AVChn_ResetAll();
                ExpectWhole(0);
            }
        });
        std::thread recorder([&] {
            for (int round = 0; round < kRounds; round++) {
                // The claim comes before the rebuild, so a recording never changes the size of a
                // channel that a live client is using. It is held through the check and given up
                // by removing the save callback.
                if (record_claim_channel(0, RECORD_RESERVED) != 0) continue;
                Kel_AVChn_Reset(0, 4, 37);
                ExpectWhole(0);
                AVEnc_CB_Remove(0, AVENC_CB_SAVE);
            }
        });
        // Joined inside the capture, so that what the threads print is collected, and before the
        // locals they use by reference go away.
        network.join();
        scan.join();
        recorder.join();
    });
    for (int channel = 0; channel < 2; channel++) ExpectWhole(channel);
    // Kel_AvChn_Open prints this text when an opening fails, so its absence shows that no rebuild
    // ran into an encoder group still in use.
    EXPECT_EQ(out.find("Kel_AvChn_Open chn"), std::string::npos) << out;
}

}  // namespace
