// Nightly self-reboot. The box reboots once a day at about 03:00, but never while a client is
// logged in or a recording runs: then it tries again every 600 s.
#include <signal.h>

#include "board/board.h"
#include "devices/kel_watchdog.h"
#include "net/kel_server_state.h"
#include "system/kel_dvs_end.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_reboot_box";

static constexpr unsigned kPostpone = 600;

unsigned Kel_Reboot_FirstWait(int hour) {
    // Minutes are ignored, so the wake-up falls between 03:00 and 03:59 of the next day; before
    // 06:00 the box waits a whole day instead.
    return hour >= 6 ? unsigned(27 - hour) * 3600 : 86400;
}

void Kel_Reboot_Check() {
    if (g_dvs_server.user_count.load() != 0 || g_dvs_server.recording.load() == 1) {
        Kel_Printf(LOG_INFO, "There is somebody online, reboot later\n");
        return;
    }
    Kel_Printf(LOG_INFO, "Will reboot box now!!!!!\n");
    // The system goes down a moment after the command (a paused recording, which leaves the busy
    // flag clear, is closed first); a failed one is tried again later, since trying again at once
    // would spin.
    if (int status = Kel_Dvs_Reboot(); status != 0)
        Kel_Printf(LOG_INFO, "reboot returned %d, trying again later\n", status);
}

void* kel_reboot_box(void*) {
    Kel_Set_Signal(SIGUSR2, SIG_IGN);
    struct tm now = board_localtime();
    Kel_Printf(LOG_INFO, "system time is %d-%d-%d %d:%d:%d-------\n", now.tm_year + 1900, now.tm_mon + 1,
               now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    board_sleep(Kel_Reboot_FirstWait(now.tm_hour));
    while (!Kel_Dvs_Stopping()) {
        Kel_Reboot_Check();
        board_sleep(kPostpone);
    }
    return nullptr;
}

int Kel_Check_Rebootbox() {
    pthread_t tid;
    if (Kel_PthreadMng_Create("Reboot box", &tid, nullptr, kel_reboot_box, nullptr) != 0) {
        KEL_ERROR("Create box reboot pthread error\n");
        return -1;
    }
    if (Kel_PthreadMng_Create("Watch dog", &tid, nullptr, kv_wtd_proc, nullptr) != 0) {
        KEL_ERROR("Create  watch dod pthread error\n");
        return -1;
    }
    return 0;
}
