// The recording-side commands: the record information byte for byte, the clock and zone commands on
// the board clock (never the host's), the scheduled-task commands, and the bad input each refuses
// without changing anything.
#include "net/kel_wcp_boxrec.h"

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sends the recording-side commands through the real dispatcher and checks what comes back and
// what stays behind. A test fills a fixed-size request, `Run` wraps it in a header, hands it to
// `WCP_Handle_Command` on the fixture's session and splits the answer into status and payload.
// Status 203 means the command was carried out and 204 that it was refused; after a refusal the
// tests also look at the board clock, the task queue or the files under the temporary root. Those
// are shared by the whole process, so the fixture sets them before each test and resets them
// after. Two plain tests call the time conversions directly, without a session.
constexpr time_t kThursday1630 = 1797525000;  // 2026-12-17 16:30:00 on the board's calendar

// The zone text has its sign inverted: `GMT-08:00` stored here stands for a board running at
// UTC+8, which is where the zone tests start counting from.
const char kNetWay[] = "[time]\ntime_zone = GMT-08:00\ntimezone_id = 27\nntpserver = 10.77.0.1\n";

int Control(const std::vector<std::string>& words) {
    std::string reply;
    return board_control_call(words, reply);
}

// `payload` starts after the reply header, so the `BOXREQ_` offsets apply to a set or task reply
// just as they do to a request.
struct Reply {
    uint32_t status;
    Bytes payload;
};

// All zeros, so a text put in later is terminated by the bytes around it and an untouched field
// reads as empty or 0.
Bytes Request() {
    return Bytes(BOXREQ_SIZE, 0);
}

// Writes no terminator and checks no bounds: the caller keeps the text inside the buffer. This
// also lets a test fill a field to its last byte.
void PutText(Bytes& b, int at, const std::string& text) {
    memcpy(b.data() + at, text.data(), text.size());
}

// Reads up to the first zero byte, so one must follow the text within the buffer.
std::string TextAt(const Bytes& b, int at) {
    return reinterpret_cast<const char*>(b.data() + at);
}

// A valid task unless a test changes it. Its number stays 0 until the queue assigns one, and the
// other fields are zeroed so the packed bytes are predictable.
RecordTask Task(const char* start, const char* end, const char* name = "news") {
    RecordTask t{};
    snprintf(t.start_time, sizeof t.start_time, "%s", start);
    snprintf(t.end_time, sizeof t.end_time, "%s", end);
    snprintf(t.filename, sizeof t.filename, "%s", name);
    t.disk_id = 1;
    t.video_format = 1;
    return t;
}

Bytes TaskRequest(const RecordTask& t) {
    Bytes b = Request();
    record_task_pack(&t, b.data() + BOXREQ_TASK);
    return b;
}

// Owns the temporary board tree and one logged-in session. `root_` is a member, so the tree exists
// before `SetUp` writes to it and is still there during `TearDown`.
class BoxRec : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        root_.write("/dvs/net_way.ini", kNetWay);
        CaptureOutput([] {
            // A failed ASSERT leaves only this lambda, not `SetUp`. The queue is started after the
            // settings are loaded, with the new root already in place.
            ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
            task_queue_init();
        });
        board_disk_start();
        root_.write("/proc/partitions", "major minor  #blocks  name\n\n");
        board_set_time(kThursday1630);
        session_ = WcpSession("127.0.0.2");
        snprintf(session_->login.user_name, sizeof session_->login.user_name, "admin");
        session_->login.owner_account = true;  // the first account's
    }
    void TearDown() override {
        // The clock, the queue and the loaded settings outlive the fixture, so each is reset here;
        // otherwise the next test in the process would start in December 2026 with this one's
        // tasks.
        board_set_time(time(nullptr));
        CaptureOutput([] { task_queue_init(); });
        iniparser_freedict(NET_WAY_INI);
        SessionTest::TearDown();
    }

    // Runs one command with `payload` (null: none; `length` below its size: a short one).
    Reply Run(uint32_t opcode, const Bytes* payload, size_t length = SIZE_MAX) {
        WcpHeader h{};
        memcpy(h.magic, "WCP1.0", 7);
        h.opcode = opcode;
        // Only the announced length shrinks for a short request; the buffer keeps its full size. A
        // refusal therefore has to come from the handler checking the header's length.
        h.payload_len = payload ? uint32_t(std::min(length, payload->size())) : 0;
        // The handler gets a copy, so a test can send the same request again, or compare against
        // it, whatever the handler does to its buffer.
        Bytes copy = payload ? *payload : Bytes();
        // Cleared first, so the check for 1 below proves that this very command produced a reply.
        session_->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(opcode, &h, payload ? copy.data() : nullptr, session_); });
        EXPECT_EQ(session_->reply_pending, 1);
        WcpHeader reply;
        WcpHeader_Decode(session_->reply, &reply);
        EXPECT_EQ(reply.payload_len + kWcpHeaderSize, session_->reply_len);
        return {reply.status, Bytes(session_->reply + kWcpHeaderSize, session_->reply + session_->reply_len)};
    }

    std::vector<RecordTask> Tasks() {
        std::vector<RecordTask> tasks(RECORD_TASK_MAX);
        // The vector is first sized for a full queue, then cut to the number of tasks the call
        // returned. The tasks come in start order, not number order.
        tasks.resize(size_t(get_all_record_task(tasks.data(), RECORD_TASK_MAX)));
        return tasks;
    }

    TempBoardRoot root_;
    ClientSession* session_ = nullptr;
};

