// Desktop: the live TV screen.
#include "kel_control_desktop.h"

#include <cstdio>

#include "kel_osd.h"

DesktopState gCtrlDesktop;

// Volume and channel restore come with the desktop.
int TV_Init() { return 0; }

// The desktop control is not built yet: control 0 stays unregistered and the device in standby.
void KelOsdCreat_Desktop_Ctl() {}

// The notices and the recording-time display come with the desktop's pages.
void DispRecordError(int disk_full, int wait_ok) {
    printf("record error notice: %s%s\n", disk_full ? "disk full" : "no device", wait_ok ? " (scheduled)" : "");
}

int Record_Timer_thread_creat(int) { return 0; }
