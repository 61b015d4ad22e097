// Cost of the simulated video output: the composer thread drawing the live picture full screen
// with the picture-in-picture window over it, 25 frames a second. Prints the CPU time per frame;
// the goal is a few milliseconds.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "media/kel_media.h"
#include "mpp/mpp_sys.h"

static double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int main() {
    const double kSeconds = 5;
    // The start-up's own output: source 0 full screen; its encoders are stopped so that only the
    // output's work is measured.
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    int rc = Kel_MppSys_Init() | Kel_Avenc_Init(1, 1, 1, 37);
    Kel_Ai2Ao_Disable();
    Kel_SingleAVench_Stop(0);
    Kel_SingleAVench_Stop(1);
    rc |= Kel_Pip_Open(3, 1);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    if (rc != 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first frames render the test bars
    double t0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    double per_frame = (cpu_seconds() - t0) / (kSeconds * 25);
    printf("main window 720x576 + window 240x192, PAL: %.2f ms CPU per frame (%.1f%% of a core)\n",
           per_frame * 1000, per_frame * 25 * 100);
    HI_MPI_SYS_Exit();
    return 0;
}
