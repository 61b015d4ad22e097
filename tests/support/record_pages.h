// The record list page and its schedule editor on the board's screen, for their tests: every control
// of both created, an empty task queue, the board clock on Wednesday 2025-06-04 10:00 (the tests'
// zone is UTC) and the disk verbs of the board; the clock thread ends before the screen goes.
#pragma once

#include <string>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "media/record_task.h"
#include "menu_support.h"
#include "osd/kel_ctl_record_list.h"
#include "osd/kel_ctl_record_sche.h"
#include "osd/kel_record_member.h"
#include "osd_support.h"

inline constexpr time_t kRecordPagesWednesday1000 = 1749031200;

class RecordPages : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        board_set_time(kRecordPagesWednesday1000);
        board_disk_start();
        root.write("/proc/partitions", "major minor  #blocks  name\n\n");
        CaptureOutput([] {
            task_queue_init();
            KelOsdCreat_OK_Buttion();
            KelOsdCreat_Record_ListBox();
            KelOsdCreat_Record_ScheSWBox();
            KelOsdCreat_Record_ScheduleSetEditBox();
            KelOsdCreat_Record_WeekCheckBox();
            KelOsdCreat_Record_WeekRadioBox();
        });
    }
    void TearDown() override {
        CaptureOutput([] {
            Stop_ShowSystemTime();
            Reset_RecList();
            task_queue_init();
        });
        gDiskCount = 0;
        Control({"disk", "remove", "1"});
        board_set_time(time(nullptr));
        ResetMenu();
    }
    static int Control(const std::vector<std::string>& words) {
        std::string reply;
        return board_control_call(words, reply);
    }
    // Disk 1 with 5000 MB free, then the page opened as RECORD_LIST opens it.
    void Open() {
        ASSERT_EQ(Control({"disk", "insert", "1", "--free-mb", "5000"}), 0);
        CaptureOutput([] { Open_Record_List(); });
    }

    MenuQueue queue;
};
