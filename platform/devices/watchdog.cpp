// Hardware watchdog of the board. It counts on the host's monotonic clock: like the real counter,
// it is not moved when the board clock is set.
#include "devices/watchdog.h"

#include <linux/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_dev.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeout = 30;  // seconds, until the program sets its own
constexpr int kMaxTimeout = 3600;

std::atomic<bool> g_resets{false};

class Watchdog : public BoardDevice {
  public:
    ~Watchdog() override {
        {
            std::scoped_lock l(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        if (counter_.joinable()) counter_.join();
    }

    int open(BoardFile&) override {
        std::scoped_lock l(lock_);
        if (!counter_.joinable()) {
            restart();
            counter_ = std::thread([this] { count(); });
        }
        return 0;
    }

    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override {
        switch (cmd) {
            case WDIOC_KEEPALIVE:
                feed();
                return 0;
            case WDIOC_GETTIMEOUT: {
                if (arg < 4096) return -EFAULT;
                std::scoped_lock l(lock_);
                memcpy(reinterpret_cast<void*>(arg), &timeout_, sizeof timeout_);
                return 0;
            }
            case WDIOC_SETTIMEOUT: {
                if (arg < 4096) return -EFAULT;
                int seconds;
                memcpy(&seconds, reinterpret_cast<const void*>(arg), sizeof seconds);
                if (seconds < 1 || seconds > kMaxTimeout) return -EINVAL;
                {
                    std::scoped_lock l(lock_);
                    timeout_ = seconds;
                    restart();
                }
                changed_.notify_all();
                return 0;
            }
        }
        return -ENOTTY;
    }

    ssize_t write(BoardFile&, const void*, size_t n) override {
        if (n > 0) feed();
        return ssize_t(n);
    }

    unsigned long long feeds() {
        std::scoped_lock l(lock_);
        return feeds_;
    }

    int timeout() {
        std::scoped_lock l(lock_);
        return timeout_;
    }

    bool running() {
        std::scoped_lock l(lock_);
        return counter_.joinable();
    }

  private:
    // Under lock_: the count starts again from the full time-out.
    void restart() { deadline_ = Clock::now() + std::chrono::seconds(timeout_); }

    void feed() {
        {
            std::scoped_lock l(lock_);
            feeds_++;
            restart();
        }
        changed_.notify_all();
    }

    // The counter: runs from the first open for the program's life.
    void count() {
        board_name_thread("sim watchdog");
        std::unique_lock l(lock_);
        while (!stop_) {
            changed_.wait_until(l, deadline_);
            if (stop_ || Clock::now() < deadline_) continue;
            // Holding the output's lock until the end: as on a reset board, no thread prints after it.
            flockfile(stdout);
            fputs_unlocked("watchdog reset\n", stdout);
            fflush_unlocked(stdout);
            if (g_resets.load()) _exit(kBoardWatchdogResetStatus);
            funlockfile(stdout);
            restart();
        }
    }

    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    int timeout_ = kDefaultTimeout;
    Clock::time_point deadline_;
    unsigned long long feeds_ = 0;
    bool stop_ = false;
    std::thread counter_;  // started by the first open, joined at the end of the program
};

Watchdog g_watchdog;

int watchdog_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.size() == 2 && args[0] == "resets" && (args[1] == "on" || args[1] == "off")) {
        board_watchdog_enable_resets(args[1] == "on");
    } else if (!args.empty()) {
        reply = "usage: watchdog [resets on|off]\n";
        return 1;
    }
    reply = std::string("running ") + (g_watchdog.running() ? "yes" : "no") + "\ntimeout " +
            std::to_string(g_watchdog.timeout()) + "\nfeeds " + std::to_string(g_watchdog.feeds()) +
            "\nresets " + (g_resets.load() ? "on" : "off") + "\n";
    return 0;
}

}  // namespace

void board_watchdog_enable_resets(bool on) {
    g_resets = on;
}

unsigned long long board_watchdog_feeds() {
    return g_watchdog.feeds();
}

void board_watchdog_start() {
    board_register_device("/dev/misc/ipcamera_wdt", &g_watchdog);
    board_control_register("watchdog",
                           "watchdog [resets on|off]   (time-out, feeds, whether an expiry ends dvsd)",
                           watchdog_verb);
}
