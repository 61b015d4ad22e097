// MP4 playback engine: the pacing against the audio clock, the control table's bounds and its
// final stop state, and the video reader's trick-play seeks over a recording with a key frame a
// second.
#include "media/kel_mp4_play.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "media/kel_media.h"
#include "media_tools.h"
#include "mp4_test_util.h"
#include "mpp/mpp_ao.h"
#include "mpp/mpp_sys.h"
#include "mpp/mpp_vo.h"
#include "test_support.h"

namespace {

// One frame on from `before`: the frames of a part are a frame time apart, give or take the
// audio clock's 32 ms steps.
void ExpectNextFrame(uint32_t before, uint32_t after) {
    EXPECT_GT(after, before);
    EXPECT_LE(after, before + 80);
}

TEST(Mp4Play, PacingSleepsByHowFarTheVideoLeadsTheAudio) {
    struct Case {
        int64_t lead_us;
        int sleep_us;
    } cases[] = {
        {1000000, 50000}, {130000, 50000},  {129999, 45000},  {100001, 45000}, {100000, 42000},
        {60001, 42000},   {60000, 40000},   {40001, 40000},   {40000, 36000},  {34001, 36000},
        {34000, 31000},   {0, 31000},       {-1, 26000},      {-50000, 26000}, {-50001, 23000},
        {-100000, 23000}, {-100001, 20000}, {-149999, 20000}, {-150000, 0},    {-2000000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Mp4Play_PaceSleepUs(c.lead_us), c.sleep_us) << c.lead_us;
}

TEST(Mp4Play, ControlOutsideTheTableChangesNothingAndStopIsFinal) {
    g_mp4_play_info.state = PLAY_STATE_FORWARD2;
    for (int n : {9, -1, 100}) EXPECT_EQ(play_control(n), -1) << n;
    EXPECT_EQ(g_mp4_play_info.state, PLAY_STATE_FORWARD2);
    EXPECT_EQ(play_control(PLAY_STATE_STOP), 0);
    // A player past its stop never plays again: its workers may be gone.
    for (int n : {0, 1, 2, 4, 5, 7}) {
        play_control(n);
        EXPECT_EQ(g_mp4_play_info.state, PLAY_STATE_STOP) << n;
    }
    int state = -1;
    GetTheStatusOfTheMp4Player(&state);
    EXPECT_EQ(state, PLAY_STATE_STOP);
}

// A 20 s recording of 64 x 48 pictures at 25 frames a second with a key frame every `gop` frames;
// as the box records, the video's durations follow the audio clock, so frames are some 40 ms apart.
// The caller unlinks and deletes it.
std::string* RecordTwentySeconds(int gop) {
    VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 500;
    spec.gop = gop;
    std::vector<Bytes> video = EncodeH264(spec), audio = EncodeAacAdts(40);
    char path[] = "/tmp/dvs-play-XXXXXX";
    close(mkstemp(path));
    RecordPart(path, Interleave(video, audio, 25, 500, 625), 64, 48);
    return new std::string(path);
}

// Key frames every second.
class TrickPlay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { path_ = RecordTwentySeconds(25); }
    static void TearDownTestSuite() {
        unlink(path_->c_str());
        delete path_;
    }
    void SetUp() override {
        ASSERT_EQ(MP4CreateReader(&h_, path_->c_str()), 0);
        ASSERT_EQ(MP4ReadInfo(h_, &info_), 0);
    }
    void TearDown() override { MP4DestroyReader(h_); }

    // The positions of `passes` frames read in `state` from `position`; stops at the end.
    std::vector<uint32_t> Run(int state, uint32_t position, int passes, int* end = nullptr) {
        Mp4TrickPlay trick;
        return Run(h_, &trick, state, &position, passes, end);
    }
    // The same on reader `h`, going on from the trick counters and the position of earlier passes.
    static std::vector<uint32_t> Run(MP4FileHandle h, Mp4TrickPlay* trick, int state, uint32_t* position,
                                     int passes, int* end = nullptr) {
        std::vector<uint32_t> seen;
        for (int i = 0; i < passes; i++) {
            MP4_Frame f;
            int rc = Mp4Play_VideoPass(h, state, trick, position, &f);
            if (rc != 0) {
                if (end) *end = rc;
                break;
            }
            seen.push_back(*position);
        }
        return seen;
    }

    static std::string* path_;
    MP4FileHandle h_ = nullptr;
    MP4_INFORHEADER info_{};
};
std::string* TrickPlay::path_;

TEST_F(TrickPlay, ForwardShowsItsFramesThenJumpsFourSecondsOn) {
    struct Case {
        int state;
        size_t shown;  // frames between two jumps
    } cases[] = {{PLAY_STATE_FORWARD1, 31}, {PLAY_STATE_FORWARD2, 21}, {PLAY_STATE_FORWARD3, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        int end = 0;
        std::vector<uint32_t> seen = Run(c.state, 0, 1000, &end);
        EXPECT_EQ(end, 1);  // forward ends at the end of the file
        ASSERT_GT(seen.size(), 2 * c.shown);
        // The first jump goes to the key frame at or after 4 s, the next 4 s on from where it showed.
        EXPECT_GE(seen[0], 4000u);
        for (size_t i = 1; i < c.shown; i++) ExpectNextFrame(seen[i - 1], seen[i]);
        EXPECT_GE(seen[c.shown], seen[c.shown - 1] + 4000);
        EXPECT_GE(seen[2 * c.shown], seen[2 * c.shown - 1] + 4000);
    }
}

TEST_F(TrickPlay, BackwardStepsBackAndRepeatsTheFirstFramesAtTheStart) {
    // From 6 s: back to 2 s, then to 0, and from then on the first frames again and again.
    std::vector<uint32_t> seen = Run(PLAY_STATE_BACKWARD1, 6000, 200);
    ASSERT_EQ(seen.size(), 200u);  // never the end of the file
    EXPECT_GE(seen[0], 2000u);
    EXPECT_LT(seen[0], 3100u);
    EXPECT_LE(seen[31], 1000u);
    for (size_t i = 31; i < seen.size(); i += 31) EXPECT_EQ(seen[i], seen[31]) << i;
    // Near the start a first backward step goes to 0 too, rather than beyond the end.
    std::vector<uint32_t> early = Run(PLAY_STATE_BACKWARD3, 1500, 50);
    ASSERT_EQ(early.size(), 50u);
    EXPECT_EQ(early[0], early[11]);
}

// Key frames 4 s apart, as the box records, so a seek to a time lands up to 4 s after it: backward
// goes back from wherever it starts (after a forward trick cut short, from the second half of the
// file, at each speed) without showing a frame later than where it started, each step before the
// last, down to the start of the file.
TEST_F(TrickPlay, BackwardNeverShowsPastWhereItStartsAndStepsDownToTheStart) {
    std::string* path = RecordTwentySeconds(100);
    MP4FileHandle h = nullptr;
    MP4_INFORHEADER info{};
    ASSERT_EQ(MP4CreateReader(&h, path->c_str()), 0);
    ASSERT_EQ(MP4ReadInfo(h, &info), 0);
    struct Case {
        int before;  // the state played before backward
        int before_passes;
        int speed;
    } cases[] = {
        {PLAY_STATE_FORWARD1, 35, PLAY_STATE_BACKWARD1}, {PLAY_STATE_FORWARD2, 25, PLAY_STATE_BACKWARD2},
        {PLAY_STATE_FORWARD3, 15, PLAY_STATE_BACKWARD3}, {PLAY_STATE_PLAY, 360, PLAY_STATE_BACKWARD1},
        {PLAY_STATE_PLAY, 290, PLAY_STATE_BACKWARD3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.speed);
        unsigned zero = 0;
        ASSERT_EQ(MP4SeekFrame(h, &zero), 0);
        Mp4TrickPlay trick;
        uint32_t position = 0;
        Run(h, &trick, c.before, &position, c.before_passes);
        Run(h, &trick, PLAY_STATE_PLAY, &position, 20);  // play again, a forward step cut short
        const uint32_t from = position;
        ASSERT_GT(from, 6000u);
        std::vector<uint32_t> seen = Run(h, &trick, c.speed, &position, 400);
        ASSERT_EQ(seen.size(), 400u);
        uint32_t step_start = from;
        for (size_t i = 0; i < seen.size(); i++) {
            ASSERT_LE(seen[i], from) << i;
            if (i > 0 && seen[i] < seen[i - 1]) {  // a step back
                EXPECT_TRUE(seen[i] < step_start || seen[i] < 100) << i << ": " << seen[i];
                step_start = seen[i];
            }
        }
        EXPECT_LT(seen[0], from);  // the first frame shown is already back
        EXPECT_LT(seen.back(), 1500u);
    }
    MP4DestroyReader(h);
    unlink(path->c_str());
    delete path;
}

TEST_F(TrickPlay, PlayReadsOnWithoutSeeking) {
    int end = 0;
    std::vector<uint32_t> seen = Run(PLAY_STATE_PLAY, 0, 1000, &end);
    EXPECT_EQ(end, 1);
    ASSERT_EQ(seen.size(), 499u);  // the last sample is never read
    for (size_t i = 1; i < seen.size(); i++) ExpectNextFrame(seen[i - 1], seen[i]);
}

// The player itself on the simulated platform: key frames every 4 s, as the box records, shown on
// output channel 0 of a running output.
class Player : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { path_ = RecordTwentySeconds(100); }
    static void TearDownTestSuite() {
        unlink(path_->c_str());
        delete path_;
    }
    void SetUp() override {
        std::filesystem::create_directories(root_.path("/run"));
        ASSERT_EQ(Kel_MppSys_Init(), 0);
        VO_PUB_ATTR_S pub{VIDEO_ENCODING_MODE_PAL, 0x0000FF};
        ASSERT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), 0);
        ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
        VO_CHN_ATTR_S main{0, {0, 0, 720, 576}, false};
        ASSERT_EQ(HI_MPI_VO_SetChnAttr(0, &main), 0);
        ASSERT_EQ(HI_MPI_VO_EnableChn(0), 0);
    }
    void TearDown() override {
        if (player_.joinable()) {
            play_control(PLAY_STATE_STOP);
            // A player that cannot end is left behind: the test has failed already.
            if (Within(10, [this] { return ended_.load(); }))
                player_.join();
            else
                player_.detach();
        }
        HI_MPI_SYS_Exit();
        HI_MPI_VB_Exit();
    }

    void Start(const std::string* path = path_) {
        if (player_.joinable()) player_.join();
        ended_ = false;
        player_ = std::thread([this, path] {
            mp4_play(const_cast<char*>(path->c_str()));
            ended_ = true;
        });
    }
    // Waits up to `seconds` for `done`.
    template <class Done>
    static bool Within(double seconds, Done done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempBoardRoot root_;
    std::thread player_;
    std::atomic<bool> ended_{false};
    static std::string* path_;
};
std::string* Player::path_;