constexpr uint32_t kSetTime = 0x0501003F, kSetZone = 0x0502003F, kInfo = 0x0503003F, kAddTask = 0x0504003F,
                   kDelTask = 0x0505003F, kModifyTask = 0x0506003F;

// `GMT-05:30` gives -(5 * 60 + 30) = -330. `GMT-00:30` is the telling case: its hour is 0 and
// can't carry a minus, so the sign has to be taken from the character itself.
TEST(BoxRecTimes, ZoneTextsGiveSignedMinutesByTheirSignCharacter) {
    const struct {
        const char* text;
        int minutes;
    } cases[] = {
        {"GMT-05:30", -330}, {"GMT+03:30", 210}, {"GMT-00:30", -30},  {"GMT+00:00", 0},
        {"GMT-05:45", -345}, {"GMT+12:00", 720}, {"GMT-13:00", -780},
    };
    for (const auto& c : cases) EXPECT_EQ(timezone_to_minutes(c.text), c.minutes) << c.text;
}

TEST(BoxRecTimes, OnlyTextsThatNameARealMomentConvert) {
    const struct {
        const char* text;
        time_t t;
    } cases[] = {
        {"2026:12:17:16:30", kThursday1630},
        {"2026:12:17:16:30:59", kThursday1630},
        {"2028:02:29:00:00", 1835395200},
        {"2027:02:29:00:00", -1},
        {"2026:02:30:10:00", -1},
        {"2026:13:01:10:00", -1},
        {"2026:12:17:24:00", -1},
        {"2026:12:17:16:60", -1},
        {"2026:12:00:10:00", -1},
        {"2026:12:17:16", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        // Starts at 0, so an expected -1 can only come from the call. Seconds in the text are
        // dropped: 16:30:59 gives the same moment as 16:30.
        time_t t = 0;
        CaptureOutput([&] { t = ctime_to_sec(c.text); });
        EXPECT_EQ(t, c.t) << c.text;
    }
    char text[20];
    // Output is not zero-padded, unlike the texts clients send: 02:29:00:00 comes back as
    // 2:29:0:0.
    ASSERT_EQ(sec_to_ctime(text, sizeof text, 1835395200), 0);
    EXPECT_STREQ(text, "2028:2:29:0:0");
    EXPECT_EQ(sec_to_ctime(text, 8, kThursday1630), -1);  // does not fit
}

TEST_F(BoxRec, RecordInformationHoldsClockDisksAndTasksByteForByte) {
    ASSERT_EQ(Control({"disk", "insert", "3", "--free-mb", "5000000"}), 0);  // beyond 32 bits of bytes
    ASSERT_EQ(Control({"disk", "insert", "1", "--free-mb", "700"}), 0);
    root_.write("/mnt/disk_5", "a file, not a disk");
    std::filesystem::create_directories(root_.path("/mnt/usb"));
    RecordTask tasks[] = {Task("2026:12:18:20:00", "2026:12:18:21:00", "late"),
                          Task("2026:12:18:08:00", "2026:12:18:09:00", "early"),
                          Task("2026:12:18:12:00", "2026:12:18:12:30", "noon")};
    CaptureOutput([&] {
        for (RecordTask& t : tasks) ASSERT_EQ(add_record_task(&t, RECORD_RESERVED), 0);
    });

    Reply r = Run(kInfo, nullptr);
    // The disks go before the first ASSERT, so a failing check can't leave them inserted for later
    // tests.
    Control({"disk", "remove", "1"});
    Control({"disk", "remove", "3"});
    ASSERT_EQ(r.status, 203u);
    Bytes expected(1792, 0);
    expected[0] = 13;
    PutText(expected, 1, "2026:12:17:16:30");
    PutText(expected, 21, "GMT-08:00");
    expected[41] = 27;
    PutText(expected, 42, "10.77.0.1");
    // Disk count, then 21-byte entries: number, 16 bytes of name, free megabytes as four
    // little-endian bytes. The second starts at 75 + 21 = 96, and eight fit before the task count
    // at 243. Disk 3 was inserted first but is listed second, and neither the plain file `disk_5`
    // nor the `usb` directory counts.
    expected[74] = 2;
    expected[75] = 1;
    PutText(expected, 76, "disk_1");
    put_le32(expected.data() + 92, 700);
    expected[96] = 3;
    PutText(expected, 97, "disk_3");
    put_le32(expected.data() + 113, 5000000);
    expected[243] = 3;
    // In start order, each with the number the queue gave it.
    const int order[] = {1, 2, 0};
    // Adding wrote each task's number back into `tasks`, so packing them now gives the bytes
    // expected in the reply. Slots are 86 bytes: 244, 330, 416.
    for (int slot = 0; slot < 3; slot++)
        record_task_pack(&tasks[order[slot]], expected.data() + 244 + 86 * slot);
    EXPECT_EQ(r.payload, expected);
}

TEST_F(BoxRec, RecordInformationWithoutDisksOrTasks) {
    Reply r = Run(kInfo, nullptr);
    ASSERT_EQ(r.payload.size(), 1792u);
    EXPECT_EQ(r.payload[74], 0);
    EXPECT_EQ(r.payload[243], 0);
    // Unused disk and task slots must be zero, not leftovers from an earlier reply in the
    // session's buffer.
    EXPECT_EQ(Bytes(r.payload.begin() + 75, r.payload.end()), Bytes(1792 - 75, 0));
}

TEST_F(BoxRec, SettingTheClockMovesTheBoardClockAndAnswersWithTheStoredZone) {
    Bytes request = Request();
    PutText(request, BOXREQ_TIME, "2027:02:28:23:59");
    PutText(request, BOXREQ_NTP, "kept as sent");
    time_t host_before = time(nullptr);
    Reply r = Run(kSetTime, &request);
    ASSERT_EQ(r.status, 203u);
    EXPECT_LE(board_time() - 1803859140, 5);  // 2027-02-28 23:59, give or take the test's seconds
    EXPECT_LT(std::abs(time(nullptr) - host_before), 3600);  // the host's clock stays where it was
    EXPECT_EQ(TextAt(r.payload, BOXREQ_TIME), "2027:2:28:23:59");
    EXPECT_EQ(TextAt(r.payload, BOXREQ_ZONE), "GMT-08:00");
    EXPECT_EQ(TextAt(r.payload, BOXREQ_NTP), "kept as sent");
    EXPECT_EQ(g_dvs_server.clock_set.load(), 1);
}

TEST_F(BoxRec, BadClockRequestsAreRefusedAndLeaveTheClock) {
    const struct {
        const char* text;
        size_t length;
    } cases[] = {
        {"2027:02:30:10:00", BOXREQ_SIZE},
        {"2027:13:01:10:00", BOXREQ_SIZE},
        {"2027:02:28:24:00", BOXREQ_SIZE},
        {"2027:02:28", BOXREQ_SIZE},
        {"", BOXREQ_SIZE},
        {"99999:01:01:00:00", BOXREQ_SIZE},
        {"2027:02:28:23:59", BOXREQ_SIZE - 1},
    };
    for (const auto& c : cases) {
        Bytes request = Request();
        PutText(request, BOXREQ_TIME, c.text);
        // The last case carries a valid time, so only its length, one byte short, can cause the
        // refusal.
        Reply r = Run(kSetTime, &request, c.length);
        EXPECT_EQ(r.status, 204u) << c.text;
        EXPECT_LT(std::abs(board_time() - kThursday1630), 3600) << c.text;
    }
    EXPECT_EQ(Run(kSetTime, nullptr).status, 204u);
    EXPECT_LT(std::abs(board_time() - kThursday1630), 3600);
}

Bytes ZoneRequest(const std::string& zone, uint32_t id, const std::string& server) {
    Bytes request = Request();
    put_le32(request.data() + BOXREQ_ZONE_ID, id);
    PutText(request, BOXREQ_ZONE, zone);
    PutText(request, BOXREQ_NTP, server);
    return request;
}

// The clock moves by the difference between the zones: from UTC+8 to UTC+9 turns 16:30 into 17:30.
// Going on to zero takes off nine hours, giving 08:30, which is eight hours before the start.
TEST_F(BoxRec, SettingTheZoneStoresItsInvertedTextAndThenMovesTheClock) {
    // Stored UTC+8 ("GMT-08:00"); the client's "GMT+09:00" is UTC+9: one hour ahead.
    Bytes request = ZoneRequest("GMT+09:00", 28, "pool.example-ntp.org");
    Reply r = Run(kSetZone, &request);
    ASSERT_EQ(r.status, 203u);
    EXPECT_LE(board_time() - (kThursday1630 + 3600), 5);
    EXPECT_EQ(TextAt(r.payload, BOXREQ_TIME), "2026:12:17:17:30");
    std::string file = root_.read("/dvs/net_way.ini");
    EXPECT_NE(file.find("GMT-09:00"), std::string::npos) << file;
    EXPECT_NE(file.find("pool.example-ntp.org"), std::string::npos) << file;
    EXPECT_EQ(iniparser_getstring(NET_WAY_INI, "time:timezone_id", "(missing)"), "28");

    // Back to zero, from either sign.
    request = ZoneRequest("GMT-00:00", 14, "10.77.0.1");
    ASSERT_EQ(Run(kSetZone, &request).status, 203u);
    EXPECT_LE(board_time() - (kThursday1630 - 8 * 3600), 5);
    EXPECT_EQ(iniparser_getstring(NET_WAY_INI, "time:time_zone", "(missing)"), "GMT+00:00");
}

TEST_F(BoxRec, BadZoneRequestsChangeNeitherTheFileNorTheClock) {
    const struct {
        std::string zone;
        uint32_t id;
        std::string server;
    } cases[] = {
        {"GMT+09:15", 28, "ntp"},  // no such zone
        {"GMT+14:00", 28, "ntp"},
        {"GMT+9:00", 28, "ntp"},
        {"GMT+09:00x", 28, "ntp"},
        {"UTC+09:00", 28, "ntp"},
        {"GMT*09:00", 28, "ntp"},
        {"", 28, "ntp"},
        {"GMT+09:00", 34, "ntp"},
        {"GMT+09:00", 0xFFFFFFFF, "ntp"},
        {"GMT+09:00", 28, ""},
        {"GMT+09:00", 28, "ntp server"},
        {"GMT+09:00", 28, "a;reboot"},
        {"GMT+09:00", 28, "line\nbreak"},
        {"GMT+09:00", 28, std::string(32, 'n')},  // fills the field
    };
    for (const auto& c : cases) {
        Bytes request = ZoneRequest(c.zone, c.id, c.server);
        EXPECT_EQ(Run(kSetZone, &request).status, 204u) << c.zone << " " << c.id << " " << c.server;
    }
    // Valid in every field, so the short length below, and later the absent stored zone, are the
    // only grounds for refusing it.
    Bytes good = ZoneRequest("GMT+09:00", 28, "ntp");
    EXPECT_EQ(Run(kSetZone, &good, BOXREQ_SIZE - 1).status, 204u);
    EXPECT_EQ(Run(kSetZone, nullptr).status, 204u);
    EXPECT_EQ(root_.read("/dvs/net_way.ini"), kNetWay);
    EXPECT_LT(std::abs(board_time() - kThursday1630), 3600);

    // Without a stored zone there is nothing to move the clock from.
    root_.write("/dvs/net_way.ini", "[time]\ntimezone_id = 27\nntpserver = 10.77.0.1\n");
    // The loaded settings are dropped before loading again, so the handler sees the file without a
    // `time_zone`.
    iniparser_freedict(NET_WAY_INI);
    CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0); });
    EXPECT_EQ(Run(kSetZone, &good).status, 204u);
    EXPECT_LT(std::abs(board_time() - kThursday1630), 3600);
}

