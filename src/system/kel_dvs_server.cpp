// dvsd: brings every subsystem up in a fixed order, stops at the first step that fails, then waits
// for the named threads for the rest of the program's life.
#include <csignal>
#include <thread>

#include "board/board_start.h"
#include "devices/kel_ir_recv.h"
#include "media/kel_media.h"
#include "net/kel_dev_search.h"
#include "net/kel_internet_link.h"
#include "osd/kel_osd.h"
#include "system/kel_dvs_end.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_dvs_server";

// A stop request (SIGTERM, SIGINT) first closes a running recording, so that the part on the disk
// stays playable, then ends the program by the signal as before. The signals are blocked in every
// thread (they inherit main's mask) and taken by this one thread, which ends the process and is
// therefore never joined.
static void take_stop_requests() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop] {
        Kel_PthreadMng_SetName("stop requests");
        int signal = 0;
        sigwait(&stop, &signal);
        Kel_Dvs_Closing();
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        ::signal(signal, SIG_DFL);
        raise(signal);
    }).detach();
}

int main(int, char** argv) {
    take_stop_requests();
    board_start();
    if (Kel_DevState_Init(argv[0]) != 0) {
        KEL_ERROR("Initial device state error\n");
        return -1;
    }
    if (Kel_MppSys_Init() != 0) {
        KEL_ERROR("Initial systen error\n");
        return -1;
    }
    if (Kel_Avenc_Init(1, 1, 1, 37) != 0) {
        KEL_ERROR("Start AVENC error\n");
        return -1;
    }
    if (Kel_Dvs_StrmProc() != 0) {
        KEL_ERROR("Start StrmProc error\n");
        return -1;
    }
    if (Kel_Osd_Init() != 0) {
        KEL_ERROR("Start OSD module error\n");
        return -1;
    }
    if (IR_Init() != 0) {
        KEL_ERROR("Start IR module error\n");
        return -1;
    }
    Dvs_Record();
    Wait_Net_Link();
    if (Kel_Dvs_Intranet_Search() != 0) {
        KEL_ERROR("Start Intranet link thread error\n");
        return -1;
    }
    if (Kel_NetLink_Start() != 0) {
        KEL_ERROR("Start Internet link thread error\n");
        return -1;
    }
    if (Kel_Check_Rebootbox() != 0) KEL_ERROR("Creat box rebooting pthread error\n");

    Kel_Printf(LOG_INFO, "DIGTAL VIDEO SERVER START\n");
    fflush(stdout);
    Kel_PthreadMng_Wait();
    Kel_Printf(LOG_INFO, "DIGTAL VIDEO SERVER END\n");
    return 0;
}
