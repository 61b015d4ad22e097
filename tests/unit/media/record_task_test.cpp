/*
 * Exercises the record task queue through its calls and compares the outcome with the exact text
 * of /dvs/record.ini, the printed lines and the tasks read back. make_task builds the input and
 * section spells out the expected file text by hand, so the expectation does not come from the
 * code under test. The RecordQueue fixture gives a test a temporary board root, a fresh queue and
 * a clock set to Monday noon, because which tasks are over depends on that clock. Queue and clock
 * outlive a test, so TearDown resets both.
 */
#include "media/record_task.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "board/board.h"
#include "test_support.h"

namespace {
// Monday 2024-01-01 12:00 on the board clock.
constexpr time_t kMonday1200 = 1704110400;

RecordTask make_task(const char* start, const char* end, const char* name = "AV-240101-2000",
                     uint8_t mark = 0) {
    // Zeroing the task first matters: std::string::copy writes no NUL, so the terminator is the
    // zero left behind the copied text. The "- 1" keeps that last byte free, and a longer text is
    // cut without notice. Fields not passed in, such as channel and dayorweek, stay 0.
    RecordTask t{};
    std::string(start).copy(t.start_time, sizeof t.start_time - 1);
    std::string(end).copy(t.end_time, sizeof t.end_time - 1);
    std::string(name).copy(t.filename, sizeof t.filename - 1);
    t.mark = mark;
    return t;
}

// Takes a copy of the queue in its own order, which the tests rely on when they index the result.
// An immediate recording is not among the tasks returned, as the tests that add one check.
std::vector<RecordTask> reserved_tasks() {
    RecordTask tasks[RECORD_TASK_MAX];
    int n = get_all_record_task(tasks, RECORD_TASK_MAX);
    return std::vector<RecordTask>(tasks, tasks + n);
}

// Gives just the start texts in queue order, so that one comparison checks the sorting as well as
// which tasks are present.
std::vector<std::string> starts() {
    std::vector<std::string> out;
    for (const RecordTask& t : reserved_tasks()) out.push_back(t.start_time);
    return out;
}

// One section of the task file, written out from the key list of the file format.
std::string section(int index, int no, const char* start, const char* end, int disk, const char* name,
                    int format, int source, const char* channel, const char* freq, int mark, int cover,
                    int repeat) {
    char buf[1024];
    // Keys are padded to 20 characters before the equals sign, and file() is compared with this
    // text byte by byte, so a change of padding or key order in the writer has to be repeated
    // here. Channel and frequency are passed as text, which lets a test state "-1" for a frequency
    // whose bits are all set.
    snprintf(buf, sizeof buf,
             "[task_%d]\n"
             "no                  =%d\n"
             "start_time          =%s\n"
             "end_time            =%s\n"
             "disk_id             =%d\n"
             "filename            =%s\n"
             "video_format        =%d\n"
             "video_source        =%d\n"
             "channel             =%s\n"
             "tv_freq             =%s\n"
             "mark                =%d\n"
             "is_cover            =%d\n"
             "dayorweek           =%d\n",
             index, no, start, end, disk, name, format, source, channel, freq, mark, cover, repeat);
    return buf;
}

class RecordQueue : public ::testing::Test {
  protected:
    // Built before SetUp runs and destroyed after TearDown, so both calls of task_queue_init still
    // find the temporary root in place.
    TempBoardRoot root;
    void SetUp() override {
        board_set_time(kMonday1200);
        CaptureOutput([] { task_queue_init(); });
        // Adding an immediate recording sets this flag to 1. It is cleared here so that a test
        // which expects 1 sees the effect of its own call.
        record_flag = 0;
    }
    void TearDown() override {
        CaptureOutput([] { task_queue_init(); });
        board_set_time(time(nullptr));
    }
    // Works on its own copy of the task, so the caller's task keeps no number. The number that
    // add_record_task writes into the copy is returned, and -1 stands for a refusal. A caller that
    // needs the rewritten times, as for an immediate recording, has to call add_record_task
    // itself.
    int add(RecordTask t, int kind = RECORD_RESERVED, std::string* out = nullptr) {
        int rc = 0;
        std::string printed = CaptureOutput([&] { rc = add_record_task(&t, kind); });
        if (out) *out = printed;
        return rc == 0 ? t.no : -1;
    }
    int add(const char* start, const char* end, const char* name = "AV-240101-2000", uint8_t mark = 0) {
        return add(make_task(start, end, name, mark));
    }
    std::string file() const { return root.read("/dvs/record.ini"); }
    // Counts opening brackets, which equals the number of sections as long as no stored value
    // contains one; the names used in these tests do not.
    long sections() const {
        std::string text = file();
        return std::count(text.begin(), text.end(), '[');
    }
};
}  // namespace

