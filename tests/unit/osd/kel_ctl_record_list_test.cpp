// The record list page on the board's screen: opening with the box's tasks and disks, the focus
// walking over button and rows, paging, deleting through the recorder, closing with the clock's
// stop hand-shake, and the caution pictures.
#include "osd/kel_ctl_record_list.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "osd/kel_ctl_ids.h"
#include "record_pages.h"

namespace {
// ClockInkPixels masks off the top bit of a pixel before it compares, so this value must keep bit
// 15 clear or nothing would match.
constexpr uint16_t kClockInk = 0x7F87;

class RecordListPage : public RecordPages {
  protected:
    // One-hour tasks at 20:00 on the days from the 5th of June on.
    static void AddTasks(int n) {
        // Task i falls on day 5 + i, so ten tasks run from the 5th to the 14th; more than 26 would
        // run past the 30th.
        for (int i = 0; i < n; i++) {
            RecordTask t{};
            snprintf(t.start_time, sizeof t.start_time, "2025:06:%02d:20:00", 5 + i);
            snprintf(t.end_time, sizeof t.end_time, "2025:06:%02d:21:00", 5 + i);
            snprintf(t.filename, sizeof t.filename, "AV-2506%02d-2000", 5 + i);
            t.disk_id = 1;
            t.video_format = 1;
            t.dayorweek = 1;
            CaptureOutput([&] { ASSERT_EQ(add_record_task(&t, RECORD_RESERVED), 0); });
        }
    }
    // The messages that opening leaves in the queue are thrown away, so a later Drain returns only
    // what the test's own keys have sent.
    void Open() {
        RecordPages::Open();
        Drain();
    }
    // The key goes straight to the control's handler on the calling thread, and Press returns only
    // when the handler does. What was printed meanwhile is the result.
    static std::string Press(int code) {
        const OsdControl& c = gOsdControl[kRecordList];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    std::vector<int> Drain() {
        std::vector<int> ids;
        OsdMsg msg{};
        int type = 0;
        while (queue.Waiting() > 0 && msgque_recv(&msg, &type) == 0) ids.push_back(msg.code);
        return ids;
    }
    // A single pixel inside the button is compared with the picture's, so the pictures must differ
    // at that spot to be told apart.
    bool ButtonShows(const char* picture) const {
        return Screen(0, gPosRecList.x + 13, gPosRecList.y + 41) == PictureAt(picture);
    }
    // Rows are 26 pixels apart, so row 8 is sampled 8 * 26 + 2 = 210 pixels below the top of the
    // list.
    bool RowFocused(int row) const {
        return Screen(0, gCtlRecordList.x + 198, gCtlRecordList.y + row * 26 + 2) ==
               PictureAt("/comm/ctl_record_listitem_focus.jpg");
    }
    int ClockInkPixels() const {
        int n = 0;
        for (int y = gPosRecList.y + 14; y < gPosRecList.y + 34; y++)
            for (int x = gPosRecList.x + 302; x < gPosRecList.x + 576; x++)
                n += (Screen(0, x, y) & 0x7FFF) == kClockInk;
        return n;
    }
};

TEST_F(RecordListPage, EmptyListOpensOnTheButtonWithATickingClock) {
    Open();
    EXPECT_EQ(OsdFocus_Current(), kRecordList);
    EXPECT_EQ(gCtlRecordList.row, kRecButtonRow);
    EXPECT_TRUE(ButtonShows("/diff/ctl_record_new_schedule_focus.jpg"));
    // The clock is drawn by its own thread, so its first ink may come after Open returns. The wait
    // ends at the first ink, or after 500 * 20 ms = 10 seconds.
    for (int i = 0; i < 500 && ClockInkPixels() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(ClockInkPixels(), 0);
    for (int key : {KEY_UP, KEY_DOWN, KEY_DELETE, KEY_PIP_POSITION}) {
        Press(key);
        EXPECT_EQ(gCtlRecordList.row, kRecButtonRow) << key;
        EXPECT_EQ(gCtlRecordList.page, 0) << key;
    }
}

// Ten tasks make a page of nine rows and a page of one, and the entry is 9 * page + row. The
// button sits between the last row and the first, so UP from it wraps to row 8. While it has the
// focus, the entry keeps the value of the row just left. Paging beyond either end changes nothing.
TEST_F(RecordListPage, FocusWalksOverButtonAndRowsAndPages) {
    AddTasks(10);
    Open();
    ASSERT_EQ(g_struRec_ListHead.count, 10);
    EXPECT_EQ(gCtlRecordList.on_page, 9);
    struct Step {
        int key, row, page, entry;
    } steps[] = {
        {KEY_DOWN, 0, 0, 0},         {KEY_DOWN, 1, 0, 1},
        {KEY_UP, 0, 0, 0},           {KEY_UP, kRecButtonRow, 0, 0},
        {KEY_UP, 8, 0, 8},           {KEY_DOWN, kRecButtonRow, 0, 8},
        {KEY_DOWN, 0, 0, 0},         {KEY_PIP_POSITION, 0, 1, 9},
        {KEY_PIP_POSITION, 0, 1, 9}, {KEY_DOWN, kRecButtonRow, 1, 9},
        {KEY_UP, 0, 1, 9},           {KEY_PIP_SWAP, 0, 0, 0},
        {KEY_PIP_SWAP, 0, 0, 0},
    };
    for (const Step& s : steps) {
        Press(s.key);
        SCOPED_TRACE(s.key);
        EXPECT_EQ(gCtlRecordList.row, s.row);
        EXPECT_EQ(gCtlRecordList.page, s.page);
        EXPECT_EQ(gCtlRecordList.entry, s.entry);
        if (s.row == kRecButtonRow)
            EXPECT_TRUE(ButtonShows("/diff/ctl_record_new_schedule_focus.jpg"));
        else
            EXPECT_TRUE(RowFocused(s.row));
    }
}

// Entry 9 is alone on page 1. Deleting it leaves that page open with no rows instead of turning
// back, so the focus falls to the button and DOWN has nowhere to go.
TEST_F(RecordListPage, DeletingTheLastRowOfAPageLeavesTheButton) {
    AddTasks(10);
    Open();
    Press(KEY_DELETE);  // the button is focused: nothing to delete
    EXPECT_EQ(g_struRec_ListHead.count, 10);
    Press(KEY_PIP_POSITION);
    Press(KEY_DELETE);
    EXPECT_EQ(g_struRec_ListHead.count, 9);
    EXPECT_EQ(gCtlRecordList.row, kRecButtonRow);
    EXPECT_EQ(gCtlRecordList.page, 1);
    EXPECT_EQ(gCtlRecordList.on_page, 0);
    Press(KEY_DOWN);
    EXPECT_EQ(gCtlRecordList.row, kRecButtonRow);
    RecordTask tasks[RECORD_TASK_MAX];
    ASSERT_EQ(get_all_record_task(tasks, RECORD_TASK_MAX), 9);
    // Day 5 + 8 = 13 is now the last, so the task of the 14th has left the recorder too and not
    // just the list on the screen.
    EXPECT_STREQ(tasks[8].start_time, "2025:06:13:20:00");

    // A row in the middle: the rows after it move up and are numbered again.
    Press(KEY_PIP_SWAP);
    Press(KEY_DOWN);
    Press(KEY_DELETE);
    EXPECT_EQ(g_struRec_ListHead.count, 8);
    EXPECT_EQ(gCtlRecordList.row, 1);
    ASSERT_NE(Get_RecList_Member(2), nullptr);
    // Row 1 held the 6th. The task of the 7th moves up into its place, takes number 02 and has the
    // focus, as the row stays 1.
    EXPECT_STREQ(Get_RecList_Member(2)->line, " 02 06/07 Sat 20:00 Once");
    EXPECT_EQ(get_all_record_task(tasks, RECORD_TASK_MAX), 8);
}

TEST_F(RecordListPage, ClosingStopsTheClockAndStartsAfreshNextTime) {
    AddTasks(10);
    Open();
    Press(KEY_PIP_POSITION);
    for (int key : {KEY_MENU, KEY_RECORD_LIST}) {
        std::string printed = Press(key);
        EXPECT_EQ(gsystimestopflag, 2) << key;
        // This is read without waiting, so the clock thread must have ended before the key's
        // handler returns.
        EXPECT_FALSE(gShowSysTimeRunning);
        EXPECT_NE(printed.find("Show systime pthread exit ok!"), std::string::npos) << printed;
        EXPECT_EQ(g_struRec_ListHead.count, 0);
        // The braces make a list of one element, 0: closing sends exactly one message, with code
        // 0.
        EXPECT_EQ(Drain(), std::vector<int>{0});
        EXPECT_EQ(ClockInkPixels(), 0);
        Open();
        EXPECT_EQ(gCtlRecordList.page, 0);
        EXPECT_EQ(gCtlRecordList.row, kRecButtonRow);
        EXPECT_TRUE(gShowSysTimeRunning);
    }
    // The menu time-out's reset.
    Reset_RecList();
    EXPECT_EQ(g_struRec_ListHead.count, 0);
    EXPECT_EQ(gCtlRecordList.page, 0);
}

TEST_F(RecordListPage, CautionsOverTheFocus) {
    AddTasks(2);
    Open();
    const char* pictures[] = {"/diff/ctl_record_nodisk_focus.jpg", "/diff/ctl_record_taskfull_focus.jpg",
                              "/diff/ctl_record_taskconflict_f.jpg",
                              "/diff/ctl_record_noenoughdisk_focus.jpg"};
    // The kind is the index into the pictures, so their order must follow the caution numbers. The
    // caution is drawn wherever the focus is: on the button here, on row 0 after the DOWN below.
    for (int kind = 0; kind < 4; kind++) {
        ShowRecordErrItem(kind);
        EXPECT_TRUE(ButtonShows(pictures[kind])) << kind;
    }
    Press(KEY_DOWN);
    ShowRecordErrItem(REC_CAUTION_CONFLICT);
    EXPECT_EQ(Screen(0, gCtlRecordList.x + 3, gCtlRecordList.y + 3),
              PictureAt(pictures[REC_CAUTION_CONFLICT]));

    // Without a disk OK shows the no-disk caution for its time, then the focus again.
    gDiskCount = 0;
    Press(KEY_UP);
    // The handler of OK returns only after the caution's time is over, so it runs on a second
    // thread while this one watches the screen for up to 500 * 10 ms = 5 seconds. The focus
    // picture can be checked only after the join.
    std::thread key([] { Press(KEY_OK); });
    for (int i = 0; i < 500 && !ButtonShows(pictures[0]); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ButtonShows(pictures[0]));
    key.join();
    EXPECT_TRUE(ButtonShows("/diff/ctl_record_new_schedule_focus.jpg"));
}
}  // namespace
