// The "AVDT" thread: records leave in exact 1024-byte pieces, the rest waits for the next record
// or, after a transfer, for the ring to idle; a logout ends the thread before the ring is released.
#include "net/kel_avdt_sender.h"

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "net/kel_boxfile_transfer.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_ring_buf.h"

namespace {
class AvdtSend : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[1], 65536), 0);
        g_dvs_server.chn_av[1].auto_bitrate = 0;
        session_ = WcpSession("127.0.0.2");
        auto [device, client] = Connect("127.0.0.2");
        client_ = client;
        session_->av_sock = device;
        session_->data_chn = session_->enc_chn = 1;
        g_avdata_rb[1].working = 1;
        session_->av_state = AV_LOGGED_IN;
        ASSERT_EQ(Kel_Dvs_AVDT_Create(session_), 0);
    }
    // The sender holds the session until a logout, which must come before the session is freed.
    void TearDown() override {
        if (session_) CaptureOutput([&] { Kel_Logout_Process(session_); });
        SessionTest::TearDown();
    }

    void Write(uint32_t length, uint8_t fill) {
        std::vector<uint8_t> record(length, fill);
        ASSERT_EQ(Kel_RingBuf_Write(&g_avdata_rb[1], record.data(), length), 0);
    }

    // Everything that arrives until the connection stays quiet for a moment, once at least `expected`
    // bytes came (those are waited for generously: the sender thread may be slow to run).
    std::vector<uint8_t> Received(size_t expected = 0) {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        while (Readable(client_, out.size() < expected ? 10000 : 300)) {
            ssize_t n = recv(client_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    ClientSession* session_ = nullptr;
    int client_ = -1;
};

TEST_F(AvdtSend, WholePiecesGoOutAndTheRestWaitsForTheNextRecord) {
    Write(1000, 0xA1);
    EXPECT_TRUE(Received().empty());  // 1000 bytes are not a whole piece
    Write(1000, 0xB2);
    std::vector<uint8_t> got = Received(1024);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[999], 0xA1);
    EXPECT_EQ(got[1000], 0xB2);
    Write(48, 0xC3);  // exactly 1024 pending: they still wait
    EXPECT_TRUE(Received().empty());
    Write(2, 0xD4);
    got = Received(1024);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[975], 0xB2);
    EXPECT_EQ(got[976], 0xC3);
    EXPECT_EQ(got[1023], 0xC3);

    std::string out = CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_NE(out.find("Avdt send thread return\n"), std::string::npos);
    EXPECT_EQ(g_avdata_rb[1].working.load(), 0);
    EXPECT_EQ(session_->data_chn, -1);
    uint32_t used = 1;
    Kel_RingBuf_MaxRSize(&g_avdata_rb[1], &used);
    EXPECT_EQ(used, 0u);
}

TEST_F(AvdtSend, ALongRunOfRecordsGoesOutAsTheSameStreamOfPieces) {
    // Several times the ring, in records of varied sizes: the sender takes whatever waits at once.
    std::vector<uint8_t> stream;
    for (uint32_t k = 0; k < 400; k++) {
        uint32_t length = 2 + k * 397 % 3000;
        ASSERT_EQ(Kel_RingBuf_WaitRoom(&g_avdata_rb[1], length, std::chrono::seconds(10)), 1) << k;
        Write(length, uint8_t(k));
        stream.insert(stream.end(), length, uint8_t(k));
    }
    size_t whole = (stream.size() - 1) / 1024 * 1024;
    std::vector<uint8_t> got = Received(whole);
    EXPECT_EQ(got.size(), whole);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
}

