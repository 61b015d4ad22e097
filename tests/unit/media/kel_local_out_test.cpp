// Local TV output: what the TV screen shows and which sound it plays after power on and off, the
// picture-in-picture window in its corners, swapping, the state files and refused operations.
#include "media/kel_local_out.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "chips/decoder_chip.h"
#include "fake_avchip.h"
#include "media/kel_media.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_sys.h"
#include "osd/kel_osd.h"
#include "pass_through.h"
#include "screen_check.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNames[2] = {"CV", "CAM"};
// The tones lie 220 Hz apart, so the 40 Hz tolerance in hears() cannot take one source for the
// other.
constexpr uint32_t kTone[2] = {440, 660};

class LocalOut : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path("/run"));
        start();
    }
    // The video buffers are released here and not in stop(), so the restart inside a test goes
    // through stop() and start() without this call.
    void TearDown() override {
        stop();
        HI_MPI_VB_Exit();
    }

    // The media part of a program start on the board root as it is.
    void start() {
        // These globals outlive a fixture and a restart within a test. Setting both to -1, meaning
        // no source, leaves the state files as the only way a choice can survive.
        gCtrlDesktop.source = gCtrlDesktop.pip_source = -1;
        StartMedia();
    }
    void stop() { StopMedia(); }

    static bool shows(int source, int x, int y, int height) {
        return screen_shows(kNames[source], x, y, height);
    }

    // Waits until the TV plays the source's tone through the pass-through of its channel.
    static bool hears(int source) {
        // Gives up after 1500 polls of 20 ms, about 30 seconds, because the sound follows a switch
        // only after a while.
        for (int i = 0; i < 1500; i++) {
            MppAoStats s = mpp_sim_ao_stats(0, 0);
            // For source 0 this accepts tones strictly between 400 and 480 Hz. Adding on both
            // sides avoids a subtraction, which could wrap below zero in unsigned arithmetic.
            if (s.enabled && s.tone_hz + 40 > kTone[source] && s.tone_hz < kTone[source] + 40) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // A missing file reads as an empty string, the same as an empty one.
    std::string file(const char* board_path) const {
        std::ifstream f(root_.path(board_path));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the code under test reads it. No newline is added.
    void write(const char* board_path, const std::string& text) const {
        std::ofstream(root_.path(board_path)) << text;
    }

    // Declared before the chip, so it is built first and destroyed last; both members still exist
    // while TearDown stops the media part.
    TempBoardRoot root_;
    FakeAvchip chip_;
};

TEST_F(LocalOut, StartUpShowsSource0WithItsSoundWithoutHoldingItsChannel) {
    EXPECT_TRUE(shows(0, 0, 0, 576));
    EXPECT_TRUE(hears(0));
    EXPECT_EQ(s_AiAo.ai_chn, 2);
    // Standby shows source 0 without registering as a user of its encoder channel, which stays
    // free for others.
    EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), -1);
}

TEST_F(LocalOut, PowerOnShowsTheLastSourceAndPowerOffSavesIt) {
    struct Case {
        const char* last_source;  // null: no file
        int shown;
    };
    for (const Case& c : {Case{nullptr, 0}, Case{"1", 1}, Case{"7", 0}}) {
        SCOPED_TRACE(c.last_source ? c.last_source : "no file");
        // The previous case's power off has written this file, so it must go before the case that
        // expects none and before each new value.
        std::filesystem::remove(root_.path("/dvs/lastSource"));
        if (c.last_source) write("/dvs/lastSource", c.last_source);
        chip_.clear();
        CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PowerOn(), 0); });
        EXPECT_EQ(gCtrlDesktop.source, c.shown);
        EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), c.shown);
        EXPECT_TRUE(shows(c.shown, 0, 0, 576));
        EXPECT_TRUE(hears(c.shown));
        EXPECT_EQ(s_AiAo.ai_chn, c.shown + 2);
        // Two numberings run beside the source: source 1 has input channel 3 and local audio
        // channel 4.
        EXPECT_EQ(g_local_audio_chnl, c.shown + 3);

        CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PowerOff(), 0); });
        // The source really shown is saved, not the text read at power on, so the out-of-range "7"
        // is replaced by "0".
        EXPECT_EQ(file("/dvs/lastSource"), std::to_string(c.shown));
        EXPECT_EQ(gCtrlDesktop.source, -1);
        EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), -1);
        EXPECT_TRUE(shows(0, 0, 0, 576));  // standby shows source 0
        EXPECT_TRUE(hears(0));
    }
}