TEST(RecordTaskPacked, LayoutFollowsTheTable) {
    RecordTask t = make_task("2024:01:01:20:00", "2024:01:01:21:00", "AV-240101-2000", 0x28);
    t.no = 7;
    t.disk_id = 2;
    t.video_format = 4;
    t.video_source = 3;
    t.channel = 0x1234;
    t.tv_freq = 0x89ABCDEF;
    t.is_cover = 1;
    t.dayorweek = 2;
    // The widths add up to 1 + 20 + 20 + 1 + 33 + 1 + 1 + 2 + 4 + 1 + 1 + 1 = 86 bytes. Texts are
    // filled up with NULs, and numbers have their low byte first: 0x1234 becomes 34 12. The pieces
    // are joined with + because in a single literal "\x02" followed by "AV" would be read as the
    // one escape \x2A.
    const std::string expected = std::string("\x07", 1) + "2024:01:01:20:00" + std::string(4, '\0') +
                                 "2024:01:01:21:00" + std::string(4, '\0') + "\x02" + "AV-240101-2000" +
                                 std::string(19, '\0') + "\x04\x03" + "\x34\x12" + "\xEF\xCD\xAB\x89" +
                                 "\x28\x01\x02";
    ASSERT_EQ(expected.size(), 86u);
    uint8_t packed[RECORD_TASK_SIZE];
    record_task_pack(&t, packed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packed), sizeof packed), expected);

    RecordTask back{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(expected.data());
    ASSERT_EQ(record_task_unpack(bytes, expected.size(), &back), 0);
    // Compares the whole struct rather than its strings, so the bytes behind the end of a text
    // must come back as zeros too.
    EXPECT_EQ(memcmp(&back, &t, sizeof t), 0);
    // One byte short, 85 instead of 86, has to be refused instead of being read as a partial task.
    EXPECT_EQ(record_task_unpack(bytes, expected.size() - 1, &back), -1);
}

TEST(RecordTaskTimes, TextsReadAndWrittenAsBoardLocalTime) {
    const struct {
        const char* text;
        time_t expected;
    } cases[] = {
        {"2024:01:01:12:00", kMonday1200},
        {"2024:1:1:12:0", kMonday1200},
        {"2024-01-01 12.00", kMonday1200},  // any one separator
        {"2024:01:01:12:00:59", kMonday1200},
        {"2024::01:01:12", -1},
        {"2024:01:01:12", -1},
        {"forever", -1},
        {"", -1},
        {nullptr, -1},
    };
    // Five fields are required and a sixth, the seconds, does not change the result: 12:00:59
    // gives the same value as 12:00. A doubled separator is an error, not an empty field. The
    // fallback to "null" is needed because streaming a null char pointer is undefined.
    for (const auto& c : cases) EXPECT_EQ(time_atoi(c.text), c.expected) << (c.text ? c.text : "null");
    char text[RECORD_TIME_SIZE];
    // Six hours and five minutes after noon is 18:05, written as "18:5": this function does not
    // pad with zeros. Texts from the queue can therefore be padded or not, and time_atoi has to
    // read both.
    time_itoa(kMonday1200 + 6 * 3600 + 5 * 60, text);
    EXPECT_STREQ(text, "2024:1:1:18:5");
}

TEST_F(RecordQueue, FileHoldsOneSectionOfTwelveKeysPerReservedTaskInStartOrder) {
    RecordTask later = make_task("2024:01:02:20:00", "2024:01:02:21:00", "CAM-240102-2000");
    later.disk_id = 1;
    later.video_format = 4;
    later.video_source = 3;
    later.channel = 65535;
    later.tv_freq = 0xFFFFFFFF;  // written as a signed number
    later.mark = 0x20;
    later.is_cover = 1;
    later.dayorweek = 3;
    // The later task is added first and gets number 1, the sooner one number 2. The file below
    // then starts with number 2, which shows that the section index follows the start time while
    // the number follows the order of adding.
    ASSERT_EQ(add(later), 1);
    RecordTask sooner = make_task("2024:01:01:20:00", "2024:01:01:21:00");
    sooner.channel = 12;
    sooner.tv_freq = 7700;
    sooner.dayorweek = 1;
    ASSERT_EQ(add(sooner), 2);
    EXPECT_EQ(file(), section(0, 2, "2024:01:01:20:00", "2024:01:01:21:00", 0, "AV-240101-2000", 0, 0, "12",
                              "7700", 0, 0, 1) +
                          section(1, 1, "2024:01:02:20:00", "2024:01:02:21:00", 1, "CAM-240102-2000", 4, 3,
                                  "65535", "-1", 32, 1, 3));
    // The immediate recording is kept in memory only.
    ASSERT_GT(add(make_task("", "", "AV-240101-120000"), RECORD_IMMEDIATE), 0);
    EXPECT_EQ(get_max_taskid(), 3);
    // Forces a write while the immediate recording is queued. The highest number is now 3, yet the
    // file still has two sections, so the writer has to skip that kind.
    CaptureOutput([] { ASSERT_EQ(dump_record_task(), 0); });
    EXPECT_EQ(sections(), 2);

    EXPECT_EQ(del_all_record_task(), 0);
    EXPECT_EQ(file(), "");
    EXPECT_TRUE(reserved_tasks().empty());
}

