// Record list page.
#include "kel_ctl_record_list.h"

#include "kel_debug.h"

// The record list page is not built yet: there is no list to free and its control stays unregistered.
void Reset_RecList() {}
void Open_Record_List() { Kel_Printf(LOG_INFO, "The record list is not built yet\n"); }
void KelOsdCreat_Record_ListBox() {}
