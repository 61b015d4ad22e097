// Board root paths, board tools and the board clock.
#include "board/board.h"

#include "board/board_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

std::string board_path(const std::string& path) {
    const char* root = getenv("DVS_ROOT");
    if (!root || !*root || path.empty() || path[0] != '/') return path;
    return std::string(root) + path;
}

static std::mutex g_clock_lock;                 // guards the sleepers' wake-up
static std::condition_variable g_clock_moved;   // the offset changed
static std::atomic<long long> g_clock_offset{0};  // board time minus host time, seconds

time_t board_time() { return time(nullptr) + time_t(g_clock_offset.load()); }

int board_set_time(time_t t) {
    {
        std::scoped_lock l(g_clock_lock);
        g_clock_offset.store((long long)t - (long long)time(nullptr));
    }
    g_clock_moved.notify_all();
    return 0;
}

struct tm board_localtime() {
    time_t now = board_time();
    struct tm out {};
    localtime_r(&now, &out);
    return out;
}

void board_sleep(unsigned seconds) {
    time_t end = board_time() + time_t(seconds);
    std::unique_lock l(g_clock_lock);
    for (time_t now = board_time(); now < end; now = board_time()) {
        // A moved clock wakes the sleepers at once; otherwise look again every second.
        g_clock_moved.wait_for(l, std::chrono::seconds(1));
    }
}

static void log_command(const char* command, const char* outcome) {
    FILE* f = fopen(board_path("/run/commands.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\t%s\n", command, outcome);
    fclose(f);
}

int board_system(const char* command) {
    if (!command) return -1;
    if (strcmp(command, "reboot") == 0) {
        log_command(command, "reboot");
        fflush(nullptr);
        _exit(kBoardRebootStatus);
    }
    log_command(command, "refused: not a board tool");
    return -1;
}

void board_start() {
    // The board's console is a terminal: lines reach it as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    mkdir(board_path("/run").c_str(), 0755);
    board_control_start();
}
