// Schedule page: the editor on the right half of the record list page. It shows the record list's
// focused task, or a new task's defaults while the new-schedule button is focused; its OK button
// (78) stores the task through the schedule rules and gives the keys back to the list.
//
// Controls: switch boxes 68 repeat, 76 quality, 77 disk, 95 source; number boxes 69 year, 70 month,
// 71 day, 72 hour, 73 minute, 74 length, 75 channel; 79 the weekdays of a Daily task, 80 the weekday
// of a Weekly one. Created at start-up; the key procedures run on the "MSG RECV" thread.
#pragma once

#include "osd/kel_dvs_ctl.h"

struct OsdMsg;

enum RecScheSwitch { SCHE_REPEAT = 0, SCHE_QUALITY = 1, SCHE_DISK = 2, SCHE_SOURCE = 3 };
enum RecScheEdit { SCHE_YEAR = 0, SCHE_MONTH, SCHE_DAY, SCHE_HOUR, SCHE_MINUTE, SCHE_LENGTH, SCHE_CHANNEL };
extern CtlSwitchBox gCtlRecordScheSWBox[4];
extern CtlEdit gCtlEditRecordScheSet[7];
extern CtlCheckBox gCtlRecordWeekCheckBox;
extern CtlRadioBox gCtlRecordWeekRadioBox;

// A new task's defaults: Once, quality 0, the first disk, now (board clock), 60 minutes, the table's
// lowest channel; no weekdays. The source stays.
void Creat_Record_List_Member();
// The record list's focused member into the controls; nothing when the index is past the list.
void Read_Record_List_Member();
// Draws the whole editor: background of the repeat mode, boxes, texts and the OK button.
void Init_Disp_Record_Sche_Page();
// "%4dMB", "x.xxGB" or "%4dGB" of `mb` into `text` (at least 8 bytes).
void Format_Disk_Space(unsigned mb, char* text, size_t size);

// The editor's task checked and stored (new, or as the change of the focused member): 0, or -1
// after the refusal's caution picture was shown for 3 s.
int Save_New_Record_List_Member();
int Save_Modify_Record_List_Member();

void KelOsdCreat_Record_ScheSWBox();
void KelOsdCreat_Record_ScheduleSetEditBox();
void KelOsdCreat_Record_WeekCheckBox();
void KelOsdCreat_Record_WeekRadioBox();
int OsdCtlRecordScheOKPorc(int id, int code, void* button, const OsdMsg* msg);
