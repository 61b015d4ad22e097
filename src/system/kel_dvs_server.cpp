// dvsd: brings every subsystem up in a fixed order, stops at the first step that fails, then waits
// for the named threads for the rest of the program's life.
#include <condition_variable>
#include <csignal>
#include <mutex>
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
//
// The sanitizer builds stop cleanly instead, so that the leak check runs at the end: the thread asks
// every long-lived thread to stop, main joins them and returns 0 and joins this thread on its way.
// A thread that has not ended after kCleanStopLimit is a fault: its name is logged and the program
// ends with status 1.
#ifdef DVS_CLEAN_STOP
static constexpr auto kCleanStopLimit = std::chrono::seconds(30);
static std::mutex g_main_lock;
static std::condition_variable g_main_done;
static bool g_main_ended = false;  // under g_main_lock

static void wait_for_main() {
    std::unique_lock l(g_main_lock);
    if (g_main_done.wait_for(l, kCleanStopLimit, [] { return g_main_ended; })) return;
    fprintf(stderr, "Clean stop: threads still running after %llds:\n%s", (long long)kCleanStopLimit.count(),
            Kel_PthreadMng_Names().c_str());
    fflush(nullptr);
    _exit(1);
}

static void main_ends(std::thread& stopper) {
    {
        std::scoped_lock l(g_main_lock);
        g_main_ended = true;
    }
    g_main_done.notify_all();
    // Without a stop request the thread still waits for one.
    if (Kel_Dvs_Stopping())
        stopper.join();
    else
        stopper.detach();
}
#endif

static std::thread stop_requests_thread() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return std::thread([stop] {
        Kel_PthreadMng_SetName("stop requests");
        int signal = 0;
        sigwait(&stop, &signal);
        Kel_Dvs_Closing();
#ifdef DVS_CLEAN_STOP
        Kel_Printf(LOG_INFO, "Clean stop\n");
        Kel_Dvs_Stop();
        wait_for_main();
#else
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        ::signal(signal, SIG_DFL);
        raise(signal);
#endif
    });
}

// The stop-request thread for main's life.
class StopRequests {
  public:
#ifdef DVS_CLEAN_STOP
    ~StopRequests() {
        main_ends(thread_);
    }
#else
    StopRequests() {
        thread_.detach();
    }
#endif

  private:
    std::thread thread_ = stop_requests_thread();
};

int main(int, char** argv) {
    StopRequests stop_requests;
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
#ifdef DVS_CLEAN_STOP
    Kel_MppSys_Exit();  // the media platform's channels, and its threads with them
#endif
    return 0;
}