TEST_F(AvdtSend, ATransfersLastBytesGoOutOnceTheRingHasIdledThreeSecondsOrItsThreadHasEnded) {
    struct Case {
        int state;
        bool waits;  // nothing comes within the first second
    } cases[] = {{TRAN_SENDING, true}, {TRAN_IDLE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        g_tranfile_stats = c.state;
        session_->flush = 1;
        std::vector<uint8_t> got;
        std::string out = CaptureOutput([&] {
            Write(1000, uint8_t(0xE5 + c.state));
            // 300 idle ticks of the board's 10 ms while the transfer runs.
            if (c.waits) {
                EXPECT_FALSE(Readable(client_, 1000));
            }
            got = Received(1000);
        });
        ASSERT_EQ(got.size(), 1000u);
        EXPECT_EQ(got[999], uint8_t(0xE5 + c.state));
        EXPECT_NE(out.find(">Info     : Send last package\n"), std::string::npos);
        EXPECT_EQ(session_->flush.load(), 0);
    }
    g_tranfile_stats = TRAN_IDLE;
}

namespace {
// Kernel thread ids of this process's threads that carry `name`.
std::vector<std::string> TasksNamed(const std::string& name) {
    std::vector<std::string> tasks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) tasks.push_back(task.path().filename());
    }
    return tasks;
}

// Times the thread went to sleep and was woken (or was put aside by the scheduler).
long ContextSwitches(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}
}  // namespace

TEST_F(AvdtSend, AnIdleSenderWakesAboutOncePerBoardTick) {
    std::vector<std::string> tasks = TasksNamed("AVDT");
    ASSERT_EQ(tasks.size(), 1u);
    auto start = std::chrono::steady_clock::now();
    long before = ContextSwitches(tasks[0]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long wakes = ContextSwitches(tasks[0]) - before;
    long ticks = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(10);
    // A slow machine only stretches the ticks; a sender that polls would wake thousands of times.
    EXPECT_LE(wakes, ticks + ticks / 2 + 20) << ticks << " ticks";
}

TEST_F(AvdtSend, ALogoutRightAfterTheStartWaitsForTheThread) {
    // The thread holds the session lock once the start returns, so the logout cannot pass it early.
    EXPECT_FALSE(session_->lock.try_lock());
    std::string out = CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_NE(out.find("Avdt send thread return\n"), std::string::npos);
    EXPECT_TRUE(session_->lock.try_lock());
    session_->lock.unlock();
}

// The start's handshake lives in the creator's frame, which is gone as soon as the start returns:
// the thread must not touch it after letting the creator go. Many starts, each followed at once by
// the stop, give the sanitizers the chance to see it.
TEST_F(AvdtSend, StartsStoppedAtOnceLeaveTheCreatorsFrameAlone) {
    CaptureOutput([&] {
        for (int i = 0; i < 100; i++) {
            AVDT_Stop(session_);
            session_->av_state = AV_LOGGED_IN;
            ASSERT_EQ(Kel_Dvs_AVDT_Create(session_), 0);
            EXPECT_FALSE(session_->lock.try_lock());
        }
    });
}

namespace {
// The system call the thread `tid` sleeps in, as /proc shows it (-1 when it runs).
long BlockedIn(const std::string& tid) {
    long call = -1;
    std::ifstream("/proc/self/task/" + tid + "/syscall") >> call;
    return call;
}
}  // namespace

TEST_F(AvdtSend, ALogoutFreesASenderHeldByAClientThatStoppedReading) {
    // The connection has no send time-out here, so a sender held in its send would hold the
    // logout for good.
    std::vector<std::string> tasks = TasksNamed("AVDT");
    ASSERT_EQ(tasks.size(), 1u);
    // Records until the sender is held in its send with the ring full behind it: the connection
    // takes no more.
    std::vector<uint8_t> record(1000, 0x5A);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Kel_RingBuf_Write(&g_avdata_rb[1], record.data(), 1000) == 0) continue;
        if (BlockedIn(tasks[0]) == SYS_sendto) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(BlockedIn(tasks[0]), SYS_sendto);

    auto logout =
        std::async(std::launch::async, [&] { CaptureOutput([&] { Kel_Logout_Process(session_); }); });
    bool done = logout.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!done) CloseClient(client_);  // frees the sender, so the test can end
    logout.wait();
    EXPECT_TRUE(done);
    EXPECT_EQ(g_avdata_rb[1].working.load(), 0);
}
}  // namespace

// ---- Bit-rate adaptation on a running encoder channel ----

