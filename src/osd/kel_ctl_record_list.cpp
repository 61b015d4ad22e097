// Record list page.
#include "kel_ctl_record_list.h"

#include <cstdio>

#include "kel_control_desktop.h"
#include "kel_debug.h"
#include "kel_dvs_ctl.h"
#include "kel_dvs_ctl_creat.h"

// The record list page is not built yet: there is no list to free and its control stays unregistered.
void Reset_RecList() {}
void Open_Record_List() { Kel_Printf(LOG_INFO, "The record list is not built yet\n"); }
void KelOsdCreat_Record_ListBox() {}

int OsdCtlRecordErrOKPorc(int id, int code, void* button, const OsdMsg*) {
    if (code == kOsdFocusCode) return CtlStaticDefaultProc(id, 0, static_cast<CtlStatic*>(button));
    if (code != KEY_OK && code != KEY_MENU) {
        printf("the %d msg type error!!!!\n", id);
        return 0;
    }
    Desktop_ClearMenuArea(gPosRecList);
    SendSoftMsg(0, kOsdFocusCode);
    return 0;
}