TEST_F(Player, AStopEndsItWhateverPauseTheOutputChannelWasLeftIn) {
    // A pause left on the channel by an earlier player, and a rate of its backward play.
    ASSERT_EQ(HI_MPI_VO_ChnPause(0), 0);
    ASSERT_EQ(HI_MPI_VO_SetFrameRate(0, -40), 0);
    Start();
    ASSERT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    play_control(PLAY_STATE_STOP);
    EXPECT_TRUE(Within(5, [this] { return ended_.load(); }));
    // Paused, then stopped: the channel is left running for whoever shows pictures next.
    Start();
    ASSERT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1 && g_mp4_play_info.position > 0; }));
    play_control(PLAY_STATE_PAUSE);
    play_control(PLAY_STATE_STOP);
    play_control(PLAY_STATE_PAUSE);  // a late pause key finds the player stopped
    ASSERT_TRUE(Within(5, [this] { return ended_.load(); }));
    // The next file's pictures reach the channel: the reader runs only a few ahead of them.
    Start();
    EXPECT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1 && g_mp4_play_info.position > 3000; }));
}

TEST_F(Player, BackwardGoesBackFromWhereverItStarts) {
    Start();
    ASSERT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1 && g_mp4_play_info.position > 500; }));
    // After a forward trick and play again, from the second half of the file.
    play_control(PLAY_STATE_FORWARD1);
    ASSERT_TRUE(Within(30, [] { return g_mp4_play_info.position > 12000; }));
    play_control(PLAY_STATE_PLAY);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int speed : {PLAY_STATE_BACKWARD1, PLAY_STATE_BACKWARD3}) {
        SCOPED_TRACE(speed);
        const uint32_t from = g_mp4_play_info.position;
        play_control(speed);
        EXPECT_TRUE(Within(15, [&] { return g_mp4_play_info.position + 4000 < from; })) << from;
        EXPECT_TRUE(Within(30, [] { return g_mp4_play_info.position < 1500; }));
        play_control(PLAY_STATE_PAUSE);
        play_control(PLAY_STATE_FORWARD3);
        ASSERT_TRUE(Within(30, [] { return g_mp4_play_info.position > 10000; }));
        play_control(PLAY_STATE_PAUSE);  // and from a pause
    }
}

