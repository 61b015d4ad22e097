// Recording feed and recording thread: the records the feed puts into ring 2, and whole recordings
// made by record_process from a stream fed through the consumer registry, judged by ffprobe and a
// full FFmpeg decode; part rotation on the board clock; every way a recording ends.
#include "media/kel_encode_save.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "av_test_stream.h"
#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "media/kel_mppavenc_init.h"
#include "media/record.h"
#include "media_tools.h"
#include "net/kel_server_state.h"
#include "osd/kel_osd.h"
#include "system/kel_disks.h"
#include "system/kel_ring_buf.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {

struct Streams {
    std::vector<Bytes> video, audio;
};

// 60 s of 352x288 video at 25 fps, one IDR frame (with its parameter sets) a second, and of audio.
const Streams& Encoded() {
    static Streams s;
    if (s.video.empty()) {
        VideoSpec spec;
        spec.frames = 60 * 25;
        s.video = EncodeH264(spec);
        s.audio = EncodeAacAdts(60 * 32000 / 1024);
    }
    return s;
}

// Waits, up to a generous bound, until `done()` holds; false when it never did.
template <class Done>
bool Eventually(Done done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); !done();) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool FeedActive() {
    AVEncCallback* save = AVEnc_CB_Get(0, AVENC_CB_SAVE);
    return save && save->active.load() == 1;
}

int Control(const std::vector<std::string>& words) {
    std::string reply;
    return board_control_call(words, reply);
}

class RecordTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!g_avdata_rb[2].storage) {
            ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[2], 1048576), 0);
        }
        Kel_RingBuf_Clear(&g_avdata_rb[2]);
        board_disk_start();
        root_.write("/proc/partitions", "major minor  #blocks  name\n\n  31     0       4096 mtdblock0\n");
        ASSERT_EQ(Control({"disk", "insert", "0"}), 0);
        gAllChnConf.chn[0].h264.width = 352;
        gAllChnConf.chn[0].h264.height = 288;
        gAllChnConf.chn[0].h264.vi_framerate = 25;
        g_record_info.state = 0;
    }
    void TearDown() override {
        EndLeftRecording();
        AVEnc_CB_Remove(0, AVENC_CB_SAVE);
        Control({"disk", "remove", "0"});
    }

    // Hands video frame v (and the audio frames up to its time) to the channel as one pair, as the
    // stream thread does; waits while ring 2 has no room, as a real reader keeps up with the feed.
    void FeedPair(size_t v) {
        const Streams& s = Encoded();
        const Bytes& frame = s.video[v % s.video.size()];
        VENC_PACK_S pack{};
        pack.addr[0] = const_cast<uint8_t*>(frame.data());
        pack.len[0] = uint32_t(frame.size());
        pack.frame_end = true;
        VENC_STREAM_S video{&pack, 1, uint32_t(v)};
        std::vector<AUDIO_STREAM_S> audio;
        while (int64_t(audio_sent_) * 32 <= int64_t(v) * 40) {
            const Bytes& a = s.audio[audio_sent_ % s.audio.size()];
            audio.push_back({const_cast<uint8_t*>(a.data()), uint32_t(a.size()), 0, uint32_t(audio_sent_)});
            audio_sent_++;
        }
        AVENC_STREAM_S pair{&video, 1, audio.data(), uint32_t(audio.size()), v};
        for (uint32_t free = 0; Kel_RingBuf_MaxWSize(&g_avdata_rb[2], &free), free < 300000;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AVEnc_Proc(0, &pair, 0);
    }

    // Puts one video record into ring 2 past the feed, as the feed writes it.
    static void WriteVideoRecord(const Bytes& frame) {
        Bytes record = {RECORD_FRAME_VIDEO};
        for (int i = 0; i < 4; i++) record.push_back(uint8_t(frame.size() >> (8 * i)));
        record.insert(record.end(), frame.begin(), frame.end());
        ASSERT_EQ(Kel_RingBuf_Write(&g_avdata_rb[2], record.data(), uint32_t(record.size())), 0);
    }

    // Waits until the recording thread has taken every record the feed wrote.
    static void Drain() {
        for (uint32_t used = 1; Kel_RingBuf_MaxRSize(&g_avdata_rb[2], &used), used > 0;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Starts a recording of channel 0 as the scheduler does; the thread runs until state 6 or its end.
    void StartRecording(int kind, time_t end) {
        EndLeftRecording();
        ASSERT_EQ(create_record_folder(0), 0);
        ASSERT_NE(AVEnc_CB_Reg_Save(0), nullptr);
        ASSERT_EQ(AVEnc_CB_Save_Begin(0), 0);
        g_record_info.channel = 0;
        g_record_info.state = 1;
        RecordTask task{};
        task.disk_id = 0;
        snprintf(task.filename, sizeof task.filename, "CV-test");
        job_ = {task, kind, board_time(), end, 0};
        thread_ = std::thread([this] { record_process(job_); });
    }
    // An immediate recording that holds frames 0..74 (three seconds) and waits for the next.
    void StartThreeSecondsOfAnImmediateRecording() {
        StartRecording(RECORD_IMMEDIATE, board_time() + 6 * 3600);
        g_record_info.reserved = 0;
        for (size_t v = 0; v < 75; v++) FeedPair(v);
        Drain();
    }

    // Records video frames [from, to) in an immediate recording, moving the board clock on by 30
    // minutes before frame `split`; returns what the recording printed.
    std::string RecordAcrossASplit(size_t from, size_t split, size_t to) {
        time_t saved = board_time();
        std::string out = CaptureOutput([&] {
            StartRecording(RECORD_IMMEDIATE, board_time() + 6 * 3600);
            for (size_t v = from; v < split; v++) FeedPair(v);
            Drain();
            board_set_time(board_time() + 1800);
            for (size_t v = split; v < to; v++) FeedPair(v);
            Drain();
            g_record_info.state = 6;
            WaitEnd();
        });
        board_set_time(saved);
        return out;
    }

    // A case that failed half-way leaves its recording running; the next one must not meet it.
    void EndLeftRecording() {
        if (!thread_.joinable()) return;
        g_record_info.state = 6;
        thread_.join();
    }
    void WaitEnd() {
        thread_.join();
        EXPECT_EQ(g_record_info.state.load(), 0);
        EXPECT_EQ(g_record_info.channel.load(), -1);
        EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_SAVE), nullptr);
    }
    std::string Part(int n, const char* disk = "/mnt/disk_0") {
        char name[64];
        snprintf(name, sizeof name, "%s/record/CV-test_%03d.mp4", disk, n);
        return root_.path(name);
    }

    // ffprobe sees one H.264 and one AAC stream lasting about `seconds`, and FFmpeg decodes it all
    // without a word.
    static void ExpectPlayable(const std::string& path, double seconds) {
        SCOPED_TRACE(path);
        ToolResult probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,duration",
                                    "-of", "csv=p=0", path});
        std::vector<std::string> lines = SplitLines(probe.out);
        ASSERT_EQ(lines.size(), 2u) << probe.out << probe.err;
        EXPECT_EQ(lines[0].substr(0, 5), "h264,");
        EXPECT_EQ(lines[1].substr(0, 4), "aac,");
        EXPECT_NEAR(std::stod(lines[0].substr(5)), seconds, 1.0);
        ToolResult decode = DecodeAll(path);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.err, "");
    }

    TempBoardRoot root_;
    size_t audio_sent_ = 0;
    RecordJob job_{};
    std::thread thread_;
};

