// Record list page.
#include "kel_ctl_record_list.h"

// The record list page is not built yet: there is no list to free and its control stays unregistered.
void Reset_RecList() {}
void KelOsdCreat_Record_ListBox() {}