TEST_F(Player, PlayAfterATrickPressedBeforeTheFirstSoundComesBack) {
    // No sound comes (the audio output is someone else's), as when a busy box has not played its
    // first sound yet: the trick's pictures flow unpaced.
    AIO_ATTR_S attr{};
    attr.sample_rate = AUDIO_SAMPLE_RATE_8000;
    attr.bit_width = AUDIO_BIT_WIDTH_16;
    attr.frame_count = 2;
    attr.samples_per_frame = 80;
    ASSERT_EQ(HI_MPI_AO_SetPubAttr(0, &attr), 0);
    ASSERT_EQ(HI_MPI_AO_Enable(0), 0);
    Start();
    ASSERT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1; }));
    play_control(PLAY_STATE_FORWARD1);
    ASSERT_TRUE(Within(30, [] { return g_mp4_play_info.position > 4000; }));
    ASSERT_EQ(g_strTimer.waiting_first, 1);
    // Play drains the decoder while the player is held: that must not wait for a sound that only
    // play can start.
    auto played = std::async(std::launch::async, [] { return play_control(PLAY_STATE_PLAY); });
    EXPECT_EQ(played.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    play_control(PLAY_STATE_STOP);
}

TEST_F(Player, AFileWithItsParameterSetsOnlyInItsHeaderIsRefused) {
    const std::string remuxed = *path_ + "-remuxed.mp4";
    ToolResult r = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", *path_, "-c", "copy", "-bsf:v",
                            "filter_units=remove_types=7|8", remuxed});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = CaptureOutput([&] {
        Start(&remuxed);
        EXPECT_TRUE(Within(30, [this] { return ended_.load(); }));
    });
    EXPECT_EQ(gReadInfoOkFlag, -1);
    EXPECT_NE(out.find("read mp4 header info failure!!!"), std::string::npos) << out;
    unlink(remuxed.c_str());
    // The box's own recordings carry them in the stream and play.
    Start();
    EXPECT_TRUE(Within(30, [] { return gReadInfoOkFlag == 1; }));
}

}  // namespace
