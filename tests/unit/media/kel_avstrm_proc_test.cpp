// Stream threads: consumers receive the channel's pairs (checked with FFmpeg), the encode lock is
// handed over to rebuilds, and a broken pipeline ends the thread.
#include "media/kel_avstrm_proc.h"

#include <thread>

#include "chips/decoder_chip.h"
#include "fake_avchip.h"
#include "media/kel_media.h"
#include "media_check.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_sys.h"
#include "net/kel_server_state.h"
#include "pass_through.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// A consumer that keeps what it receives.
class Consumer {
  public:
    AVEncCallback* attach(int channel, int slot, int active) {
        cb_ = AVEnc_CB_Reg(channel, slot, this, 0);
        cb_->stream = on_pair;
        cb_->active = active;
        return cb_;
    }
    int pairs() {
        std::scoped_lock l(lock_);
        return pairs_;
    }
    // Waits until `n` pairs came in all; false after a generous time.
    bool wait_for(int n) {
        for (int i = 0; i < 3000 && pairs() < n; i++) std::this_thread::sleep_for(10ms);
        return pairs() >= n;
    }
    // What came so far, forgotten here.
    StreamLog take() {
        std::scoped_lock l(lock_);
        StreamLog out = std::move(log_);
        log_ = StreamLog{};
        return out;
    }
    AVEncCallback* cb() { return cb_; }

  private:
    static int on_pair(int, AVENC_STREAM_S* pair, int, void* user) {
        auto* self = static_cast<Consumer*>(user);
        std::scoped_lock l(self->lock_);
        self->log_.add(*pair);
        self->pairs_++;
        return 0;
    }
    std::mutex lock_;
    StreamLog log_;
    int pairs_ = 0;
    AVEncCallback* cb_ = nullptr;
};

// A stream thread of one channel, ended the one way it ends: a failed release.
class StreamThread {
  public:
    explicit StreamThread(int channel) : channel_(channel), thread_(proc_stream, &gAllChnConf.chn[channel]) {}
    ~StreamThread() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        mpp_sim_break_release(gAllChnConf.chn[channel_].av_handle);
        thread_.join();
    }

  private:
    int channel_;
    std::thread thread_;
};

uint64_t progress() {
    return g_dvs_server.stream_progress.load();
}

// Waits until the channel's encoder finds no picture and every pair it made has been handed out and
// given back: its consumers have had all they will get while the input stays without signal.
bool drained(int channel) {
    auto done = [channel] {
        for (const MppAvencStats& s : mpp_sim_avenc_stats())
            if (s.handle == gAllChnConf.chn[channel].av_handle)
                return !s.picture && s.queued == 0 && s.held == 0;
        return false;
    };
    for (int i = 0; i < 3000 && !done(); i++) std::this_thread::sleep_for(10ms);
    return done();
}

// Stream from the first key frame on, which is where a decoder can join.
std::string from_key_frame(const StreamLog& log) {
    std::string out;
    for (size_t i = std::max(0, log.first_key_frame()); i < log.frame_bytes.size(); i++)
        out += log.frame_bytes[i];
    return out;
}

class StreamThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path("/run"));
        StartMedia();
        CaptureOutput([] { StopLocalOutput(); });
        ASSERT_EQ(gAllChnConf.chn_count, 2);
    }
    void TearDown() override {
        StopMedia();
        decoder_chip_set_signal(3, true, DECODER_PAL);
        HI_MPI_VB_Exit();
    }

    TempBoardRoot root_;
    FakeAvchip chip_;
};

TEST_F(StreamThreads, AConsumerReceivesH264AndAacThatDecodeAtTheChannelsSize) {
    Consumer live;
    live.attach(0, AVENC_CB_LIVE, 1);
    uint64_t before = progress();
    StreamThread thread(0);
    ASSERT_TRUE(live.wait_for(50));
    thread.stop();
    EXPECT_GE(progress() - before, 50u);
    StreamLog log = live.take();
    EXPECT_EQ(log.bad_packs, 0);
    ASSERT_GE(log.first_key_frame(), 0);
    std::string h264 = from_key_frame(log);
    EXPECT_EQ(decode_errors(h264, "h264"), "");
    EXPECT_EQ(probe_video(h264).substr(0, 8), "352x288x");
    EXPECT_EQ(decode_errors(log.aac, "aac"), "");
    EXPECT_GE(log.audio_frames.size(), 40u);
}

TEST_F(StreamThreads, ConsumersAreServedOnlyWhileTheirFlagIsOne) {
    Consumer recording, pc, phone;
    recording.attach(1, AVENC_CB_SAVE, 1);
    AVEncCallback* pc_cb = pc.attach(1, AVENC_CB_LIVE, -1);  // a PC client before its login finished
    phone.attach(1, AVENC_CB_LIVEPHONE, 0);
    StreamThread thread(1);
    ASSERT_TRUE(recording.wait_for(25));
    EXPECT_EQ(pc.pairs(), 0);
    EXPECT_EQ(phone.pairs(), 0);
    pc_cb->active = 1;
    ASSERT_TRUE(pc.wait_for(10));
    pc_cb->active = 0;  // paused, as during a download
    int paused_at = pc.pairs();
    int seen = recording.pairs();
    ASSERT_TRUE(recording.wait_for(seen + 25));
    EXPECT_LE(pc.pairs(), paused_at + 1);  // a call already under way may finish
    EXPECT_EQ(phone.pairs(), 0);
}

