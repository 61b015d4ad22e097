// Desktop: the live TV screen.
#include "kel_osd.h"

#include <cstdio>

// Volume and channel restore come with the desktop.
int TV_Init() { return 0; }

// The notices and the recording-time display come with the desktop's pages.
void DispRecordError(int disk_full, int wait_ok) {
    printf("record error notice: %s%s\n", disk_full ? "disk full" : "no device", wait_ok ? " (scheduled)" : "");
}

int Record_Timer_thread_creat(int) { return 0; }