TEST_F(LocalOut, PowerOnTakesTheOtherChannelWhenTheLastOneIsWatched) {
    write("/dvs/lastSource", "1");
    // A live viewer holds channel 1, the saved source, so power on falls back to channel 0, and
    // power off then saves that one.
    AVEnc_CB_Reg(1, AVENC_CB_LIVE, nullptr, 0);
    CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PowerOn(), 0); });
    EXPECT_EQ(gCtrlDesktop.source, 0);
    CaptureOutput([] { Kel_LocalOut_PowerOff(); });
    EXPECT_EQ(file("/dvs/lastSource"), "0");
}

TEST_F(LocalOut, NoFreeChannelRefusesAndChangesNothing) {
    AVEnc_CB_Reg(0, AVENC_CB_LIVE, nullptr, 0);
    AVEnc_CB_Reg(1, AVENC_CB_LIVE, nullptr, 0);
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PowerOn(), -1); });
    EXPECT_NE(out.find("Local Out No AVEnc\n"), std::string::npos) << out;
    EXPECT_EQ(gCtrlDesktop.source, -1);
    EXPECT_TRUE(shows(0, 0, 0, 576));

    // The window's channel records: no window.
    AVEnc_CB_Remove(0, AVENC_CB_LIVE);
    AVEnc_CB_Remove(1, AVENC_CB_LIVE);
    CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PowerOn(), 0); });
    // With no saved source, power on takes channel 0, which leaves only channel 1 for the window.
    // A recording holding it is enough to refuse, just as a live viewer was above.
    AVEnc_CB_Reg(1, AVENC_CB_SAVE, nullptr, 0);
    out = CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_OpenPIP(), -1); });
    EXPECT_NE(out.find("Local Out No AVEnc\n"), std::string::npos) << out;
    EXPECT_EQ(gCtrlDesktop.pip_source, -1);
}

TEST_F(LocalOut, WindowOpensInTheSavedCornerAndMovesRoundTheCorners) {
    CaptureOutput([] { Kel_LocalOut_PowerOn(); });
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_OpenPIP(), 0); });
    EXPECT_NE(out.find("Not found /dvs/pipPosition\n"), std::string::npos) << out;
    EXPECT_EQ(gCtrlDesktop.pip_source, 1);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(1, AVENC_CB_LOCAL), 1);
    EXPECT_TRUE(shows(1, 24, 8, 192));
    struct Corner {
        int x, y;
    };
    // Position i is where the window stands after move i + 1. It opened in corner 1, so the first
    // move leads to corner 2 and the fourth comes back to 1.
    const Corner corners[] = {{464, 8}, {464, 376}, {24, 376}, {24, 8}};  // corners 2, 3, 4, 1
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PIPPosition(), 0); });
        EXPECT_EQ(file("/dvs/pipPosition"), std::to_string((i + 1) % 4 + 1));
        EXPECT_TRUE(shows(1, corners[i].x, corners[i].y, 192));
        // Only with the window on the right is the left part of the main picture, where its name
        // is looked for, free of it.
        if (corners[i].x == 464) {
            EXPECT_TRUE(shows(0, 0, 0, 576));  // the main window beside it
        }
    }
    // A save that cannot be written (a full disk) keeps the corner stored before.
    CaptureOutput([] { WithFileSizeLimit(0, [] { Kel_LocalOut_PIPPosition(); }); });
    // The fifth move would have stored 2; since the write fails, the 1 from the fourth move must
    // remain rather than an empty or cut file.
    EXPECT_EQ(file("/dvs/pipPosition"), "1");
    CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_ClosePIP(), 0); });
    EXPECT_EQ(gCtrlDesktop.pip_source, -1);
    // Asks about channel 1 by number, because the main picture still holds channel 0 under the
    // same user.
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(1, AVENC_CB_LOCAL), 0);
    EXPECT_TRUE(shows(0, 0, 0, 576));
}