TEST_F(RecordQueue, ReservedTasksMayNotOverlapTheirNeighbours) {
    const struct {
        const char* start;
        const char* end;
        bool accepted;
    } steps[] = {
        {"2024:01:01:20:00", "2024:01:01:21:00", true},
        {"2024:01:01:21:00", "2024:01:01:22:00", true},   // starts when the last one ends
        {"2024:01:01:19:00", "2024:01:01:20:00", false},  // ends when the first one begins
        {"2024:01:01:19:00", "2024:01:01:19:59", true},
        {"2024:01:01:20:30", "2024:01:01:20:40", false},  // inside another
        {"2024:01:01:18:00", "2024:01:01:23:00", false},  // around all
        {"2024:01:01:23:30", "2024:01:01:23:45", true},
        {"2024:01:01:22:00", "2024:01:01:23:00", false},  // between two, starting when the one before ends
        {"2024:01:01:22:01", "2024:01:01:23:29", true},
    };
    // The steps build on each other: an accepted task stays queued and is a neighbour for the
    // later ones. Reordering the table changes the expected results. For example, 21:00 to 22:00
    // may touch the task before it because nothing follows it yet, while 22:00 to 23:00 is refused
    // between two tasks and 22:01 to 23:29 fits.
    for (const auto& s : steps) {
        std::string out;
        int no = add(make_task(s.start, s.end), RECORD_RESERVED, &out);
        EXPECT_EQ(no > 0, s.accepted) << s.start << " " << out;
        if (!s.accepted) {
            // Source line numbers are matched as any digits, so that edits to the queue's code do
            // not break the test. The rest of the output must match in full, with no further line
            // printed.
            EXPECT_TRUE(std::regex_match(
                out, std::regex("src/app/record:\\d+:task_queue_add: record time conflict\n")))
                << out;
        }
    }
    EXPECT_EQ(starts(), (std::vector<std::string>{"2024:01:01:19:00", "2024:01:01:20:00", "2024:01:01:21:00",
                                                  "2024:01:01:22:01", "2024:01:01:23:30"}));
    EXPECT_EQ(sections(), 5);
}

TEST_F(RecordQueue, ANineteenthTaskIsRefused) {
    for (int i = 0; i < RECORD_TASK_MAX; i++) {
        char start[32], end[32];
        // One evening hour on successive days from 2 January, so no two tasks collide. The extra
        // task on 1 February is free of conflicts as well, which leaves the full queue as the
        // reason for its refusal.
        snprintf(start, sizeof start, "2024:01:%02d:20:00", i + 2);
        snprintf(end, sizeof end, "2024:01:%02d:21:00", i + 2);
        ASSERT_EQ(add(start, end), i + 1);
    }
    std::string out;
    EXPECT_EQ(add(make_task("2024:02:01:20:00", "2024:02:01:21:00"), RECORD_RESERVED, &out), -1);
    EXPECT_TRUE(std::regex_match(out, std::regex("src/app/record:\\d+:task_queue_add: Task is null\n")))
        << out;
    EXPECT_EQ(reserved_tasks().size(), size_t(RECORD_TASK_MAX));
}