#include "board/board.h"
#include "fake_avchip.h"
#include "media/kel_media.h"
#include "media/kel_mppavenc_init.h"
#include "mpp/mpp_sys.h"
#include "net/kel_server_state.h"
#include "pass_through.h"
#include "system/kel_sys.h"

namespace {
class Adapting : public ::testing::Test {
  protected:
    void SetUp() override {
        gAllChnConf.chn_count = 0;
        gAllChnConf.vi_enabled[0] = gAllChnConf.vi_enabled[1] = 0;
        gAllChnConf.ai_enabled = 0;
        ASSERT_EQ(Kel_MppSys_Init(), 0);
        CaptureOutput([] {
            Kel_Avenc_Init(4, 1, 1, 37);
            StopLocalOutput();  // the TV's sound and picture play no part here
        });
        ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[0], 262144), 0);
        session_.data_chn = session_.enc_chn = 0;
        ChnAvInfo& info = g_dvs_server.chn_av[0];
        info.auto_bitrate = 1;
        info.max_bitrate = 2000;
        info.min_bitrate = 64;
        saved_time_ = board_time();
        board_set_time(1000000);
    }
    void TearDown() override {
        board_set_time(saved_time_);
        HI_MPI_SYS_Exit();
        HI_MPI_VB_Exit();
    }

    // Sets the board clock as a host second begins: it moves on with the host's seconds, and a step
    // that follows at once must read `t`, however near the end of a second the test came here.
    static void SetClock(time_t t) {
        for (time_t start = time(nullptr); time(nullptr) == start;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        board_set_time(t);
    }

    int Inc(time_t* last) {
        int r;
        CaptureOutput([&] { r = Kel_AVDT_Adapting_IncBitR(&session_, last); });
        return r;
    }
    int Dec(time_t* last) {
        int r;
        CaptureOutput([&] { r = Kel_AVDT_Adapting_DecBitR(&session_, last, 30); });
        return r;
    }

    TempBoardRoot root_;
    FakeAvchip chip_;
    ClientSession session_{};
    time_t saved_time_ = 0;
};

TEST_F(Adapting, AnEmptyRingRaisesTheRateInStepsAtMostEveryElevenSeconds) {
    ChnAvInfo& info = g_dvs_server.chn_av[0];
    info.cur_bitrate = 256;
    time_t last = 0;
    EXPECT_EQ(Inc(&last), 0);
    EXPECT_EQ(info.cur_bitrate, 320);  // +64 below 300
    SetClock(last + 10);
    EXPECT_EQ(Inc(&last), -1);  // ten seconds are not enough
    board_set_time(last + 11);
    EXPECT_EQ(Inc(&last), 0);
    EXPECT_EQ(info.cur_bitrate, 352);  // +32 from 300 on
    info.auto_bitrate = 0;
    board_set_time(1000100);
    EXPECT_EQ(Inc(&last), -1);
}

TEST_F(Adapting, ABacklogLowersTheRateByAFifthDownToTheMinimum) {
    ChnAvInfo& info = g_dvs_server.chn_av[0];
    info.cur_bitrate = 2000;
    time_t last = 0;
    EXPECT_EQ(Dec(&last), -1);  // nothing waits
    std::vector<uint8_t> record(50000);
    ASSERT_EQ(Kel_RingBuf_Write(&g_avdata_rb[0], record.data(), 50000), 0);
    ASSERT_EQ(Kel_RingBuf_Write(&g_avdata_rb[0], record.data(), 50000), 0);
    EXPECT_EQ(Dec(&last), 0);
    EXPECT_EQ(info.cur_bitrate, 1600);
    board_set_time(last + 4);
    EXPECT_EQ(Dec(&last), 0);
    EXPECT_EQ(info.cur_bitrate, 1280);
    info.cur_bitrate = 64;
    board_set_time(1000100);
    EXPECT_EQ(Dec(&last), -1);
    // A transfer fills the ring with file data, which says nothing about the live picture.
    info.cur_bitrate = 2000;
    session_.transfer_owner = 1;
    EXPECT_EQ(Dec(&last), -1);
}
}  // namespace
