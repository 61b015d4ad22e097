// The lists of recordings on a disk full of them: the client's file list (6.1, built on the
// "INTRANET" thread, which serves every client meanwhile) and the TV's playback list opened with
// PLAY (gathered and its first page drawn on the menu thread). Recordings of four parts each, as
// empty files: the lists look at names only. Each figure is the median of a few runs, beside its goal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/board_root.h"
#include "devices/framebuffer.h"
#include "devices/tv_screen.h"
#include "net/kel_boxfile_transfer.h"
#include "osd/kel_osd.h"

using Clock = std::chrono::steady_clock;

namespace {
constexpr int kRuns = 5;

double median_seconds(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; i++) {
        auto t0 = Clock::now();
        run();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

// `count` recordings' parts in disk 0's record folder, named as the recorder names them.
void make_recordings(const std::string& root, int count) {
    const std::string folder = root + "/mnt/disk_0/record";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "CAM-261217-%06d_%03d.mp4", i / 4, i % 4);
        close(open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
}

// The screen as dvsd sets it up, without the menu's threads: the list page draws as on the TV.
void screen_up() {
    tv_screen_attach();
    for (int i = 0; i < 2; i++) tv_screen_framebuffer(i).power_on();
    gDvsOsd.display = osd_display;
    Groble_Para_Ini();
    Osd_Layers_Init();
}
}  // namespace

int main() {
    char tmpl[] = "/tmp/dvs-list-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    setenv("DVS_ROOT", root.c_str(), 1);
    if (board_root_init(root) != 0) {
        fprintf(stderr, "cannot make a board root in %s\n", root.c_str());
        return 1;
    }
    screen_up();
    struct Goal {
        int files;
        double client_s, tv_s;
    } goals[] = {{5000, 0.2, 0.1}, {20000, 1.0, 1.0}};
    printf("%-8s %-24s %-24s\n", "files", "client list 6.1 (goal)", "TV playback list (goal)");
    bool met = true;
    for (const Goal& g : goals) {
        make_recordings(root, g.files);
        double client = median_seconds([] { free(Kel_Box_GetFileName()); });
        double tv = median_seconds([] {
            Destroy_Both_DirLists();
            OSD_ShowRecordMp4("/mnt/", "record", "mp4");
        });
        if (g_struDir_ListHead.count != g.files)
            fprintf(stderr, "the TV list holds %d\n", g_struDir_ListHead.count);
        Destroy_Both_DirLists();
        met = met && client < g.client_s && tv < g.tv_s;
        char a[32], b[32];
        snprintf(a, sizeof a, "%.3f s (< %.1f s)", client, g.client_s);
        snprintf(b, sizeof b, "%.3f s (< %.1f s)", tv, g.tv_s);
        printf("%-8d %-24s %-24s\n", g.files, a, b);
    }
    printf("goals %s\n", met ? "met" : "MISSED");
    std::filesystem::remove_all(root);
    return 0;
}
