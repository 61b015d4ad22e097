// The footing of the media platform's library, and the free-run switch that its paced threads read.
#include "mpp/mpp_core.h"

#include <time.h>

#include <atomic>

#include "mpp/mpp_sim.h"

static bool g_sys_ready;  // under mpp_lock
static std::atomic<bool> g_free_run{false};

std::mutex& mpp_lock() {
    static std::mutex lock;
    return lock;
}

uint64_t mpp_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

bool mpp_sys_ready() {
    return g_sys_ready;
}
void mpp_set_sys_ready(bool ready) {
    g_sys_ready = ready;
}

void mpp_sim_set_free_run(bool on) {
    g_free_run = on;
}
bool mpp_sim_free_run() {
    return g_free_run;
}
