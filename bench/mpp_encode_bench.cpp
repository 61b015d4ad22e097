// Cost of one AV channel of the simulated media platform: test picture, H.264 and AAC encoding and
// pairing, with the capture running free (as fast as the host allows, time stamps as in real
// time). Prints, per size code, the CPU time spent for one second of video and what share of one
// core a channel takes in real time; dvsd runs two channels.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "media/kel_media.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_sys.h"

static double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs `fn` with the program's own progress lines sent to /dev/null.
template <typename Fn>
static void quietly(Fn fn) {
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}

static int take_pairs(int32_t handle, int count) {
    for (int i = 0; i < count; i++) {
        AVENC_STREAM_S pair{};
        if (HI_MPI_AVENC_GetStream(handle, &pair, 0) != 0 || HI_MPI_AVENC_ReleaseStream(handle, &pair) != 0)
            return -1;
    }
    return 0;
}

int main() {
    const double kVideoSeconds = 10;
    mpp_sim_set_free_run(true);
    int rc = 0;
    quietly([&] {
        rc = Kel_MppSys_Init() | Kel_Avenc_Init(1, 1, 1, 37);
        Kel_SingleAVench_Stop(1);  // one channel at a time
    });
    if (rc != 0) return 1;
    printf("%-5s %-9s %5s %20s %14s\n", "code", "size", "fps", "CPU ms / video s", "share of core");
    AvChannel& c = gAllChnConf.chn[0];
    for (int code = 0; code <= 9; code++) {
        bool ntsc = code >= 5;
        quietly([&] {
            Kel_SingleAVench_Stop(0);
            c.size_code = code;
            c.norm = ntsc;
            gAllChnConf.vi_pub[0].norm = ntsc ? VIDEO_ENCODING_MODE_NTSC : VIDEO_ENCODING_MODE_PAL;
            gAllChnConf.vi_chn[0].capture_rect.height = ntsc ? 240 : 288;
            rc = Kel_SingleAVench_Open(0);
        });
        int fps = int(c.h264.target_framerate);
        if (rc != 0 || take_pairs(c.av_handle, fps) != 0) return 1;  // the encoder warms up
        double t0 = cpu_seconds();
        if (take_pairs(c.av_handle, int(kVideoSeconds) * fps) != 0) return 1;
        double per_second = (cpu_seconds() - t0) / kVideoSeconds;
        char size[16];
        snprintf(size, sizeof size, "%ux%u", c.h264.width, c.h264.height);
        printf("%-5d %-9s %5d %20.1f %13.1f%%\n", code, size, fps, per_second * 1000, per_second * 100);
    }
    quietly([] { HI_MPI_SYS_Exit(); });
    return 0;
}