TEST_F(StreamThreads, ARebuildTakesTheChannelAndItComesBackWithAKeyFrameAtTheNewSize) {
    Consumer live;
    live.attach(0, AVENC_CB_LIVE, 1);
    StreamThread thread(0);
    ASSERT_TRUE(live.wait_for(10));
    CaptureOutput([] { EXPECT_EQ(Kel_AVChn_Reset(0, 4, 37), 0); });
    live.take();  // pairs of the old encoder were all handed out before the rebuild
    int seen = live.pairs();
    ASSERT_TRUE(live.wait_for(seen + 25));
    thread.stop();
    StreamLog log = live.take();
    EXPECT_EQ(log.first_key_frame(), 0);
    EXPECT_EQ(decode_errors(log.h264, "h264"), "");
    EXPECT_EQ(probe_video(log.h264).substr(0, 8), "720x576x");
}

TEST_F(StreamThreads, AFailedReleaseEndsTheThreadAndLetsTheChannelGo) {
    Consumer live;
    live.attach(0, AVENC_CB_LIVE, 1);
    auto thread = std::make_unique<StreamThread>(0);
    ASSERT_TRUE(live.wait_for(5));
    std::string out = CaptureOutput([&] { thread.reset(); });
    EXPECT_NE(out.find(">Function : proc_stream\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">Error    : Release stream error: 0XA0148009\n"), std::string::npos) << out;
    uint64_t stopped = progress();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(progress(), stopped);  // nothing feeds the watchdog any more
    EXPECT_EQ(pthread_mutex_trylock(&gAllChnConf.chn[0].encode_lock), 0);
    pthread_mutex_unlock(&gAllChnConf.chn[0].encode_lock);
}

TEST_F(StreamThreads, AnInputWithoutSignalStopsOnlyItsOwnChannel) {
    Consumer cv, cam;
    cv.attach(0, AVENC_CB_LIVE, 1);
    cam.attach(1, AVENC_CB_LIVE, 1);
    StreamThread t0(0), t1(1);
    ASSERT_TRUE(cv.wait_for(5));
    decoder_chip_set_signal(3, false, DECODER_NONE);
    ASSERT_TRUE(drained(0));
    int cv_seen = cv.pairs(), cam_seen = cam.pairs();
    uint64_t moved = progress();
    ASSERT_TRUE(cam.wait_for(cam_seen + 25));
    EXPECT_EQ(cv.pairs(), cv_seen);
    // The waiting thread keeps counting too, once per timed-out wait. The camera's thread may be one
    // pass ahead of its last delivered pair, so two passes more than its pairs show the other one.
    auto waiting_thread_counted = [&] {
        int cam_pairs = cam.pairs() - cam_seen;
        return progress() - moved >= uint64_t(cam_pairs) + 2;
    };
    for (int i = 0; i < 3000 && !waiting_thread_counted(); i++) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(waiting_thread_counted());
    cv.take();
    decoder_chip_set_signal(3, true, DECODER_PAL);
    ASSERT_TRUE(cv.wait_for(cv_seen + 3));
    EXPECT_EQ(cv.take().first_key_frame(), 0);
}

TEST_F(StreamThreads, StartUpStartsOneThreadPerChannelItOpened) {
    gAllChnConf.chn_count = 1;  // as when channel 1 failed to open
    int threads = Kel_PthreadMng_Count();
    ASSERT_EQ(Kel_Dvs_StrmProc(), 0);
    EXPECT_EQ(Kel_PthreadMng_Count(), threads + 1);
    // Wait until the opened channel's thread has taken pairs; the other channel, without a thread, has none.
    auto opened_served = [] {
        for (const MppAvencStats& s : mpp_sim_avenc_stats())
            if (s.handle == gAllChnConf.chn[0].av_handle) return s.pairs_out > 0;
        return false;
    };
    for (int i = 0; i < 3000 && !opened_served(); i++) std::this_thread::sleep_for(10ms);
    for (const MppAvencStats& s : mpp_sim_avenc_stats()) {
        bool counted = s.handle == gAllChnConf.chn[0].av_handle;
        EXPECT_EQ(s.pairs_out > 0, counted) << s.handle;
    }
    // End it; it lets go of the encode lock as it goes.
    bool freed = false;
    CaptureOutput([&] {
        mpp_sim_break_release(gAllChnConf.chn[0].av_handle);
        for (int i = 0; i < 3000 && !freed; i++) {
            freed = pthread_mutex_trylock(&gAllChnConf.chn[0].encode_lock) == 0;
            if (!freed) std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(freed);
    pthread_mutex_unlock(&gAllChnConf.chn[0].encode_lock);
    std::string out = CaptureOutput([] { Kel_PthreadMng_Wait(); });  // joins the ended thread
    EXPECT_EQ(out, ">Info     : Thread STREAM PROCESS return\n");
    EXPECT_EQ(Kel_PthreadMng_Count(), threads);
}

}  // namespace
