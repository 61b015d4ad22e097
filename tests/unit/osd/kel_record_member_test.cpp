/*
 * Builds the on-screen record list from tasks in the form the recorder stores them and checks the
 * members that come out. A test fills the global gRecord_data, runs Save_Read_Record_List_Member
 * and fetches members by number from g_struRec_ListHead. The result also depends on the board
 * clock, which moves repeating tasks to their next day, and on the disk table, so the fixture sets
 * both before each test and resets the globals after it.
 */
#include "osd/kel_record_member.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "test_support.h"

namespace {
constexpr time_t kWednesday1000 = 1749031200;  // Wednesday 2025-06-04 10:00 (the tests' zone is UTC)

// The disk argument is the disk's number, not its place in the table. The struct starts zeroed and
// the copies stop one byte short, so both time texts stay terminated.
RecordTask task(const char* start, const char* end, uint8_t disk, uint8_t source, uint8_t format,
                uint8_t mark, uint8_t dayorweek) {
    RecordTask t{};
    t.no = 5;
    strncpy(t.start_time, start, sizeof t.start_time - 1);
    strncpy(t.end_time, end, sizeof t.end_time - 1);
    t.disk_id = disk;
    t.video_source = source;
    t.video_format = format;
    t.mark = mark;
    t.dayorweek = dayorweek;
    t.channel = 21;
    return t;
}

class RecordMembers : public ::testing::Test {
  protected:
    TempBoardRoot root;
    void SetUp() override {
        board_set_time(kWednesday1000);
        gDiskCount = 2;
        // The disk numbers 1 and 3 differ from the table places 0 and 1, so a mix-up of the two
        // shows: a task on disk 3 must give a member with disk 1.
        gDiskInfoStru[0] = DiskInfo{1, "disk_1", 5000};
        gDiskInfoStru[1] = DiskInfo{3, "disk_3", 100};
    }
    void TearDown() override {
        Destroy_RecList(&g_struRec_ListHead);
        gRecord_data = BoxRecInfo{};
        gDiskCount = 0;
        board_set_time(time(nullptr));
    }
};

TEST_F(RecordMembers, TasksAsTheRecorderAndClientsStoreThem) {
    // Stored modes 1, 2 and 3 become repeat 0, 1 and 2; mode 0 counts as daily if day bits are
    // set, else as once. Example: mark 0x28 is Monday and Wednesday, and as Wednesday 09:00 has
    // passed at 10:00, the task moves to Monday 06/09. An end before the start gives a negative
    // length, 21:30 to 21:00 being -30. Impossible dates are pulled to a real day and get length
    // 0.
    struct Case {
        const char* what;
        RecordTask task;
        const char* line;
        int disk, repeat, length, quality;
    } cases[] = {
        {"weekly on the second disk", task("2025:06:04:10:10", "2025:06:04:10:12", 3, 3, 4, 0x08, 3),
         " 01 06/04 Wed 10:10 Weekly", 1, 2, 2, 2},
        {"daily moved to its next day", task("2025:06:01:09:00", "2025:06:01:10:00", 1, 0, 1, 0x28, 2),
         " 01 06/09 Mon 09:00 Daily", 0, 1, 60, 0},
        {"once on a missing disk", task("2025:06:20:21:30", "2025:06:20:23:00", 0, 0, 2, 0, 1),
         " 01 06/20 Fri 21:30 Once", kRecNoDisk, 0, 90, 1},
        {"mode left zero, no days", task("2025:06:20:21:30", "2025:06:20:21:00", 1, 7, 9, 0, 0),
         " 01 06/20 Fri 21:30 Once", 0, 0, -30, 2},
        {"mode left zero, with days", task("2025:06:01:21:30", "2025:06:01:22:00", 1, 0, 1, 0x01, 0),
         " 01 06/07 Sat 21:30 Daily", 0, 1, 30, 0},
        {"dates the calendar lacks", task("2025:13:32:10:00", "2025:14:01:00:00", 1, 0, 1, 0, 1),
         " 01 12/31 Wed 10:00 Once", 0, 0, 0, 0},
        {"day zero", task("2025:02:00:10:00", "2025:02:01:11:00", 1, 0, 1, 0, 1), " 01 02/01 Sat 10:00 Once",
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gRecord_data = BoxRecInfo{};
        gRecord_data.task_count = 1;
        gRecord_data.tasks[0] = c.task;
        // Drops the member of the previous case, so that number 1 is the task just set.
        Destroy_RecList(&g_struRec_ListHead);
        CaptureOutput([] { Save_Read_Record_List_Member(); });
        RecListMember* m = Get_RecList_Member(1);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->line, c.line);
        EXPECT_EQ(m->disk, c.disk);
        EXPECT_EQ(m->repeat, c.repeat);
        EXPECT_EQ(m->length, c.length);
        EXPECT_EQ(m->quality, c.quality);
        // The task keeps its own number 5, although the list shows it as 01.
        EXPECT_EQ(m->task_id, 5);
    }
}

TEST_F(RecordMembers, ListIsNumberedInTheRecordersOrder) {
    gRecord_data.task_count = 3;
    gRecord_data.tasks[0] = task("2025:06:05:10:00", "2025:06:05:11:00", 1, 0, 1, 0, 1);
    gRecord_data.tasks[1] = task("2025:06:06:10:00", "2025:06:06:11:00", 1, 0, 1, 0, 1);
    gRecord_data.tasks[2] = task("2025:06:07:10:00", "2025:06:07:11:00", 1, 0, 1, 0, 1);
    CaptureOutput([] { Save_Read_Record_List_Member(); });
    ASSERT_EQ(g_struRec_ListHead.count, 3);
    for (int k = 1; k <= 3; k++) {
        ASSERT_NE(Get_RecList_Member(k), nullptr);
        EXPECT_EQ(Get_RecList_Member(k)->number, k);
        // The tasks start on 5, 6 and 7 June, so member k has day 4 + k.
        EXPECT_EQ(Get_RecList_Member(k)->day, 4 + k);
    }
    // Numbers run from 1 to count; one below and one above give null, with a different message for
    // each.
    std::string printed = CaptureOutput([] {
        EXPECT_EQ(Get_RecList_Member(0), nullptr);
        EXPECT_EQ(Get_RecList_Member(4), nullptr);
    });
    EXPECT_NE(printed.find("Get list number is 0!"), std::string::npos);
    EXPECT_NE(printed.find("The number is biger than list counter!"), std::string::npos);
    // TearDown destroys the list once more, so this call must also cope with a list that is
    // already empty.
    Destroy_RecList(&g_struRec_ListHead);
    EXPECT_EQ(g_struRec_ListHead.count, 0);
    EXPECT_EQ(g_struRec_ListHead.first, nullptr);
}
}  // namespace
