/*
 * Checks the rules that decide whether a recording may be scheduled: the lead time, overlaps with
 * the members already listed, the next due day of repeating tasks, the end time and the disk
 * space. Most tests build members with the helpers, link them into the global record list through
 * list() and ask IsTaskTimeConflict by way of may_schedule(). Judge_And_Store_Schedule is then run
 * as a whole, and its result is read back from the task queue. Due days and lead times come from
 * the board clock, so set the clock before building a repeating member.
 */
#include "osd/kel_record_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "media/record_task.h"
#include "system/kel_cal.h"
#include "test_support.h"

namespace {
constexpr time_t kWednesday1000 = 1749031200;  // Wednesday 2025-06-04 10:00 (the tests' zone is UTC)
constexpr time_t kMonday2045 = 1748897100;     // Monday 2025-06-02 20:45

RecListMember member(int repeat, uint8_t mask, int year, int month, int day, int hour, int minute,
                     int length) {
    RecListMember m{};
    m.repeat = uint8_t(repeat);
    m.mask = mask;
    m.year = uint32_t(year);
    m.month = uint8_t(month);
    m.day = uint8_t(day);
    m.hour = uint8_t(hour);
    m.minute = uint8_t(minute);
    m.length = length;
    // Must come before daytoweek, which is given gweekthefirstdayofmonth, the first weekday of the
    // month just worked out.
    cal_main(0, year, month);
    m.weekday = uint8_t(daytoweek(day, year, month, gweekthefirstdayofmonth));
    return m;
}
RecListMember once(int day, int hour, int minute, int length) {
    return member(REC_ONCE, 0, 2025, 6, day, hour, minute, length);
}
// A repeating member put on its next due day, as the schedule page does.
RecListMember repeating(int repeat, uint8_t mask, int hour, int minute, int length) {
    // Starts from 4 June and lets CalucateEffectTime move the date. At Wednesday 10:00 a Saturday
    // task lands on 7 June, and a Wednesday task at 09:00 on 11 June.
    RecListMember m = member(repeat, mask, 2025, 6, 4, hour, minute, length);
    CalucateEffectTime(&m);
    return m;
}
// Sunday is bit 6 and Saturday bit 0, so weekday n has the mask 0x40 >> n: Wednesday, 3, gives
// 0x08.
constexpr uint8_t kSun = 0x40, kMon = 0x20, kTue = 0x10, kWed = 0x08, kSat = 0x01;

class ScheduleRules : public ::testing::Test {
  protected:
    TempBoardRoot root;
    // The nodes of the record list live here, so pointers to them stay good for the whole test and
    // can be passed as the member being changed.
    RecListMember stored[4];
    void SetUp() override {
        board_set_time(kWednesday1000);
        CaptureOutput([] { task_queue_init(); });
        gDiskCount = 2;
        gDiskInfoStru[0] = DiskInfo{1, "disk_1", 5000};
        gDiskInfoStru[1] = DiskInfo{3, "disk_3", 100};
    }
    void TearDown() override {
        // The nodes belong to the fixture, so the list is just unhooked here and not destroyed.
        g_struRec_ListHead.first = nullptr;
        g_struRec_ListHead.count = 0;
        gDiskCount = 0;
        CaptureOutput([] { task_queue_init(); });
        board_set_time(time(nullptr));
    }
    // The record list holds `members` (no more than the room in `stored`).
    void list(std::initializer_list<RecListMember> members) {
        int n = 0;
        for (const RecListMember& m : members) {
            stored[n] = m;
            // The copy may bring along a link from wherever it was made; it is cleared before the
            // previous node is joined to this one.
            stored[n].next = nullptr;
            if (n > 0) stored[n - 1].next = &stored[n];
            n++;
        }
        g_struRec_ListHead.first = n ? &stored[0] : nullptr;
        g_struRec_ListHead.count = n;
    }
    // Despite the name of the function it calls, 1 means the candidate may be scheduled and 0 that
    // it is refused. Pass as `changed` the listed member that the candidate replaces.
    int may_schedule(const RecListMember& candidate, const RecListMember* changed = nullptr) {
        int rc = 0;
        CaptureOutput([&] { rc = IsTaskTimeConflict(&candidate, changed); });
        return rc;
    }
};

// The record list is empty here, so the lead time alone decides. The limit itself is allowed: 240
// seconds pass, 239 do not.
TEST_F(ScheduleRules, StartMustLieAtLeastFourMinutesAhead) {
    struct Case {
        time_t now;
        int hour, minute, expected;
    } cases[] = {
        {kWednesday1000 + 1, 10, 4, 0},  // 239 s ahead
        {kWednesday1000, 10, 4, 1},      // 240 s ahead
        {kWednesday1000, 9, 59, 0},      // already begun
    };
    for (const Case& c : cases) {
        board_set_time(c.now);
        EXPECT_EQ(may_schedule(once(4, c.hour, c.minute, 30)), c.expected) << c.hour << ":" << c.minute;
    }
}

// Ends count as part of a task, so 20:00 plus 60 minutes clashes with a start at 21:00. Saturday
// 23:00 plus 120 minutes runs to Sunday 01:00 and blocks 00:30 but not 01:01. The weekly Tuesday
// task first runs on 10 June, after the single one on 3 June is over. 20000 minutes from 1 June
// end on 14 June, yet the task still blocks 20 June, because it is longer than a week.
TEST_F(ScheduleRules, OverlapsOfTwoTasks) {
    struct Case {
        const char* what;
        RecListMember stored, candidate;
        int compatible;
    } cases[] = {
        {"touching ends overlap", once(5, 20, 0, 60), once(5, 21, 0, 60), 0},
        {"a minute apart", once(5, 20, 0, 60), once(5, 21, 1, 59), 1},
        {"other day", once(5, 20, 0, 60), once(6, 20, 0, 60), 1},
        {"Saturday night into Sunday", repeating(REC_WEEKLY, kSat, 23, 0, 120),
         repeating(REC_DAILY, kSun, 0, 30, 30), 0},
        {"Sunday night is free", repeating(REC_WEEKLY, kSat, 23, 0, 120),
         repeating(REC_DAILY, kSun, 1, 1, 30), 1},
        {"Once over before the weekly task first runs", once(3, 11, 0, 60),
         repeating(REC_WEEKLY, kTue, 11, 30, 60), 1},
        {"Once meets the weekly task's first run", once(4, 11, 0, 60),
         repeating(REC_WEEKLY, kWed, 11, 30, 60), 0},
        {"a task of more than a week meets all", once(1, 0, 0, 20000), once(20, 3, 0, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list({c.stored});
        EXPECT_EQ(may_schedule(c.candidate), c.compatible);
    }
}

// The order of entry matters. The weekly task fills Monday 20:30 to 21:30 and is next due on 9
// June; the single one runs on 2 June from 21:00. With the weekly task listed, its weekday alone
// refuses the single one. The other way round, the weekly candidate is judged from its first run
// on 9 June and passes.
TEST_F(ScheduleRules, RepeatingTaskEnteredFirstIsJudgedWithoutItsDate) {
    board_set_time(kMonday2045);
    RecListMember weekly = repeating(REC_WEEKLY, kMon, 20, 30, 60);
    RecListMember tonight = member(REC_ONCE, 0, 2025, 6, 2, 21, 0, 60);
    EXPECT_EQ(weekly.day, 9);  // next Monday: today's time has passed
    list({weekly});
    EXPECT_EQ(may_schedule(tonight), 0);
    list({tonight});
    EXPECT_EQ(may_schedule(weekly), 1);
}

TEST_F(ScheduleRules, NextDueDay) {
    struct Case {
        uint8_t mask;
        int hour, expected_day, expected_weekday;
    } cases[] = {
        {kMon | kWed, 9, 9, 1},   // Wednesday's time has passed: next Monday
        {kWed, 9, 11, 3},         // only Wednesday: a week on
        {kMon | kWed, 11, 4, 3},  // still to come today
        {kSat, 9, 7, 6},
    };
    for (const Case& c : cases) {
        RecListMember m = repeating(REC_DAILY, c.mask, c.hour, 0, 30);
        EXPECT_EQ(m.day, c.expected_day) << int(c.mask) << " at " << c.hour;
        EXPECT_EQ(m.weekday, c.expected_weekday);
    }
    // With no day bits there is no due day to find, and the date must stay as it was, even though
    // it lies in the past.
    RecListMember none = member(REC_DAILY, 0, 2025, 6, 1, 9, 0, 30);
    CalucateEffectTime(&none);
    EXPECT_EQ(none.day, 1);
}

// The length is added to the start and the member's own date and time are overwritten with the
// end. 3000 minutes are two days and two hours, so 4 June 10:00 becomes 6 June 12:00; a negative
// length moves the time back.
TEST_F(ScheduleRules, EndOfTaskCrossesDaysMonthsAndYears) {
    struct Case {
        int year, month, day, hour, minute, length;
        const char* end;
    } cases[] = {
        {2025, 12, 31, 23, 30, 60, "2026:01:01:00:30"},
        {2024, 2, 28, 23, 0, 120, "2024:02:29:01:00"},
        {2025, 6, 4, 10, 0, 3000, "2025:06:06:12:00"},  // more than a day, as a client may store
        {2025, 6, 4, 10, 0, -30, "2025:06:04:09:30"},
    };
    for (const Case& c : cases) {
        RecListMember m = member(REC_ONCE, 0, c.year, c.month, c.day, c.hour, c.minute, c.length);
        CalucateEffectTimeMinuteLater(&m);
        char text[40];
        snprintf(text, sizeof text, "%04u:%02d:%02d:%02d:%02d", m.year, m.month, m.day, m.hour, m.minute);
        EXPECT_STREQ(text, c.end);
    }
    int year = 2025, month = 12, day = 30;
    // Moves the date in place: three days on from 30 December is 2 January of the next year.
    Locate_Next_N_Day(0, &year, &month, &day, 3);
    EXPECT_EQ(year * 10000 + month * 100 + day, 20260102);
}

// The longer version overlaps its own old entry from 20:00 to 21:00. It passes when that entry is
// named as the one being changed and fails otherwise. Moved to 6 June it meets the other entry,
// which is still checked.
TEST_F(ScheduleRules, ChangeIsNotRefusedByItsOwnOldTimes) {
    list({once(5, 20, 0, 60), once(6, 20, 0, 60)});
    RecListMember longer = stored[0];
    longer.length = 90;
    EXPECT_EQ(may_schedule(longer, &stored[0]), 1);
    EXPECT_EQ(may_schedule(longer), 0);
    RecListMember onto_other = stored[0];
    onto_other.day = 6;
    EXPECT_EQ(may_schedule(onto_other, &stored[0]), 0);
}

TEST_F(ScheduleRules, DiskSpace) {
    unsigned mb = 0;
    CalucateTaskNeedSpace(360, 4, &mb);
    EXPECT_EQ(mb, 4050u);
    // Free space equal to the need is not enough; it takes one megabyte more.
    EXPECT_EQ(IsNoEnoughDiskSpace(4050, 360, 4), -1);
    EXPECT_EQ(IsNoEnoughDiskSpace(4051, 360, 4), 0);
    CalucateTaskNeedSpace(1, 9, &mb);  // unknown size code: the smallest rate
    EXPECT_EQ(mb, 3u);
}

// The member's table values are turned back into the stored form: disk place 1 becomes disk number
// 3, quality 2 becomes format 4 and the weekly repeat 2 becomes mode 3. The file name is made from
// the start, 250604-1010.
TEST_F(ScheduleRules, StoredTaskCarriesTheDiskNumberAndTheScheduleFields) {
    RecListMember weekly = repeating(REC_WEEKLY, kWed, 10, 10, 2);
    weekly.disk = 1;  // second disk of the list: /mnt/disk_3
    weekly.source = 3;
    weekly.quality = 2;
    weekly.channel = 12;
    std::string printed;
    int rc = -1;
    printed = CaptureOutput([&] { rc = Judge_And_Store_Schedule(&weekly, nullptr, 100); });
    ASSERT_EQ(rc, 0) << printed;
    RecordTask tasks[RECORD_TASK_MAX];
    ASSERT_EQ(get_all_record_task(tasks, RECORD_TASK_MAX), 1);
    EXPECT_STREQ(tasks[0].start_time, "2025:06:04:10:10");
    EXPECT_STREQ(tasks[0].end_time, "2025:06:04:10:12");
    EXPECT_STREQ(tasks[0].filename, "CAM-250604-1010");
    EXPECT_EQ(tasks[0].disk_id, 3);
    EXPECT_EQ(tasks[0].video_format, 4);
    EXPECT_EQ(tasks[0].video_source, 3);
    EXPECT_EQ(tasks[0].mark, kWed);
    EXPECT_EQ(tasks[0].dayorweek, 3);
    // The task must also reach the file, not just the queue in memory.
    EXPECT_NE(root.read("/dvs/record.ini").find("CAM-250604-1010"), std::string::npos);
}

TEST_F(ScheduleRules, RefusalsNameTheirCautionAndStoreNothing) {
    // This fills the list used for the conflict check but not the task queue, which is why the
    // queue must still be empty after each refusal.
    list({repeating(REC_WEEKLY, kWed, 10, 10, 2)});
    struct Case {
        const char* what;
        RecListMember candidate;
        unsigned free_mb;
        int kind;
        const char* line;
    } cases[] = {
        {"no room", once(4, 12, 0, 60), 225, 3, "No enough disk space in this disk"},
        {"time conflict", once(4, 10, 11, 30), 5000, 2, "Add reserved task time conflict!"},
        {"too soon", once(4, 10, 1, 30), 5000, 2, "Add reserved task time conflict!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = 0;
        std::string printed =
            CaptureOutput([&] { rc = Judge_And_Store_Schedule(&c.candidate, nullptr, c.free_mb); });
        EXPECT_EQ(rc, c.kind);
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        RecordTask tasks[RECORD_TASK_MAX];
        EXPECT_EQ(get_all_record_task(tasks, RECORD_TASK_MAX), 0);
    }
}
}  // namespace