// Follows two tasks through the queue. Numbers are handed out from 1, a modify keeps the number
// while the start order changes, and deleting number 200 clears the whole queue and empties
// `record.ini`.
TEST_F(BoxRec, TasksAreAddedModifiedAndDeletedWithTheirNumbers) {
    Bytes add = TaskRequest(Task("2026:12:18:20:00", "2026:12:18:21:00"));
    Reply r = Run(kAddTask, &add);
    ASSERT_EQ(r.status, 203u);
    EXPECT_EQ(get_le32(r.payload.data() + BOXREQ_TASK_ID), 1u);
    EXPECT_EQ(r.payload[BOXREQ_TASK], 1);
    RecordTask second = Task("2026:12:19:20:00", "2026:12:19:21:00", "other");
    second.video_source = 3;
    Bytes add2 = TaskRequest(second);
    EXPECT_EQ(get_le32(Run(kAddTask, &add2).payload.data() + BOXREQ_TASK_ID), 2u);
    EXPECT_NE(root_.read("/dvs/record.ini").find("other"), std::string::npos);

    RecordTask changed = Task("2026:12:20:07:00", "2026:12:20:08:00", "moved");
    changed.no = 1;
    Bytes modify = TaskRequest(changed);
    r = Run(kModifyTask, &modify);
    ASSERT_EQ(r.status, 203u);
    EXPECT_EQ(get_le32(r.payload.data() + BOXREQ_TASK_ID), 1u);
    std::vector<RecordTask> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_STREQ(tasks[1].filename, "moved");  // now after task 2 in start order

    Bytes del = Request();
    put_le32(del.data() + BOXREQ_TASK_ID, 7);
    EXPECT_EQ(Run(kDelTask, &del).status, 204u);
    put_le32(del.data() + BOXREQ_TASK_ID, 256 + 2);  // not task 2 by its low byte
    EXPECT_EQ(Run(kDelTask, &del).status, 204u);
    put_le32(del.data() + BOXREQ_TASK_ID, 2);
    EXPECT_EQ(Run(kDelTask, &del).status, 203u);
    EXPECT_EQ(Tasks().size(), 1u);
    put_le32(del.data() + BOXREQ_TASK_ID, 200);
    EXPECT_EQ(Run(kDelTask, &del).status, 203u);
    EXPECT_TRUE(Tasks().empty());
    EXPECT_EQ(root_.read("/dvs/record.ini"), "");
}

