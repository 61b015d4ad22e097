// How dvsd ends: every way out closes the running recording first.
#include "system/kel_dvs_end.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "board/board.h"
#include "board/board_dev.h"
#include "media/kel_local_out.h"
#include "media/record.h"
#include "net/kel_internet_link.h"
#include "osd/kel_dvs_osd.h"

// Ends the program by reboot, by exit or by a clean stop. The first two close the recording, then
// flush the output buffers, then sync, in this order so that the last data written also reaches
// the disks. A clean stop sets a flag, then ends the waits, so that a woken thread finds the flag
// set.
void Kel_Dvs_Closing() {
    record_shutdown();
    fflush(nullptr);
    sync();
}

int Kel_Dvs_Reboot() {
    Kel_Dvs_Closing();
    return board_system("reboot");
}

void Kel_Dvs_Exit(int status) {
    Kel_Dvs_Closing();
    _exit(status);
}

// Threads still waiting in Kel_Dvs_StopWait while the program ends keep them: never destroyed.
static std::mutex& g_stop_lock = *new std::mutex;
static std::condition_variable& g_stop_asked = *new std::condition_variable;
static std::atomic<bool> g_stopping{false};

void Kel_Dvs_Stop() {
    {
        // Without the lock, a waiter that had just found the flag false could miss the
        // notification and sleep out its whole limit.
        std::scoped_lock l(g_stop_lock);
        g_stopping = true;
    }
    g_stop_asked.notify_all();
    board_end_sleeps();
    board_end_device_waits();
    Kel_NetLink_Wake();
    msgque_remove();
    Kel_Ai2Ao_Disable();
}

bool Kel_Dvs_Stopping() {
    return g_stopping.load(std::memory_order_acquire);
}

bool Kel_Dvs_StopWait(std::chrono::seconds limit) {
    std::unique_lock l(g_stop_lock);
    return g_stop_asked.wait_for(l, limit, [] { return g_stopping.load(); });
}
