// Board root paths, board tools and the board clock.
#include "board/board.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

std::string board_path(const std::string& path) {
    const char* root = getenv("DVS_ROOT");
    if (!root || !*root || path.empty() || path[0] != '/') return path;
    return std::string(root) + path;
}

std::string board_path_of(const std::string& host) {
    const char* root = getenv("DVS_ROOT");
    if (!root || !*root) return host;
    std::string prefix = root;
    if (host.size() > prefix.size() && host.starts_with(prefix) && host[prefix.size()] == '/')
        return host.substr(prefix.size());
    return host;
}

// Detached threads (the recording-time display among them) may still sleep on the clock while the
// program ends, so its lock and condition are never destroyed.
static std::mutex& g_clock_lock = *new std::mutex;                             // guards the sleepers' wake-up
static std::condition_variable& g_clock_moved = *new std::condition_variable;  // the offset changed
static std::atomic<long long> g_clock_offset{0};             // board time minus host time, seconds
static std::atomic<bool> g_sleeps_ended{false};              // board_end_sleeps
static const int g_sleeps_end_fd = eventfd(0, EFD_CLOEXEC);  // readable once the sleeps are ended
// Keeps a read of the shared file from storing an offset older than a set made meanwhile; taken
// after g_clock_lock.
static std::mutex& g_clock_file_lock = *new std::mutex;

// The offset also lives in the board root (run/clock, rewritten whole by a rename), so that every
// program of the board and `dvs-board clock` share one clock, also while dvsd is not running. Without
// a board root, or before the clock was first set there, the offset is this process's own.
static std::string clock_file() {
    const char* root = getenv("DVS_ROOT");
    return root && *root ? board_path("/run/clock") : std::string();
}

// The file changes only when a program of the board sets the clock: it is read again at most every
// 100 ms, so the media threads' many reads of the clock stay cheap. This process's own moves take
// effect at once.
static long long clock_offset() {
    using namespace std::chrono;
    static std::atomic<long long> read_at{-1};  // steady-clock milliseconds of the last read
    long long now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    long long last = read_at.load();
    if (last >= 0 && now - last < 100) return g_clock_offset.load();
    if (!read_at.compare_exchange_strong(last, now)) return g_clock_offset.load();  // another thread reads
    std::scoped_lock l(g_clock_file_lock);
    long long offset = 0;
    std::string path = clock_file();
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (f && fscanf(f, "%lld", &offset) == 1) g_clock_offset.store(offset);
    if (f) fclose(f);
    return g_clock_offset.load();
}

static void share_clock_offset(long long offset) {
    std::string path = clock_file();
    if (path.empty()) return;
    std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = fopen(temp.c_str(), "we");
    if (!f) return;
    bool written = fprintf(f, "%lld\n", offset) > 0;
    if (fclose(f) == 0 && written && rename(temp.c_str(), path.c_str()) == 0) return;
    unlink(temp.c_str());
}

int board_thread_attr_realtime(pthread_attr_t*, int priority) {
    static std::once_flag told;
    std::call_once(told, [priority] {
        printf("board: real-time round-robin priority %d runs at the normal policy on the host\n", priority);
        fflush(stdout);
    });
    return 0;
}

void board_name_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

time_t board_time() {
    return time(nullptr) + time_t(clock_offset());
}

int board_set_time(time_t t) {
    if (t < 0 || t > kBoardTimeMax) return errno = EINVAL, -1;
    {
        std::scoped_lock l(g_clock_lock);
        std::scoped_lock file(g_clock_file_lock);
        long long offset = (long long)t - (long long)time(nullptr);
        g_clock_offset.store(offset);
        share_clock_offset(offset);
    }
    g_clock_moved.notify_all();
    return 0;
}

struct tm board_localtime() {
    // The board's clock holds local time and the board sets no zone, whatever the host's zone is.
    time_t now = board_time();
    struct tm out {};
    gmtime_r(&now, &out);
    return out;
}

static std::atomic<bool> g_fuzzing{false};

bool board_set_fuzzing(bool on) {
    return g_fuzzing.exchange(on);
}

void board_sleep(unsigned seconds) {
    if (g_fuzzing.load()) return;
    // As the board's own sleep, it lasts no longer than its seconds of real time, so a clock set back
    // does not stretch it; a clock moved forward past its end wakes it at once.
    auto real_end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    time_t end = board_time() + time_t(seconds);
    std::unique_lock l(g_clock_lock);
    for (auto now = std::chrono::steady_clock::now(); board_time() < end && now < real_end && !g_sleeps_ended;
         now = std::chrono::steady_clock::now()) {
        // A clock moved in this process wakes the sleepers at once; one moved by another program of
        // the board is seen at the next look, every second.
        g_clock_moved.wait_until(l, std::min(real_end, now + std::chrono::seconds(1)));
    }
}

void board_end_sleeps() {
    {
        std::scoped_lock l(g_clock_lock);
        g_sleeps_ended = true;
    }
    g_clock_moved.notify_all();
    eventfd_write(g_sleeps_end_fd, 1);
}

BoardWait::BoardWait(unsigned seconds)
    : real_end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)),
      board_begin_(board_time()),
      board_end_(board_begin_ + time_t(seconds)) {}

bool BoardWait::clock_set_back() const {
    return board_time() < board_begin_;
}

bool BoardWait::over() const {
    return left() == 0;
}

unsigned BoardWait::left() const {
    if (g_sleeps_ended) return 0;
    auto real = std::chrono::ceil<std::chrono::seconds>(real_end_ - std::chrono::steady_clock::now()).count();
    long long board = (long long)board_end_ - (long long)board_time();
    return unsigned(std::max<long long>(0, std::min<long long>(real, board)));
}