TEST_F(RecordQueue, ModifyKeepsTheNumberResortsAndRefusesOverlaps) {
    ASSERT_EQ(add("2024:01:02:20:00", "2024:01:02:21:00"), 1);
    ASSERT_EQ(add("2024:01:03:20:00", "2024:01:03:21:00"), 2);
    ASSERT_EQ(add("2024:01:04:20:00", "2024:01:04:21:00"), 3);
    // Taken before the refused changes so that the comparison after the loop shows that none of
    // them altered the file, not even in part.
    const std::string saved = file();

    const struct {
        int no;
        const char* start;
        const char* end;
        const char* message;  // empty when accepted
    } refused[] = {
        {1, "2024:01:04:20:30", "2024:01:04:22:00", "record time conflict"},  // onto the last task
        {1, "2024:01:03:19:00", "2024:01:03:20:00", "record time conflict"},
        {9, "2024:01:09:20:00", "2024:01:09:21:00", "cannt find task id"},
    };
    for (const auto& r : refused) {
        RecordTask t = make_task(r.start, r.end);
        t.no = uint8_t(r.no);
        std::string out = CaptureOutput([&] { EXPECT_EQ(modify_record_task(&t), -1); });
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
    EXPECT_EQ(file(), saved);

    // Moved past the last one, and then over its own old times.
    RecordTask t = make_task("2024:01:05:20:00", "2024:01:05:21:00", "CAM-240105-2000");
    t.no = 1;
    t.channel = 9;
    // A change replaces the whole task and not just its times. The channel 9 set here is gone
    // after the next change, whose task has channel 0.
    EXPECT_EQ(modify_record_task(&t), 0);
    t = make_task("2024:01:05:20:30", "2024:01:05:21:30", "CAM-240105-2030");
    t.no = 1;
    // 20:30 to 21:30 overlaps the task's own stored 20:00 to 21:00. The conflict check must leave
    // out the task being changed, or a recording could not be shifted by half an hour.
    EXPECT_EQ(modify_record_task(&t), 0);
    std::vector<RecordTask> tasks = reserved_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // Task 1 started as the first of the three and is now last, so the queue is sorted again after
    // a change while the number stays with the task.
    EXPECT_EQ(tasks[2].no, 1);
    EXPECT_STREQ(tasks[2].start_time, "2024:01:05:20:30");
    EXPECT_STREQ(tasks[2].filename, "CAM-240105-2030");
    EXPECT_EQ(tasks[2].channel, 0);
    EXPECT_NE(file().find("[task_2]\nno                  =1\nstart_time          =2024:01:05:20:30\n"),
              std::string::npos);
}

TEST_F(RecordQueue, NumbersFollowTheLargestAndAreNeverTwiceInUse) {
    ASSERT_EQ(add("2024:01:02:20:00", "2024:01:02:21:00"), 1);
    ASSERT_EQ(add("2024:01:03:20:00", "2024:01:03:21:00"), 2);
    ASSERT_EQ(add("2024:01:04:20:00", "2024:01:04:21:00"), 3);
    ASSERT_EQ(del_record_task(3), 0);
    // With 3 deleted the largest number in use is 2, so 3 is given again. Numbers are unique among
    // queued tasks, not over the life of the queue.
    ASSERT_EQ(add("2024:01:04:20:00", "2024:01:04:21:00"), 3);
    std::string out = CaptureOutput([] { EXPECT_EQ(del_record_task(42), -1); });
    EXPECT_NE(out.find("cann't find task id"), std::string::npos);

    // Push the largest number up to 255, keeping tasks 1 and 2; the next numbers wrap past 0 to free ones.
    for (int last = 3; last < 255; last++) {
        // Odd and even rounds use different days because the new task is added while the previous
        // one is still queued; on one day they would conflict. Adding before deleting also keeps
        // the largest number in the queue, so that the next is last + 1.
        RecordTask t = make_task(last % 2 ? "2024:02:01:20:00" : "2024:02:02:20:00",
                                 last % 2 ? "2024:02:01:21:00" : "2024:02:02:21:00");
        ASSERT_EQ(task_queue_add(&t, RECORD_RESERVED), 0);
        ASSERT_EQ(t.no, last + 1);
        ASSERT_EQ(task_queue_del(last), 0);
    }
    // The largest number is 255 here, and one more wraps to 0 in a byte. 0 is not given out, 1 and
    // 2 are taken, so the result is 3. The next call starts from 255 again and finds 4.
    EXPECT_EQ(add("2024:03:01:20:00", "2024:03:01:21:00"), 3);
    EXPECT_EQ(add("2024:03:02:20:00", "2024:03:02:21:00"), 4);
    std::set<int> numbers;
    for (const RecordTask& t : reserved_tasks()) numbers.insert(t.no);
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 255}));
}

TEST_F(RecordQueue, TheNumberOfTheSchedulersCopyIsNotGivenAgainUntilItIsHandedBack) {
    ASSERT_EQ(add("2024:01:01:20:00", "2024:01:01:21:00"), 1);
    ASSERT_EQ(add("2024:01:02:20:00", "2024:01:02:21:00"), 2);
    ASSERT_EQ(add("2024:01:03:20:00", "2024:01:03:21:00"), 3);
    RecordTaskNode front{};
    ASSERT_EQ(get_record_task(&front), 0);
    EXPECT_EQ(front.task.no, 1);
    EXPECT_EQ(front.kind, RECORD_RESERVED);
    EXPECT_EQ(front.start, time_atoi("2024:01:01:20:00"));
    // The copy must not carry a pointer into the queue, since the tasks there can be deleted while
    // the scheduler still holds the copy.
    EXPECT_EQ(front.next, nullptr);

    // Task 3 is recorded (the scheduler's copy) while the viewer deletes it and adds another.
    ASSERT_EQ(del_record_task(1), 0);
    ASSERT_EQ(del_record_task(2), 0);
    // This fetch takes the place of the earlier one of task 1. From here 3 is the number held
    // back, and 1 may be given out again, as the next add shows.
    ASSERT_EQ(get_record_task(&front), 0);
    ASSERT_EQ(front.task.no, 3);
    ASSERT_EQ(del_record_task(3), 0);
    ASSERT_EQ(add("2024:01:04:20:00", "2024:01:04:21:00"), 1);
    ASSERT_EQ(add("2024:01:05:20:00", "2024:01:05:21:00"), 2);
    // The queue holds 1 and 2, so 3 would be next, but the scheduler's copy still bears it and 4
    // is given. Were 3 reused, the end of the old recording would delete or move the viewer's new
    // task.
    ASSERT_EQ(add("2024:01:06:20:00", "2024:01:06:21:00"), 4);
    // The end of the recording touches none of them.
    std::string out = CaptureOutput([&] { EXPECT_EQ(update_record_task(&front.task), -1); });
    EXPECT_NE(out.find("cann't find task id"), std::string::npos);
    EXPECT_EQ(reserved_tasks().size(), 3u);
    ASSERT_EQ(del_record_task(4), 0);
    EXPECT_EQ(add("2024:01:07:20:00", "2024:01:07:21:00"), 3);
}

