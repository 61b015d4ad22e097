// Record list page: the list of recording tasks and its clock.
#pragma once

// Frees the record list and returns the page to its first row (the menu time-out, when the record
// list or the schedule page has the focus).
void Reset_RecList();
// The desktop's RECORD_LIST key: the record list page from its first row (none when the list is
// empty) with the box's disks and the clock, focused without a message.
void Open_Record_List();

void KelOsdCreat_Record_ListBox();
