// The simulated board: what dvsd calls on that is not its own code.
// On the board these calls are the plain system calls and paths; here the board's file system lives
// under the directory named by DVS_ROOT, its tools are acted out, and its clock is the host's clock
// plus an offset of its own.
#pragma once

#include <pthread.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

// Maps an absolute board path ("/dvs/net_way.ini") into the board root. Paths are never resolved
// against the host's /dvs, /mnt or /update when DVS_ROOT is set.
std::string board_path(const std::string& path);

// The board path of `host`, a path under the board root as board_path made it ("/mnt/disk_1/x");
// `host` itself when it lies outside the root (and always on the board).
std::string board_path_of(const std::string& host);

// Runs a board tool. Nothing reaches a host shell: each known command is logged under the board
// root (run/commands.log) and acted out; an unknown one is logged and refused with -1.
// "reboot" returns 0, and kBoardRebootDelay later the output is flushed and the process ends with
// status 75, which the launcher restarts; run by another program than dvsd, it first stops dvsd with
// SIGTERM and waits until it has ended, as the board's reboot stops its programs.
int board_system(const char* command);
// Notes the calling process as the board's main program (dvsd), whom a "reboot" run by another
// program of the board stops first.
void board_note_main_program();

// Runs a board tool from its argument vector, as fork and exec do on the board: each word reaches
// the tool whole, whatever it holds, and no shell sees it. Logged (words that are not plain shown
// in single quotes, control characters as \xNN) and acted out as board_system does; the tool's
// status, or -1 for an unknown tool.
int board_exec(const std::vector<std::string>& argv);

// Adds a line "COMMAND<TAB>OUTCOME" to run/commands.log, the board's record of the tools it ran and
// of what its start-up did (`dvs-board commands` shows it).
void board_log_command(const char* command, const char* outcome);

// For the fuzz target of the commands a client sends, while it runs them: a "reboot" is only logged
// and board_sleep returns at once, so that the target goes on after a command that reboots the box
// and does not wait before it. Off by default; returns the previous setting.
bool board_set_fuzzing(bool on);

// Status the process ends with when the board "reboots", and how long after the command.
constexpr int kBoardRebootStatus = 75;
constexpr std::chrono::seconds kBoardRebootDelay{3};

// Acts out one board tool: gets the command's words (words[0] is the tool as written, such as
// "/sbin/insmod") and returns the status the shell would. Each part of the board registers its tools.
using BoardTool = int (*)(const std::vector<std::string>& words);
void board_register_tool(const std::string& name, BoardTool tool);

// Names the calling thread in the operating system (top -H, a debugger), cut to the 15 characters
// it keeps. The simulated board's own threads begin their names with "sim ".
void board_name_thread(const std::string& name);

// Makes `attr` start a thread at the real-time round-robin policy with `priority`, as the board's
// kernel runs the player's workers. The host refuses that policy inside the test's namespace, and a
// real-time thread that kept the CPU could starve the machine, so here the attributes keep the
// normal policy (said once on the standard output). 0.
int board_thread_attr_realtime(pthread_attr_t* attr, int priority);

// The board clock: host time plus an offset that only the board changes. The offset is kept in the
// board root, so every program on the board (dvsd, relaymate, dvs-board) reads and moves one clock.
time_t board_time();
// The times the board clock takes: 0 to 2^40 s (some 34,800 years). Within them the sums of times
// and offsets never overflow.
constexpr time_t kBoardTimeMax = time_t(1) << 40;
// Sets the board clock (the board's settimeofday); the host clock is never touched. 0, or -1 with
// EINVAL for a time outside 0..kBoardTimeMax, which leaves the clock as it was.
int board_set_time(time_t t);
// Local broken-down board time (the board's clock holds local time).
struct tm board_localtime();
// Sleeps `seconds`, as the board does, whatever the board clock is set to meanwhile; wakes early when
// the board clock is moved forward past the end.
void board_sleep(unsigned seconds);
// The program is stopping (the clean stop of the sanitizer builds): every board_sleep, BoardWait and
// board_wait_readable, now and from now on, is over at once, as the pending signal of a process that
// is going down ends its sleeps on the board.
void board_end_sleeps();
// A wait of `seconds` that looks at something between its steps (board_sleep(1) each), measured as
// board_sleep measures it: over once its seconds of real time have passed or once the board clock is
// moved past its end, so a clock set back does not stretch it and one moved forward ends it.
class BoardWait {
  public:
    explicit BoardWait(unsigned seconds);
    bool over() const;
    // Seconds left by the nearer of the two ends; 0 once over.
    unsigned left() const;
    // Whether the board clock has been set back before the wait's beginning: a wait toward a time
    // of the board clock then ends and is measured again.
    bool clock_set_back() const;

  private:
    std::chrono::steady_clock::time_point real_end_;
    time_t board_begin_, board_end_;
};
// Waits until `fd` is readable or `ms` milliseconds have passed, as board_sleep measures them: no
// longer than that real time, and over as soon as the board clock is moved forward past the end.
// 1 readable, 0 time-out, -1 with errno when poll fails.
int board_wait_readable(int fd, unsigned ms);