TEST_F(RecordQueue, BadTasksAreRefusedAndChangeNothing) {
    ASSERT_EQ(add("2024:01:02:20:00", "2024:01:02:21:00"), 1);
    const std::string saved = file();
    const std::string long_name(RECORD_NAME_SIZE, 'A');
    struct {
        const char* why;
        RecordTask task;
        int kind;
    } cases[] = {
        {"slash", make_task("2024:01:03:20:00", "2024:01:03:21:00", "../../etc/x"), 1},
        {"slash alone", make_task("2024:01:03:20:00", "2024:01:03:21:00", "AV/240103"), 1},
        {"dot dot", make_task("2024:01:03:20:00", "2024:01:03:21:00", "AV..x"), 1},
        {"line break", make_task("2024:01:03:20:00", "2024:01:03:21:00", "AV\nmark=1"), 1},
        {"blank", make_task("2024:01:03:20:00", "2024:01:03:21:00", "AV 1"), 1},
        {"not ascii", make_task("2024:01:03:20:00", "2024:01:03:21:00", "AV-\xc3\xa9"), 1},
        {"time with line break", make_task("2024:01:03:20:00\n", "2024:01:03:21:00"), 1},
        {"kind", make_task("2024:01:03:20:00", "2024:01:03:21:00"), 2},
        {"unterminated name", make_task("2024:01:03:20:00", "2024:01:03:21:00"), 1},
        {"unterminated time", make_task("2024:01:03:20:00", "2024:01:03:21:00"), 1},
        {"start not a time", make_task("tonight", "2024:01:03:21:00"), 1},
        {"start without its minute", make_task("2024:01:03:20", "2024:01:03:21:00"), 1},
        {"start empty", make_task("", "2024:01:03:21:00"), 1},
        {"start without a minute after its separator", make_task("2024:01:03:20:", "2024:01:03:21:00"), 1},
        {"repeating, start not a time", make_task("20:00", "2024:01:03:21:00", "AV-240103-2000", 0x7F), 1},
        {"end not a time", make_task("2024:01:03:20:00", "later"), 1},
    };
    // Rows 8 and 9 are the two "unterminated" cases. They are filled here over the full array,
    // without a NUL, which make_task cannot produce. The indexes are tied to the table, so a row
    // inserted above them has to be counted in.
    memcpy(cases[8].task.filename, long_name.data(), RECORD_NAME_SIZE);
    memset(cases[9].task.end_time, '1', RECORD_TIME_SIZE);
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(add(c.task, c.kind, &out), -1) << c.why;
        EXPECT_NE(out.find("Task has a bad kind, time or file name"), std::string::npos) << c.why << out;
        // modify_record_task takes no kind, so a row whose fault is the kind alone cannot be tried
        // on it.
        if (c.kind != RECORD_RESERVED) continue;
        RecordTask change = c.task;
        // Number 1 exists and the terminated times of these rows do not touch it, so neither a
        // missing number nor a conflict can be the cause of the refusal. The check for the message
        // confirms this.
        change.no = 1;
        out = CaptureOutput([&] { EXPECT_EQ(modify_record_task(&change), -1) << c.why; });
        EXPECT_NE(out.find("Task has a bad kind, time or file name"), std::string::npos) << c.why << out;
    }
    EXPECT_EQ(file(), saved);
    EXPECT_EQ(reserved_tasks().size(), 1u);
    // What the box and the schedule pages name their recordings is taken, and the stored texts end
    // at their NUL (nothing after it is kept or sent on).
    RecordTask good = make_task("2024:01:03:20:00", "2024:01:03:21:00", "CAM_2.x-240103-2000");
    // Plants a byte behind the end of the text, with a NUL in front of it. Stored unchanged, it
    // would travel along with the fixed-width field; the check below wants it cleared.
    good.start_time[RECORD_TIME_SIZE - 1] = 'Z';
    good.start_time[RECORD_TIME_SIZE - 2] = '\0';
    EXPECT_EQ(add(good), 2);
    EXPECT_EQ(reserved_tasks()[1].start_time[RECORD_TIME_SIZE - 1], '\0');
}

