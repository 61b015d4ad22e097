// Record list page: the scheduled tasks of the recorder as a paged list (nine rows a page) under a
// new-schedule button, the clock at the top of the page, and the OK button of the recording error
// notice.
//
// Threads: the key procedures and the opening run on the "MSG RECV" thread; the clock on a plain
// thread of its own ("ShowSystemTime") from the opening to the stop hand-shake; Reset_RecList on
// the clear timer's thread, with the dispatch mutex held. Page text goes through RecList_TextOut,
// so that the clock and the keys never draw in each other's colours.
#pragma once

#include "osd/kel_dvs_ctl.h"

struct OsdMsg;

// The list control (id 67): row 255 while the new-schedule button is focused; entry keeps the last
// row's place in the whole list meanwhile.
extern CtlSlipList gCtlRecordList;
inline constexpr uint8_t kRecButtonRow = 255;
inline constexpr int kRecRowsPerPage = 9;

// Caution pictures drawn over the focused row or the new-schedule button.
enum RecCaution {
    REC_CAUTION_NO_DISK = 0,
    REC_CAUTION_TASK_FULL = 1,
    REC_CAUTION_CONFLICT = 2,
    REC_CAUTION_NO_SPACE = 3
};

// Frees the record list and returns the page to its first row (the menu time-out, when the record
// list or the schedule page has the focus).
void Reset_RecList();
// The desktop's RECORD_LIST key: the record list page with the new-schedule button focused, the
// box's disks and tasks, and the clock; control 67 takes the keys without a focus message.
void Open_Record_List();
// Rebuilds the list from the box information (clock, tasks, disks) and copies its disks.
void Get_Box_Info();
// Recomputes the rows of the page and redraws the list area.
void Init_Disp_Setup_Record_List();
// Redraws the whole list area: background, button, page counter, the page's rows, the focus.
void Flush_RecListArea(const CtlSlipList* list);
// Draws the caution picture of `kind` over the focused row or the button.
void ShowRecordErrItem(int kind);
// Text on layer 0 of the page in the given colours; `background` < 0 draws the glyphs only.
void RecList_TextOut(int x, int y, const char* text, int colour, int background);

// The clock thread: started by the opening; stopped through gsystimestopflag (1 asks, it answers 2).
int CreatShowSystemTimeThread();
// Asks a running clock to stop and waits (at most 10 s) until it has.
void Stop_ShowSystemTime();

void KelOsdCreat_Record_ListBox();
int OsdCtl_Record_List_Porc(int id, int code, void* list, const OsdMsg* msg);

// Control 81, the OK button under a recording error notice that waits for the viewer: code 0 draws
// it focused; OK or MENU takes the notice away and gives the keys to the desktop.
int OsdCtlRecordErrOKPorc(int id, int code, void* button, const OsdMsg* msg);