TEST_F(BoxRec, BadTasksAreRefusedAndChangeNothing) {
    RecordTask kept = Task("2026:12:18:20:00", "2026:12:18:21:00", "kept");
    CaptureOutput([&] { ASSERT_EQ(add_record_task(&kept, RECORD_RESERVED), 0); });
    std::string file = root_.read("/dvs/record.ini");
    // Each case breaks one thing in an otherwise valid task, so a refusal points at that change.
    auto with = [](auto change) {
        RecordTask t = Task("2026:12:19:20:00", "2026:12:19:21:00", "bad");
        t.no = 1;  // for the modify: the task that is there
        change(t);
        return t;
    };
    const struct {
        const char* why;
        RecordTask task;
    } cases[] = {
        {"end at start", with([](RecordTask& t) { strcpy(t.end_time, t.start_time); })},
        {"end before start", with([](RecordTask& t) { strcpy(t.end_time, "2026:12:19:19:00"); })},
        {"no such day", with([](RecordTask& t) { strcpy(t.start_time, "2026:02:30:20:00"); })},
        {"no such month", with([](RecordTask& t) { strcpy(t.end_time, "2026:13:19:21:00"); })},
        {"disk 10", with([](RecordTask& t) { t.disk_id = 10; })},
        {"source 1", with([](RecordTask& t) { t.video_source = 1; })},
        {"source 2", with([](RecordTask& t) { t.video_source = 2; })},
        {"path in the name", with([](RecordTask& t) { strcpy(t.filename, "../../dvs/x"); })},
        {"line break in the name", with([](RecordTask& t) { strcpy(t.filename, "a\nno=9"); })},
        {"overlap", with([](RecordTask& t) {
             // Starts halfway through the kept task, which runs from 20:00 to 21:00.
             strcpy(t.start_time, "2026:12:18:20:30");
             t.no = 9;
         })},
    };
    for (const auto& c : cases) {
        Bytes request = TaskRequest(c.task);
        EXPECT_EQ(Run(kAddTask, &request).status, 204u) << c.why;
        // The overlap case goes to add alone: with number 9 it names no queued task, so a refused
        // modify would prove nothing about overlapping.
        if (strcmp(c.why, "overlap") != 0) {
            EXPECT_EQ(Run(kModifyTask, &request).status, 204u) << c.why;
        }
    }
    Bytes good = TaskRequest(with([](RecordTask&) {}));
    for (uint32_t opcode : {kAddTask, kModifyTask, kDelTask}) {
        EXPECT_EQ(Run(opcode, &good, BOXREQ_SIZE - 1).status, 204u);
        EXPECT_EQ(Run(opcode, nullptr).status, 204u);
    }
    std::vector<RecordTask> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_STREQ(tasks[0].filename, "kept");
    // Comparing the whole file also catches a refused task that was written out without showing up
    // in the queue.
    EXPECT_EQ(root_.read("/dvs/record.ini"), file);
}

}  // namespace