TEST_F(RecordQueue, RollOverMovesToTheNextWeekdayOfTheMask) {
    const struct {
        const char* name;
        uint8_t mark;
        const char* start;
        const char* end;
        int rc;
        const char* new_start;
        const char* new_end;
        const char* new_name;
        const char* printed;
    } cases[] = {
        {"AV-240101-2000", 0x20 | 0x08, "2024:01:01:20:00", "2024:01:01:21:30", 0, "2024:01:03:20:00",
         "2024:01:03:21:30", "AV-240103-2000", "new file name: AV-240103-2000\n"},
        {"AV-240101-2000", 0x20, "2024:1:1:20:0", "2024:1:1:21:0", 0, "2024:01:08:20:00", "2024:01:08:21:00",
         "AV-240108-2000", "new file name: AV-240108-2000\n"},
        {"x-y-z-w", 0x40, "2024:01:01:20:00", "2024:01:01:21:00", 0, "2024:01:07:20:00", "2024:01:07:21:00",
         "x-240107-z-w", "new file name: x-240107-z-w\n"},
        {"AV-241231-2330", 0x7F, "2024:12:31:23:30", "2025:01:01:00:30", 0, "2025:01:01:23:30",
         "2025:01:02:00:30", "AV-250101-2330", "new file name: AV-250101-2330\n"},
        {"AV--end", 0x01, "2024:01:01:20:00", "2024:01:01:21:00", 0, "2024:01:06:20:00", "2024:01:06:21:00",
         "AV-240106-end", "new file name: AV-240106-end\n"},
        // No weekday in the mask: nothing moves.
        {"AV-240101-2000", 0x80, "2024:01:01:20:00", "2024:01:01:21:00", 0, "2024:01:01:20:00",
         "2024:01:01:21:00", "AV-240101-2000", ""},
        {"AV-240101-2000", 0x00, "2024:01:01:20:00", "2024:01:01:21:00", 0, "2024:01:01:20:00",
         "2024:01:01:21:00", "AV-240101-2000", ""},
        // The name cannot take the date; the times move all the same.
        {"AV-1", 0x20, "2024:01:01:20:00", "2024:01:01:21:00", -1, "2024:01:08:20:00", "2024:01:08:21:00",
         "AV-1", "filename AV-1 format error\n"},
        {"ABCDEFGHIJKLMNOPQRST-12-ZZ", 0x20, "2024:01:01:20:00", "2024:01:01:21:00", -1, "2024:01:08:20:00",
         "2024:01:08:21:00", "ABCDEFGHIJKLMNOPQRST-12-ZZ",
         "the filename:ABCDEFGHIJKLMNOPQRST-12-ZZ is too long!\n"},
        {"", 0x20, "2024:01:01:20:00", "2024:01:01:21:00", -1, "2024:01:08:20:00", "2024:01:08:21:00", "",
         ""},
        {"AV-240101-2000", 0x20, "soon", "later", -1, "soon", "later", "AV-240101-2000", ""},
    };
    // Bit 6 of the mask is Sunday, and the bits go down to bit 0 for Saturday. The search begins
    // the day after the start: from Monday 1 January, 0x28 gives Wednesday the 3rd, and 0x20 alone
    // gives Monday the 8th. The end moves by the same days, even over New Year. In the name, the
    // part between the first two dashes becomes the date as yymmdd, also when it was empty. A
    // result of -1 does not mean that nothing changed: with a name that cannot take the date, the
    // times have moved already.
    for (const auto& c : cases) {
        RecordTask t = make_task(c.start, c.end, c.name, c.mark);
        int rc = 0;
        std::string out = CaptureOutput([&] { rc = update_cycle_record(&t); });
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_STREQ(t.start_time, c.new_start) << c.name;
        EXPECT_STREQ(t.end_time, c.new_end) << c.name;
        EXPECT_STREQ(t.filename, c.new_name) << c.name;
        EXPECT_EQ(out, c.printed) << c.name;
    }
}

TEST_F(RecordQueue, TheEndOfARecordingDeletesOrMovesTheTaskAndRewritesTheFile) {
    ASSERT_EQ(add("2024:01:01:12:00", "2024:01:01:12:30", "AV-240101-1200", 0x80), 1);  // no weekday: once
    ASSERT_EQ(add("2024:01:01:13:00", "2024:01:01:14:00", "AV-240101-1300", 0x7F), 2);  // daily
    ASSERT_EQ(add("2024:01:02:13:00", "2024:01:02:14:00", "AV-240102-1300"), 3);        // once, tomorrow
    ASSERT_EQ(add("2024:01:03:15:00", "2024:01:03:16:00", "AV-240103-1500"), 4);        // once

    // 13:00, half an hour after task 1 ended. Bit 7 of its mask stands for no weekday, so it
    // counts as a one-time task and is removed rather than moved.
    board_set_time(kMonday1200 + 3600);
    RecordTaskNode front{};
    ASSERT_EQ(get_record_task(&front), 0);
    CaptureOutput([&] { EXPECT_EQ(update_record_task(&front.task), 0); });
    EXPECT_EQ(starts(),
              (std::vector<std::string>{"2024:01:01:13:00", "2024:01:02:13:00", "2024:01:03:15:00"}));

    // The daily task's next day is taken by task 3, so it goes on to the day after.
    board_set_time(kMonday1200 + 2 * 3600);
    ASSERT_EQ(get_record_task(&front), 0);
    ASSERT_EQ(front.task.no, 2);
    // The move to 2 January, 13:00 to 14:00, meets task 3 and prints the conflict line. The next
    // try, 3 January, ends at 14:00, before task 4 begins at 15:00. The call returns 0 in spite of
    // the printed conflict, so that line alone is no sign of failure.
    std::string out = CaptureOutput([&] { EXPECT_EQ(update_record_task(&front.task), 0); });
    EXPECT_NE(out.find("record time conflict"), std::string::npos);
    EXPECT_NE(out.find("new file name: AV-240103-1300\n"), std::string::npos);
    std::vector<RecordTask> tasks = reserved_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[1].no, 2);
    EXPECT_STREQ(tasks[1].start_time, "2024:01:03:13:00");
    EXPECT_STREQ(tasks[1].end_time, "2024:01:03:14:00");
    EXPECT_STREQ(tasks[1].filename, "AV-240103-1300");
    EXPECT_NE(file().find("[task_1]\nno                  =2\nstart_time          =2024:01:03:13:00\n"
                          "end_time            =2024:01:03:14:00\ndisk_id             =0\n"
                          "filename            =AV-240103-1300\n"),
              std::string::npos)
        << file();
    EXPECT_EQ(update_record_task(nullptr), -1);
}