// The board's USB disk: its folder and its /proc/partitions line come and go together; the record
// folder needs a disk; the free space read is the simulated one, below 100 MiB counting as full.
TEST_F(RecordTest, DiskPresenceAndFreeSpace) {
    EXPECT_EQ(CaptureOutput([] { EXPECT_EQ(create_record_folder(0), 0); }),
              "create record folder success!\n");
    EXPECT_EQ(CaptureOutput([] { EXPECT_EQ(create_record_folder(0), 0); }), "record folder exist!\n");
    EXPECT_NE(root_.read("/proc/partitions").find(" sda1\n"), std::string::npos);
    EXPECT_EQ(create_record_folder(1), -1);  // no such disk, though another is present
    // A `record` that is a link leads no recording elsewhere.
    ASSERT_EQ(Control({"disk", "insert", "2"}), 0);
    std::filesystem::create_directories(root_.path("/elsewhere"));
    std::filesystem::create_directory_symlink(root_.path("/elsewhere"), root_.path("/mnt/disk_2/record"));
    EXPECT_EQ(CaptureOutput([] { EXPECT_EQ(create_record_folder(2), -1); }), "");
    ASSERT_EQ(Control({"disk", "remove", "2"}), 0);
    struct Case {
        const char* free_mb;
        int full;
    } cases[] = {{"99", 1}, {"100", 0}, {"0", 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", c.free_mb}), 0);
        EXPECT_EQ(check_diskspace(0), c.full) << c.free_mb;
    }
    ASSERT_EQ(Control({"disk", "remove", "0"}), 0);
    EXPECT_EQ(kel_check_storage_exist(), 0);
    EXPECT_EQ(create_record_folder(0), -1);
    EXPECT_EQ(check_diskspace(0), 1);
    EXPECT_TRUE(std::filesystem::exists(root_.path("/usb/disk_0/record")));
    // Inserted again, the disk comes back with what it held.
    ASSERT_EQ(Control({"disk", "insert", "0"}), 0);
    EXPECT_TRUE(std::filesystem::exists(root_.path("/mnt/disk_0/record")));
    EXPECT_EQ(Control({"disk", "insert", "x"}), 1);
    EXPECT_EQ(Control({"disk", "insert", "0", "--free-mb", "-5"}), 1);
}

// The feed writes nothing before a frame that begins with a sequence parameter set, then each
// video frame and each audio frame as one record: type, little-endian length, the bytes.
TEST_F(RecordTest, FeedStartsAtTheFirstSequenceParameterSet) {
    ASSERT_NE(AVEnc_CB_Reg_Save(0), nullptr);
    ASSERT_EQ(AVEnc_CB_Save_Begin(0), 0);
    for (size_t v = 20; v < 26; v++) FeedPair(v);  // frame 25 is the next IDR frame
    std::vector<uint8_t> buf(RECORD_FRAME_MAX);
    uint32_t len = 0;
    std::vector<std::pair<int, Bytes>> records;
    while (Kel_RingBuf_Read(&g_avdata_rb[2], buf.data(), RECORD_FRAME_MAX, &len) >= 0) {
        uint32_t n = buf[1] | buf[2] << 8 | buf[3] << 16 | uint32_t(buf[4]) << 24;
        ASSERT_LE(n + 5, len);
        records.push_back({buf[0], Bytes(buf.begin() + 5, buf.begin() + 5 + n)});
    }
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].first, 15);
    EXPECT_EQ(records[0].second, Encoded().video[25]);
    for (size_t i = 1; i < records.size(); i++) {
        EXPECT_EQ(records[i].first, 10);
        EXPECT_EQ(records[i].second.size(), Encoded().audio[audio_sent_ - records.size() + i].size());
    }
    // A stop waits for the feed and starts it over: the next records wait for the next IDR frame.
    EXPECT_EQ(AVEnc_CB_Save_Stop(0), 0);
    EXPECT_EQ(AVEnc_CB_Save_Begin(0), 0);
    FeedPair(26);
    EXPECT_EQ(Kel_RingBuf_Read(&g_avdata_rb[2], buf.data(), RECORD_FRAME_MAX, &len), -1);
}

