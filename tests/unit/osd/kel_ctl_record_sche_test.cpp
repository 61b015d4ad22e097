// The schedule page driven key by key as the viewer drives it, from the record list: number entry
// with its clamping and the calendar's days, the field order, the camera's channel, the space texts,
// and tasks made, refused and changed through the OK button down to the recorder's task file.
#include "osd/kel_ctl_record_sche.h"

#include <string>
#include <vector>

#include "osd/kel_ctl_ids.h"
#include "record_pages.h"

namespace {
class SchedulePage : public RecordPages {
  protected:
    void SetUp() override {
        RecordPages::SetUp();
        Open();
        Deliver();
    }
    // Hands the focus messages waiting to their controls, as the dispatch does.
    void Deliver() {
        OsdMsg msg{};
        int type = 0;
        while (queue.Waiting() > 0 && msgque_recv(&msg, &type) == 0) {
            int id = OsdFocus_Current();
            const OsdControl& c = gOsdControl[id];
            if (c.proc) CaptureOutput([&] { c.proc(id, msg.code, c.data, nullptr); });
        }
    }
    // Keys to the control that has the focus, each followed by the focus messages it sent.
    void Keys(std::initializer_list<int> codes) {
        for (int code : codes) {
            int id = OsdFocus_Current();
            const OsdControl& c = gOsdControl[id];
            ASSERT_NE(c.proc, nullptr) << id;
            CaptureOutput([&] { c.proc(id, code, c.data, nullptr); });
            Deliver();
        }
    }
    static int Value(int field) { return gCtlEditRecordScheSet[field].value; }
    static std::vector<RecordTask> Tasks() {
        RecordTask tasks[RECORD_TASK_MAX];
        int n = get_all_record_task(tasks, RECORD_TASK_MAX);
        return std::vector<RecordTask>(tasks, tasks + n);
    }
};

TEST(DiskSpaceText, MegabytesAndGigabytes) {
    struct Case {
        unsigned mb;
        const char* text;
    } cases[] = {{0, "   0MB"},      {1023, "1023MB"},   {1024, "1.00GB"},   {1536, "1.50GB"},
                 {102399, "99.9GB"}, {102400, " 100GB"}, {4000000, "3906GB"}};
    for (const Case& c : cases) {
        char text[16];
        Format_Disk_Space(c.mb, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.mb;
    }
}

TEST_F(SchedulePage, NumberBoxesClampAndFollowTheCalendar) {
    Keys({KEY_OK});
    ASSERT_EQ(OsdFocus_Current(), 68);
    Keys({KEY_RIGHT});  // Once: the year
    ASSERT_EQ(OsdFocus_Current(), 69);
    Keys({KEY_1, KEY_7, KEY_5, KEY_2, KEY_RIGHT, KEY_9, KEY_RIGHT, KEY_3});
    EXPECT_EQ(Value(SCHE_YEAR), 1752);
    EXPECT_EQ(Value(SCHE_MONTH), 9);
    EXPECT_EQ(Value(SCHE_DAY), 14);  // the 3rd to the 13th never happened
    Keys({KEY_DOWN});
    EXPECT_EQ(Value(SCHE_DAY), 2);
    Keys({KEY_LEFT, KEY_LEFT, KEY_2, KEY_0, KEY_2, KEY_4, KEY_RIGHT, KEY_2, KEY_RIGHT, KEY_3, KEY_1});
    EXPECT_EQ(Value(SCHE_DAY), 29);
    Keys({KEY_LEFT, KEY_LEFT, KEY_2, KEY_0, KEY_2, KEY_5});
    EXPECT_EQ(Value(SCHE_DAY), 28);  // moved into February of a common year
    Keys({KEY_RIGHT, KEY_3, KEY_RIGHT, KEY_3, KEY_1, KEY_LEFT, KEY_4});
    EXPECT_EQ(Value(SCHE_DAY), 30);
    Keys({KEY_LEFT, KEY_UP});  // 2025 → 2026
    Keys({KEY_1, KEY_2, KEY_3, KEY_4, KEY_2, KEY_0, KEY_3, KEY_7, KEY_UP});
    EXPECT_EQ(Value(SCHE_YEAR), 1);
    Keys({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_9, KEY_9});
    EXPECT_EQ(Value(SCHE_HOUR), 23);
    Keys({KEY_RIGHT, KEY_7});
    EXPECT_EQ(Value(SCHE_MINUTE), 7);
    Keys({KEY_3});
    EXPECT_EQ(Value(SCHE_MINUTE), 59);
    Keys({KEY_RIGHT, KEY_RIGHT, KEY_1, KEY_DOWN});  // quality, then the length
    EXPECT_EQ(Value(SCHE_LENGTH), 360);
    Keys({KEY_UP});
    EXPECT_EQ(Value(SCHE_LENGTH), 1);
    Keys({KEY_RIGHT, KEY_UP, KEY_RIGHT, KEY_UP, KEY_5});  // camera: the channel stays 0
    EXPECT_EQ(OsdFocus_Current(), 75);
    EXPECT_EQ(Value(SCHE_CHANNEL), 0);
    Keys({KEY_LEFT, KEY_UP, KEY_RIGHT, KEY_UP});
    EXPECT_EQ(Value(SCHE_CHANNEL), 1);
    Keys({KEY_MENU});
    EXPECT_EQ(OsdFocus_Current(), kRecordList);
    EXPECT_TRUE(Tasks().empty());
}

TEST_F(SchedulePage, WeekBoxesSitBetweenRepeatAndHour) {
    Keys({KEY_OK, KEY_UP});  // Daily
    EXPECT_EQ(gCtlRecordScheSWBox[SCHE_REPEAT].current, REC_DAILY);
    Keys({KEY_RIGHT});
    EXPECT_EQ(OsdFocus_Current(), 79);
    EXPECT_EQ(gCtlRecordWeekCheckBox.current, 0);
    Keys({KEY_DOWN});
    EXPECT_EQ(OsdFocus_Current(), 72);
    Keys({KEY_LEFT});
    EXPECT_EQ(OsdFocus_Current(), 79);
    EXPECT_EQ(gCtlRecordWeekCheckBox.current, 6);
    Keys({KEY_UP});
    EXPECT_EQ(OsdFocus_Current(), kScheduleRepeatBox);
}

TEST_F(SchedulePage, WeeklyTaskMadeRefusedAndChangedWithKeysOnly) {
    // Weekly on Wednesday 10:10 for 2 minutes from the camera.
    Keys({KEY_OK, KEY_UP, KEY_UP, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_OK, KEY_DOWN});
    ASSERT_EQ(OsdFocus_Current(), 72);
    Keys({KEY_1, KEY_0, KEY_RIGHT, KEY_1, KEY_0, KEY_RIGHT, KEY_RIGHT, KEY_2, KEY_RIGHT, KEY_UP, KEY_RIGHT,
          KEY_RIGHT, KEY_RIGHT});
    ASSERT_EQ(OsdFocus_Current(), 78);
    Keys({KEY_OK});
    EXPECT_EQ(OsdFocus_Current(), kRecordList);
    std::vector<RecordTask> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_STREQ(tasks[0].start_time, "2025:06:04:10:10");
    EXPECT_STREQ(tasks[0].end_time, "2025:06:04:10:12");
    EXPECT_EQ(tasks[0].mark, 0x08);
    EXPECT_EQ(tasks[0].dayorweek, 3);
    EXPECT_EQ(tasks[0].disk_id, 1);
    EXPECT_STREQ(tasks[0].filename, "CAM-250604-1010");
    ASSERT_EQ(g_struRec_ListHead.count, 1);
    EXPECT_STREQ(g_struRec_ListHead.first->line, " 01 06/04 Wed 10:10 Weekly");
    const std::string file = root.read("/dvs/record.ini");

    // Once at 10:11 for 30 minutes the same day: refused, nothing stored.
    Keys({KEY_OK, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_1, KEY_1, KEY_RIGHT, KEY_RIGHT,
          KEY_3, KEY_0, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT});
    ASSERT_EQ(OsdFocus_Current(), 78);
    Keys({KEY_OK});
    EXPECT_EQ(OsdFocus_Current(), kRecordList);
    EXPECT_EQ(root.read("/dvs/record.ini"), file);

    // The row's task made 3 minutes long: same number, later end.
    Keys({KEY_DOWN, KEY_OK});
    ASSERT_EQ(OsdFocus_Current(), 68);
    EXPECT_EQ(gCtlRecordScheSWBox[SCHE_REPEAT].current, REC_WEEKLY);
    EXPECT_EQ(gCtlRecordWeekRadioBox.selected, 3);
    Keys({KEY_RIGHT, KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_3, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT,
          KEY_RIGHT});
    ASSERT_EQ(OsdFocus_Current(), 78);
    Keys({KEY_OK});
    tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_STREQ(tasks[0].end_time, "2025:06:04:10:13");
    EXPECT_EQ(tasks[0].no, 1);
}

TEST_F(SchedulePage, DailyTaskNeedsADay) {
    // Daily at 11:00 (the defaults' hour, then 11) without a day checked: OK stays on its button.
    Keys({KEY_OK, KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_1, KEY_1});
    for (int i = 0; i < 7; i++) Keys({KEY_RIGHT});
    ASSERT_EQ(OsdFocus_Current(), 78);
    Keys({KEY_OK});
    EXPECT_EQ(OsdFocus_Current(), 78);
    EXPECT_TRUE(Tasks().empty());
    // Friday checked: saved, and due this Friday.
    Keys({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_OK, KEY_DOWN});
    for (int i = 0; i < 7; i++) Keys({KEY_RIGHT});
    Keys({KEY_OK});
    EXPECT_EQ(OsdFocus_Current(), kRecordList);
    std::vector<RecordTask> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].mark, 0x02);
    EXPECT_EQ(tasks[0].dayorweek, 2);
    EXPECT_STREQ(tasks[0].start_time, "2025:06:06:11:00");
}
}  // namespace