TEST_F(RecordQueue, LoadReadsLinesByPositionRenumbersAndDropsWhatIsOver) {
    // In the first section the value 9 is taken as the number and the second line as the start,
    // whatever their keys say. The daily task's occurrence of 1 January, 11:00 to 12:00, ends
    // exactly at the clock's noon and counts as over, so it moves to 2 January.
    root.write("/dvs/record.ini",
               // Still to come; read by position although its keys are in another order.
               "[task_0]\n"
               "start_time          =9\n"
               "no                  =2024:01:02:20:00\n"
               "end_time            =2024:01:02:21:00\n"
               "disk_id             =1\n"
               "filename            =AV-240102-2000\n"
               "video_format        =2\n"
               "video_source        =3\n"
               "channel             =17\n"
               "tv_freq             =-1\n"
               "mark                =0\n"
               "is_cover            =0\n"
               "dayorweek           =1\n" +
                   // One-time, over: dropped.
                   section(1, 4, "2023:12:31:20:00", "2023:12:31:21:00", 0, "AV-231231-2000", 1, 0, "1", "0",
                           0, 0, 1) +
                   // Daily since last Wednesday: moved on to its first occurrence that is not over.
                   section(2, 7, "2023:12:27:11:00", "2023:12:27:12:00", 0, "AV-231227-1100", 1, 0, "1", "0",
                           127, 0, 2) +
                   // Running now, ending more than 180 s from now: kept.
                   section(3, 5, "2024:01:01:11:30", "2024:01:01:12:30", 0, "AV-240101-1130", 1, 0, "1", "0",
                           0, 0, 1) +
                   // A section cut short at the end of the file is not added.
                   "[task_4]\nno                  =8\nstart_time          =2024:01:05:20:00\n");
    std::string out = CaptureOutput([] { EXPECT_EQ(load_record_task(), 0); });
    // The daily task is moved over several days, but the new name is printed once, for the day it
    // ends up on.
    EXPECT_EQ(out, "new file name: AV-240102-1100\n");
    // The numbers 9, 7 and 5 of the file are not kept. The daily task gets 3 although its section
    // comes before that of the running one, which gets 2: a task that has to be moved is numbered
    // after those taken as they are.
    EXPECT_EQ(file(), section(0, 2, "2024:01:01:11:30", "2024:01:01:12:30", 0, "AV-240101-1130", 1, 0, "1",
                              "0", 0, 0, 1) +
                          section(1, 3, "2024:01:02:11:00", "2024:01:02:12:00", 0, "AV-240102-1100", 1, 0,
                                  "1", "0", 127, 0, 2) +
                          section(2, 1, "2024:01:02:20:00", "2024:01:02:21:00", 1, "AV-240102-2000", 2, 3,
                                  "17", "-1", 0, 0, 1));

    // Read again after a restart: the same tasks, numbered in file order.
    CaptureOutput([] { EXPECT_EQ(load_record_task(), 0); });
    std::vector<RecordTask> tasks = reserved_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(tasks[i].no, i + 1);

    std::filesystem::remove(root.path("/dvs/record.ini"));
    // A missing file is reported as -1 and also leaves the queue empty; the three tasks from the
    // load before do not survive it.
    EXPECT_EQ(load_record_task(), -1);
    EXPECT_TRUE(reserved_tasks().empty());
}

// A task whose times do not convert would be due at once and never over (a repeating one taken up
// again and again): the load drops it with the refusal's line, and the file is written without it.
TEST_F(RecordQueue, LoadDropsTasksWhoseTimesDoNotConvert) {
    // Serves as input and as the expected file. That works because it already has index 0 and
    // number 1, which also shows that refused tasks use up no number. In the input it follows
    // another [task_0], so the index in the heading does not matter for loading.
    const std::string good =
        section(0, 1, "2024:01:02:20:00", "2024:01:02:21:00", 0, "AV-240102-2000", 1, 0, "1", "0", 0, 0, 1);
    root.write(
        "/dvs/record.ini",
        section(0, 3, "tonight", "2024:01:02:21:00", 0, "AV-x", 1, 0, "1", "0", 0, 0, 1) + good +
            section(2, 4, "2024:01:02", "2024:01:02:23:00", 0, "AV-240102-2200", 1, 0, "1", "0", 127, 0, 2) +
            section(3, 5, "2024:01:03:20:00", "", 0, "AV-240103-2000", 1, 0, "1", "0", 0, 0, 1));
    std::string out = CaptureOutput([] { EXPECT_EQ(load_record_task(), 0); });
    std::regex refusal(":task_queue_add: Task has a bad kind, time or file name\n");
    // Counts the refusals, one for each bad section. The repeating task with a date but no hour is
    // among them: a mask does not save a start that cannot be converted.
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), refusal), std::sregex_iterator()), 3)
        << out;
    EXPECT_EQ(file(), good);
    ASSERT_EQ(reserved_tasks().size(), 1u);
    EXPECT_STREQ(reserved_tasks()[0].filename, "AV-240102-2000");
}