// Ten seconds from a feed that begins between IDR frames: the part begins at the next one.
// Moving the board clock past 30 minutes rotates to the next part at the next IDR frame.
TEST_F(RecordTest, PartsAreCompleteAndRotateAfterThirtyMinutes) {
    std::string out = RecordAcrossASplit(10, 135, 260);
    EXPECT_NE(out.find("MP4 record stop!\n"), std::string::npos);
    EXPECT_NE(out.find("Record End...\n"), std::string::npos);
    // Part 0 holds frames 25..135 (the frame that ended it included), part 1 frames 135..259.
    ExpectPlayable(Part(0), 4.4);
    ExpectPlayable(Part(1), 5.0);
    EXPECT_FALSE(std::filesystem::exists(Part(2)));
    EXPECT_EQ(g_dvs_server.recording.load(), 0);
}

// Every way a recording ends closes the part properly: the disk fills up or goes away (both seen
// at the disk check), or the task's end passes while the feed delivers nothing.
TEST_F(RecordTest, EveryEndLeavesAPlayablePart) {
    struct Case {
        const char* name;
        std::vector<std::string> control;  // board control run before the feed
        const char* disk;                  // where the part is found afterwards
    } cases[] = {
        {"disk full", {"disk", "insert", "0", "--free-mb", "99"}, "/mnt/disk_0"},
        {"disk removed", {}, "/usb/disk_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio_sent_ = 0;
        gDispStatus[kDispRecErr] = kDispIdle;
        if (!c.control.empty()) {
            ASSERT_EQ(Control(c.control), 0);
        }
        std::string out = CaptureOutput([&] {
            StartRecording(RECORD_IMMEDIATE, board_time() + 6 * 3600);
            bool removed = false;
            // 3000 records come within 55 s of stream; the check ends the recording there.
            for (size_t v = 0; v < 1500 && g_record_info.state != 0; v++) {
                FeedPair(v);
                if (!removed && v == 100 && c.control.empty()) {
                    Drain();  // the part is open on the disk by then
                    removed = Control({"disk", "remove", "0"}) == 0;
                }
            }
            WaitEnd();
        });
        // The disk-full notice shows with its time-out (an immediate recording waits for no OK).
        EXPECT_EQ(gDispStatus[kDispRecErr], kDispRestart) << out.substr(0, 2000);
        ExpectPlayable(root_.path(std::string(c.disk) + "/record/CV-test_000.mp4"), 53.0);
        ASSERT_EQ(Control({"disk", "insert", "0"}), 0);
        std::filesystem::remove_all(root_.path("/mnt/disk_0/record"));
    }
}

// A pause stops the feed and a resume goes on in the same part from the next IDR frame: the part
// holds nothing of the paused time.
TEST_F(RecordTest, PauseAndResumeContinueThePart) {
    CaptureOutput([&] {
        StartThreeSecondsOfAnImmediateRecording();
        ASSERT_EQ(immediate_record_pending(), 0);
        while (g_dvs_server.recording.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (size_t v = 75; v < 110; v++) FeedPair(v);  // the paused time
        ASSERT_EQ(immediate_record_restart(), 0);
        // The recording thread begins the feed again as it leaves the pause.
        EXPECT_TRUE(Eventually([] { return g_dvs_server.recording.load() == 1 && FeedActive(); }));
        for (size_t v = 110; v < 200; v++) FeedPair(v);  // the feed starts again at frame 125
        Drain();
        ASSERT_EQ(immediate_record_stop(), 0);
        WaitEnd();
    });
    ExpectPlayable(Part(0), 6.0);
    EXPECT_FALSE(std::filesystem::exists(Part(1)));
}

// A pause that comes before the part has both its tracks, then a resume: the thread goes on from
// where the part stood (no part open, waiting for a key frame, waiting for audio) instead of writing
// into a part without tracks, and the recording goes on in that part.
TEST_F(RecordTest, AResumeGoesOnFromWhereThePartStood) {
    struct Case {
        const char* name;
        std::vector<size_t> video;  // records put into ring 2 before the pause
        int state;                  // where the part stands then
    } cases[] = {
        {"no part open", {}, 1},
        {"waiting for a key frame", {1}, 2},
        {"waiting for audio", {0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio_sent_ = 0;
        std::string out = CaptureOutput([&] {
            StartRecording(RECORD_IMMEDIATE, board_time() + 6 * 3600);
            g_record_info.reserved = 0;
            for (size_t v : c.video) WriteVideoRecord(Encoded().video[v]);
            int at = c.state;
            ASSERT_EQ(g_record_info.state.wait_for(std::chrono::seconds(30),
                                                   [at](int state) { return state == at; }),
                      c.state);
            ASSERT_EQ(immediate_record_pending(), 0);
            ASSERT_TRUE(Eventually([] { return !FeedActive(); }));  // the thread took the pause
            ASSERT_EQ(immediate_record_restart(), 0);
            EXPECT_EQ(g_record_info.state.load(), c.state);
            ASSERT_TRUE(Eventually(FeedActive));
            for (size_t v = 25; v < 125; v++) FeedPair(v);
            Drain();
            ASSERT_EQ(immediate_record_stop(), 0);  // the recording still runs
            WaitEnd();
        });
        EXPECT_EQ(out.find("failure!!!"), std::string::npos) << out;
        ExpectPlayable(Part(0), 4.0);
        std::filesystem::remove_all(root_.path("/mnt/disk_0/record"));
    }
}

// A consumer that holds the channel's stream thread, and with it the consumer registry, from its
// next pair on until released.
std::binary_semaphore g_held{0}, g_release{0};
int HoldStream(int, AVENC_STREAM_S*, int, void*) {
    g_held.release();
    g_release.acquire();
    return 0;
}

// A resume that comes while the paused thread is still busy with its pause (held here at the feed's
// stop, as a slow disk holds it in its flush) neither waits for the pause nor races it: the thread
// begins the feed again itself once it has cleared ring 2, so the recording ends up busy with its
// feed running, and a later pause and resume go on in the same part.
TEST_F(RecordTest, AResumeDuringThePauseLeavesTheRecordingBusyAndFed) {
    CaptureOutput([&] {
        StartThreeSecondsOfAnImmediateRecording();
        AVEncCallback* hold = AVEnc_CB_Reg(0, AVENC_CB_LIVEPHONE, nullptr, 0);
        ASSERT_NE(hold, nullptr);
        hold->stream = HoldStream;
        hold->active = 1;
        std::thread stream([&] { FeedPair(75); });
        g_held.acquire();
        hold->active = 0;  // only this pair is held
        ASSERT_EQ(immediate_record_pending(), 0);
        std::binary_semaphore resumed{0};
        int rc = -1;
        std::thread resume([&] {
            rc = immediate_record_restart();
            resumed.release();
        });
        bool came_back = resumed.try_acquire_for(std::chrono::seconds(30));
        g_release.release();
        stream.join();
        resume.join();
        AVEnc_CB_Remove(0, AVENC_CB_LIVEPHONE);
        EXPECT_TRUE(came_back);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(Eventually([] { return g_dvs_server.recording.load() == 1 && FeedActive(); }));

        // Whether or not the thread took that pause, one more pause and resume settle it.
        ASSERT_EQ(immediate_record_pending(), 0);
        ASSERT_TRUE(Eventually([] { return g_dvs_server.recording.load() == 0 && !FeedActive(); }));
        ASSERT_EQ(immediate_record_restart(), 0);
        ASSERT_TRUE(Eventually([] { return g_dvs_server.recording.load() == 1 && FeedActive(); }));
        for (size_t v = 100; v < 200; v++) FeedPair(v);
        Drain();
        EXPECT_EQ(g_dvs_server.recording.load(), 1);
        ASSERT_EQ(immediate_record_stop(), 0);
        WaitEnd();
    });
    ExpectPlayable(Part(0), 7.0);
}

// Parts of an earlier recording under the same prefix (a repeating task whose name could not take
// the new date records under last week's name) stay as they are: each new part, the first and the
// one after a split, takes the next free number.
TEST_F(RecordTest, APartNeverReplacesAFile) {
    root_.write("/mnt/disk_0/record/CV-test_000.mp4", "last week's first part");
    root_.write("/mnt/disk_0/record/CV-test_002.mp4", "last week's third part");
    RecordAcrossASplit(0, 100, 225);
    EXPECT_TRUE(root_.read("/mnt/disk_0/record/CV-test_000.mp4") == "last week's first part") << "replaced";
    EXPECT_TRUE(root_.read("/mnt/disk_0/record/CV-test_002.mp4") == "last week's third part") << "replaced";
    ExpectPlayable(Part(1), 4.0);
    ExpectPlayable(Part(3), 5.0);
    EXPECT_FALSE(std::filesystem::exists(Part(4)));
}

// An immediate task runs through the scheduler on the channel that the TV output shows, reports its
// own number while it runs and leaves the queue. The scheduler thread lives for the rest of its
// process, so the recording runs in a child process; the parent judges the part.
TEST_F(RecordTest, ImmediateTaskRecordsTheChannelOfTheTvOutput) {
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VEnc_CB_Reg_Local(0);
        Dvs_Record();
        RecordTask task{};
        snprintf(task.filename, sizeof task.filename, "CV-test");
        task.video_source = 0;
        int ok = add_record_task(&task, RECORD_IMMEDIATE) == 0;
        // Bounded waits: a recording that never starts or ends fails the test instead of hanging it.
        auto wait_state = [](auto done) {
            for (int i = 0; i < 30000 && !done(g_record_info.state.load()); i++) usleep(1000);
        };
        wait_state([](int state) { return state >= 1 && state <= 4; });
        int reserved = -1, no = -1;
        ok &= Kel_is_recording(&reserved, &no) == RECORD_RUNNING && reserved == 0 && no == task.no && no > 0;
        for (size_t v = 0; v < 100; v++) FeedPair(v);
        Drain();
        ok &= immediate_record_stop() == 0;
        wait_state([](int state) { return state == 0; });
        RecordTask left[RECORD_TASK_MAX];
        RecordTaskNode front;
        ok &= get_all_record_task(left, RECORD_TASK_MAX) == 0 && get_record_task(&front) == -1;
        fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectPlayable(Part(0), 4.0);
}

// The nightly reboot does not wait for a paused recording (its busy flag is clear), so it closes the
// part before the board goes down. The reboot ends the process: it runs in a child.
TEST_F(RecordTest, ARebootClosesAPausedPartFirst) {
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StartThreeSecondsOfAnImmediateRecording();
        immediate_record_pending();
        for (int i = 0; i < 30000 && g_dvs_server.recording.load() != 0; i++) usleep(1000);
        Kel_Reboot_Check();
        sleep(60);  // the board goes down a moment after the command
        _exit(1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kBoardRebootStatus);
    ExpectPlayable(Part(0), 3.0);
}

// A feed that stops delivering does not keep the recording alive past the task's end.
// A channel without a frame rate gives the part no video track, whatever frames come: the recording
// ends at once instead of reporting a recording, and holding the channel, until its end six hours on.
TEST_F(RecordTest, AChannelWithoutAFrameRateEndsTheRecording) {
    gAllChnConf.chn[0].h264.vi_framerate = 0;
    std::string out = CaptureOutput([&] {
        StartRecording(RECORD_IMMEDIATE, board_time() + 6 * 3600);
        for (size_t v = 0; v < 50 && g_record_info.state.load() != 0; v++) FeedPair(v);
        g_record_info.state.wait_for(std::chrono::seconds(60), [](int state) { return state == 0; });
    });
    EXPECT_EQ(g_record_info.state.load(), 0);
    EXPECT_NE(out.find("Set MP4 Video Params failure!!!"), std::string::npos);
    EndLeftRecording();
}

TEST_F(RecordTest, EndTimeEndsARecordingWithoutFrames) {
    time_t saved = board_time();
    CaptureOutput([&] {
        StartRecording(RECORD_IMMEDIATE, board_time() + 60);
        for (size_t v = 0; v < 50; v++) FeedPair(v);
        Drain();
        board_set_time(board_time() + 120);
        WaitEnd();
    });
    board_set_time(saved);
    ExpectPlayable(Part(0), 2.0);
}

}  // namespace
