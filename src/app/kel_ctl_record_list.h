// Record list page: the list of recording tasks and its clock.
#pragma once

// Frees the record list and returns the page to its first row (the menu time-out, when the record
// list or the schedule page has the focus).
void Reset_RecList();

void KelOsdCreat_Record_ListBox();
