// Record list page: the list of recording tasks and its clock, and the OK button of the recording
// error notice.
#pragma once

struct OsdMsg;

// Frees the record list and returns the page to its first row (the menu time-out, when the record
// list or the schedule page has the focus).
void Reset_RecList();
// The desktop's RECORD_LIST key: the record list page from its first row (none when the list is
// empty) with the box's disks and the clock, focused without a message.
void Open_Record_List();

void KelOsdCreat_Record_ListBox();

// Control 81, the OK button under a recording error notice that waits for the viewer: code 0 draws
// it focused; OK or MENU takes the notice away and gives the keys to the desktop.
int OsdCtlRecordErrOKPorc(int id, int code, void* button, const OsdMsg* msg);