TEST_F(RecordQueue, ImmediateRecordingRunsSixHoursFromNowAtTheFront) {
    ASSERT_EQ(add("2024:01:01:19:00", "2024:01:01:20:00"), 1);
    RecordTask t = make_task("", "forever", "AV-240101-120000");
    t.video_source = 1;
    int rc = -1;
    CaptureOutput([&] { rc = add_record_task(&t, RECORD_IMMEDIATE); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(t.no, 2);
    // The texts passed in, even "forever", are not checked for this kind but replaced by the
    // clock's noon and six hours later. They are written unpadded, as by time_itoa.
    EXPECT_STREQ(t.start_time, "2024:1:1:12:0");
    EXPECT_STREQ(t.end_time, "2024:1:1:18:0");
    EXPECT_EQ(record_flag, 1);
    RecordTaskNode front{};
    ASSERT_EQ(get_record_task(&front), 0);
    EXPECT_EQ(front.kind, RECORD_IMMEDIATE);
    EXPECT_EQ(front.task.no, 2);
    EXPECT_EQ(front.end - front.start, 21600);
    EXPECT_EQ(reserved_tasks().size(), 1u);
    EXPECT_EQ(file().find("AV-240101-120000"), std::string::npos);

    // A reserved task that would follow the immediate recording may not start before it ends.
    EXPECT_EQ(add("2024:01:01:13:00", "2024:01:01:14:00"), -1);
    // An immediate task is not changed by number.
    RecordTask change = make_task("2024:01:02:20:00", "2024:01:02:21:00");
    change.no = 2;
    // Number 2 is in the queue, but it belongs to the immediate recording. The times themselves
    // are valid and free, so it is the kind that leads to the refusal.
    CaptureOutput([&] { EXPECT_EQ(modify_record_task(&change), -1); });

    // A second one while the first still waits for the scheduler, as two presses of RECORD within
    // a second make, is refused: once the first runs, the second would stop it and start anew.
    t = make_task("", "", "AV-240101-120001");
    CaptureOutput([&] { EXPECT_EQ(add_record_task(&t, RECORD_IMMEDIATE), -1); });

    // Refused while a recording runs.
    g_record_info.state = 1;
    t = make_task("", "", "AV-240101-120100");
    EXPECT_EQ(add_record_task(&t, RECORD_IMMEDIATE), -1);
    // This state is shared with later tests, and left at 1 it would make them look as if a
    // recording were running.
    g_record_info.state = 0;
}

TEST_F(RecordQueue, AFailedWriteKeepsTheChangeInTheQueue) {
    ASSERT_EQ(add("2024:01:02:20:00", "2024:01:02:21:00"), 1);
    const std::string saved = file();
    RecordTask t = make_task("2024:01:03:20:00", "2024:01:03:21:00");
    int rc = -1, dumped = 0;
    // One section is far longer than 16 bytes, so a write cannot finish under this limit. The
    // results are stored inside and checked afterwards, when the limit no longer applies to what a
    // failed check prints.
    WithFileSizeLimit(16, [&] {
        rc = add_record_task(&t, RECORD_RESERVED);
        dumped = dump_record_task();
    });
    // Adding reports success although the file could not be written, while dump_record_task
    // reports the failure. The old file stays whole, so a caller who must know that a task is
    // stored cannot rely on the result of the add.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dumped, -1);
    EXPECT_EQ(file(), saved);
    EXPECT_EQ(reserved_tasks().size(), 2u);
    // The task that missed the file is still queued, so the next write that succeeds brings it in
    // without adding it again.
    CaptureOutput([] { EXPECT_EQ(dump_record_task(), 0); });
    EXPECT_EQ(sections(), 2);
}

TEST_F(RecordQueue, ConcurrentChangesKeepNumbersUniqueAndTheFileWhole) {
    auto worker = [](int day0) {
        for (int i = 0; i < 50; i++) {
            char start[32], end[32];
            // The threads use days 1 to 9 and 10 to 18, so they do not conflict with each other
            // and at most 18 tasks can exist at once. A thread does meet its own earlier tasks as
            // the days repeat, which mixes refused adds into the run.
            snprintf(start, sizeof start, "2024:02:%02d:20:00", day0 + i % 9);
            snprintf(end, sizeof end, "2024:02:%02d:21:00", day0 + i % 9);
            RecordTask t = make_task(start, end);
            // An add is tried in every round, but only odd rounds delete, and only what they added
            // themselves. Even rounds leave their task, so the queue fills while numbers are being
            // freed and given again.
            if (add_record_task(&t, RECORD_RESERVED) == 0 && i % 2) del_record_task(t.no);
            RecordTask copy[RECORD_TASK_MAX];
            get_all_record_task(copy, RECORD_TASK_MAX);
        }
    };
    CaptureOutput([&] {
        std::thread a(worker, 1), b(worker, 10);
        a.join();
        b.join();
    });
    std::vector<RecordTask> tasks = reserved_tasks();
    std::set<int> numbers;
    for (const RecordTask& t : tasks) numbers.insert(t.no);
    EXPECT_EQ(numbers.size(), tasks.size());
    // Holds only if the last write shows the last state of the queue. Were a change and its write
    // not kept together, an older list could land in the file after a newer one.
    EXPECT_EQ(sections(), long(tasks.size()));
}