TEST_F(LocalOut, SwapPutsTheWindowsSourceFullScreenWithItsSound) {
    write("/dvs/pipPosition", "2");
    CaptureOutput([] { Kel_LocalOut_PowerOn(); });
    CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_OpenPIP(), 0); });
    EXPECT_TRUE(shows(1, 464, 8, 192));
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_LocalOut_PIPSwap(), 0); });
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    EXPECT_EQ(gCtrlDesktop.source, 1);
    EXPECT_EQ(gCtrlDesktop.pip_source, 0);
    EXPECT_TRUE(shows(1, 0, 0, 576));
    // The swap exchanges the sources and not the corner, so source 0 now appears in corner 2,
    // where source 1 was.
    EXPECT_TRUE(shows(0, 464, 8, 192));
    EXPECT_TRUE(hears(1));
    EXPECT_EQ(g_local_audio_chnl, 4);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(0, AVENC_CB_LOCAL), 1);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(1, AVENC_CB_LOCAL), 1);
}

TEST_F(LocalOut, SourceAndCornerSurviveARestart) {
    CaptureOutput([] {
        EXPECT_EQ(Kel_LocalOut_PowerOn(), 0);
        EXPECT_EQ(Kel_LocalOut_ChangeSource(), 0);
    });
    EXPECT_EQ(gCtrlDesktop.source, 1);
    EXPECT_TRUE(shows(1, 0, 0, 576));
    EXPECT_TRUE(hears(1));
    CaptureOutput([] {
        EXPECT_EQ(Kel_LocalOut_OpenPIP(), 0);
        // Moves the window from corner 1, the default without a file, to corner 2, so the restart
        // has a stored corner that differs from the default.
        EXPECT_EQ(Kel_LocalOut_PIPPosition(), 0);
        EXPECT_EQ(Kel_LocalOut_ClosePIP(), 0);
        EXPECT_EQ(Kel_LocalOut_PowerOff(), 0);
    });
    stop();
    start();
    CaptureOutput([] {
        EXPECT_EQ(Kel_LocalOut_PowerOn(), 0);
        EXPECT_EQ(Kel_LocalOut_OpenPIP(), 0);
    });
    EXPECT_EQ(gCtrlDesktop.source, 1);
    // Main source 1 leaves source 0 for the window, and the position is corner 2; both can only
    // come from the files, as start() has reset the globals.
    EXPECT_TRUE(shows(0, 464, 8, 192));
}

TEST_F(LocalOut, ARestartedPassThroughReplacesThePreviousThread) {
    // Taken while the pass-through from start-up is already running, so the count includes one
    // such thread and must come back to the same number after two replacements.
    int threads = Kel_PthreadMng_Count();
    CaptureOutput([] {
        // Channel 3 replaces the running channel 2, then 2 replaces 3, so the sound ends on source
        // 0 again.
        EXPECT_EQ(Kel_Ai2Ao(3, 0, 0), 0);
        EXPECT_EQ(Kel_Ai2Ao(2, 0, 0), 0);
    });
    // One thread runs: each earlier one has ended (its registry entry goes just after).
    for (int i = 0; i < 1500 && Kel_PthreadMng_Count() != threads; i++) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Kel_PthreadMng_Count(), threads);
    EXPECT_EQ(s_AiAo.ai_chn, 2);
    EXPECT_TRUE(hears(0));
}

}  // namespace