int board_wait_readable(int fd, unsigned ms) {
    auto real_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The board clock counts whole seconds: a wait ends by it once a full second past its length.
    time_t end = board_time() + time_t((ms + 999) / 1000);
    for (auto now = std::chrono::steady_clock::now(); board_time() < end && now < real_end && !g_sleeps_ended;
         now = std::chrono::steady_clock::now()) {
        // A moved clock is seen within a second, as board_sleep looks again every second.
        auto slice = std::min(real_end - now, std::chrono::steady_clock::duration(std::chrono::seconds(1)));
        pollfd p[2] = {{fd, POLLIN, 0}, {g_sleeps_end_fd, POLLIN, 0}};
        int ready = poll(p, 2, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0) return -1;
        if (p[0].revents) return 1;
        if (ready != 0) return 0;  // the sleeps were ended
    }
    return 0;
}

void board_log_command(const char* command, const char* outcome) {
    FILE* f = fopen(board_path("/run/commands.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\t%s\n", command, outcome);
    fclose(f);
}

static std::mutex g_tools_lock;                   // guards g_tools
static std::map<std::string, BoardTool> g_tools;  // tool name, without its folder -> actor

void board_register_tool(const std::string& name, BoardTool tool) {
    std::scoped_lock l(g_tools_lock);
    g_tools[name] = tool;
}

// The actor of the tool named by `word` ("/sbin/insmod" names insmod), or null.
static BoardTool find_tool(const std::string& word) {
    std::string name = word.substr(word.rfind('/') + 1);
    std::scoped_lock l(g_tools_lock);
    auto it = g_tools.find(name);
    return it == g_tools.end() ? nullptr : it->second;
}

// Acts out a tool and logs it under `line`.
static int run_tool(BoardTool tool, const std::vector<std::string>& words, const std::string& line) {
    if (!tool) {
        board_log_command(line.c_str(), "refused: not a board tool");
        return -1;
    }
    int status = tool(words);
    board_log_command(line.c_str(), ("status " + std::to_string(status)).c_str());
    return status;
}

static std::vector<std::string> split_words(const char* command) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Redirections that only keep a tool's output off the console: they change nothing the tool does.
static bool is_quiet_redirection(const std::string& word) {
    for (const char* quiet : {"1>&2", "2>&1", ">/dev/null", "1>/dev/null", "2>/dev/null"})
        if (word == quiet) return true;
    return false;
}

void board_note_main_program() {
    FILE* f = fopen(board_path("/run/dvsd.pid").c_str(), "we");
    if (!f) return;
    fprintf(f, "%d\n", int(getpid()));
    fclose(f);
}

// Whether process `pid` runs on this board root: a file left by an earlier boot must not send a
// signal to another process that has taken its number.
static bool runs_on_this_board(int pid) {
    const char* root = getenv("DVS_ROOT");
    if (!root || !*root) return false;
    const std::string wanted = std::string("DVS_ROOT=") + root;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');)
        if (variable == wanted) return true;
    return false;
}

// The board's reboot asks every program to stop (SIGTERM) and waits for them before it goes down:
// a "reboot" run by another program of the board (relaymate) stops the main program so, and dvsd
// closes what it must on the way out. A program that does not end in time is left to the reboot.
static void stop_main_program() {
    constexpr int kStopWaitMs = 30000;
    FILE* f = fopen(board_path("/run/dvsd.pid").c_str(), "re");
    if (!f) return;
    int pid = 0;
    bool noted = fscanf(f, "%d", &pid) == 1;
    fclose(f);
    if (!noted || pid <= 0 || pid == getpid()) return;
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;  // it has ended already
    // Checked once the descriptor holds the process, so the signal reaches the process checked.
    if (runs_on_this_board(pid) && syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0) {
        pollfd ended{fd, POLLIN, 0};  // readable once the process has ended
        poll(&ended, 1, kStopWaitMs);
    }
    close(fd);
}

int board_system(const char* command) {
    if (!command) return -1;
    std::vector<std::string> words = split_words(command);
    while (!words.empty() && is_quiet_redirection(words.back())) words.pop_back();
    // Anything else a shell would treat specially is refused: no board tool needs it.
    bool plain = !words.empty() && strchr(command, '\n') == nullptr;
    for (const std::string& w : words) plain = plain && strpbrk(w.c_str(), ";&|`$<>(){}\\\"'*?") == nullptr;
    if (plain && words[0] == "reboot" && words.size() == 1) {
        board_log_command(command, "reboot");
        if (g_fuzzing.load()) return 0;
        stop_main_program();
        // As on the board, the command returns and the system goes down a moment later: what the
        // caller does next (an answer it queues, a line it prints) still gets out.
        std::thread([] {
            board_name_thread("sim reboot");
            std::this_thread::sleep_for(kBoardRebootDelay);
            fflush(nullptr);
            _exit(kBoardRebootStatus);
        }).detach();
        return 0;
    }
    return run_tool(plain ? find_tool(words[0]) : nullptr, words, command);
}

// A word as a shell would need it written to mean the same: plain words as they are, others in
// single quotes; control characters as \xNN, so a word never breaks the log's line.
static std::string logged_word(const std::string& word) {
    static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-=+,:@%";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string out = "'";
    for (unsigned char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "'";
}

int board_exec(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::string line;
    for (const std::string& w : argv) line += (line.empty() ? "" : " ") + logged_word(w);
    return run_tool(find_tool(argv[0]), argv, line);
}
