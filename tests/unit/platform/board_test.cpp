// The simulated board: paths, tools, clock and the board root.
#include "board/board.h"
#include "board/board_control.h"
#include "board/board_root.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

TEST(BoardPath, PrefixesTheBoardRootOnlyForAbsolutePaths) {
    TempBoardRoot root;
    EXPECT_EQ(board_path("/dvs/net_way.ini"), root.dir() + "/dvs/net_way.ini");
    EXPECT_EQ(board_path("relative.ini"), "relative.ini");
    // And back: only a path inside the root loses it.
    EXPECT_EQ(board_path_of(root.dir() + "/mnt/disk_1/a b.tar.gz"), "/mnt/disk_1/a b.tar.gz");
    EXPECT_EQ(board_path_of(root.dir() + "x/mnt"), root.dir() + "x/mnt");
    EXPECT_EQ(board_path_of("/elsewhere"), "/elsewhere");
    unsetenv("DVS_ROOT");
    EXPECT_EQ(board_path("/dvs/net_way.ini"), "/dvs/net_way.ini");
}

TEST(BoardSystem, UnknownCommandsAreRefusedAndLogged) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    EXPECT_EQ(board_system("rm -rf /; reboot"), -1);
    EXPECT_EQ(root.read("/run/commands.log"), "rm -rf /; reboot\trefused: not a board tool\n");
}

TEST(BoardSystem, RegisteredToolsGetTheirWordsAndShellSyntaxIsRefused) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    static std::vector<std::string> seen;
    // A tool of its own: the real ones (insmod and the like) stay registered for other tests.
    board_register_tool("dvs-test-tool", [](const std::vector<std::string>& words) {
        seen = words;
        return 0;
    });
    EXPECT_EQ(board_system("/sbin/dvs-test-tool /driver/tuner.ko gCountry=39"), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"/sbin/dvs-test-tool", "/driver/tuner.ko", "gCountry=39"}));
    EXPECT_EQ(board_system("/sbin/dvs-test-tool x.ko; reboot"), -1);
    EXPECT_EQ(board_system("/sbin/dvs-test-tool $(reboot)"), -1);
    // Trailing redirections that only quieten the tool are accepted; any other is refused.
    EXPECT_EQ(board_system("/sbin/dvs-test-tool q.ko 1>&2 >/dev/null"), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"/sbin/dvs-test-tool", "q.ko"}));
    EXPECT_EQ(board_system("/sbin/dvs-test-tool q.ko >/dvs/x"), -1);
    EXPECT_EQ(board_system("/sbin/dvs-test-tool >/dev/null q.ko"), -1);
    EXPECT_EQ(root.read("/run/commands.log"),
              "/sbin/dvs-test-tool /driver/tuner.ko gCountry=39\tstatus 0\n"
              "/sbin/dvs-test-tool x.ko; reboot\trefused: not a board tool\n"
              "/sbin/dvs-test-tool $(reboot)\trefused: not a board tool\n"
              "/sbin/dvs-test-tool q.ko 1>&2 >/dev/null\tstatus 0\n"
              "/sbin/dvs-test-tool q.ko >/dvs/x\trefused: not a board tool\n"
              "/sbin/dvs-test-tool >/dev/null q.ko\trefused: not a board tool\n");
}

TEST(BoardExec, EachWordReachesTheToolWholeAndTheLogShowsItQuoted) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    static std::vector<std::string> seen;
    board_register_tool("dvs-test-tool", [](const std::vector<std::string>& words) {
        seen = words;
        return 3;
    });
    const std::vector<std::string> words = {"/sbin/dvs-test-tool", "-o",
                                            "/mnt/disk_1/a b'$(reboot)`id`;x.tar.gz", "line\nbreak\ttab"};
    EXPECT_EQ(board_exec(words), 3);
    EXPECT_EQ(seen, words);
    EXPECT_EQ(board_exec({"reboot"}), -1);  // a tool the board acts out only through the shell form
    EXPECT_EQ(board_exec({}), -1);
    EXPECT_EQ(root.read("/run/commands.log"),
              "/sbin/dvs-test-tool -o '/mnt/disk_1/a b'\\''$(reboot)`id`;x.tar.gz' "
              "'line\\x0Abreak\\x09tab'\tstatus 3\n"
              "reboot\trefused: not a board tool\n");
}

TEST(BoardSystem, RebootReturnsAndEndsTheProcessAMomentLaterWithTheRebootStatus) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    // What the caller prints after the command still comes out.
    EXPECT_EXIT(
        {
            if (board_system("reboot") == 0) fprintf(stderr, "after the command\n");
            sleep(60);
            _exit(1);
        },
        testing::ExitedWithCode(kBoardRebootStatus), "after the command");
    EXPECT_EQ(root.read("/run/commands.log"), "reboot\treboot\n");
}

// While the fuzz target of the client's commands runs them, a reboot is only logged and a sleep
// passes at once (else the child would end with the reboot status, or hang in its sleep).
TEST(BoardSystem, WhileFuzzingARebootIsOnlyLoggedAndASleepPasses) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    EXPECT_EXIT(
        {
            bool was = board_set_fuzzing(true);
            if (!was && board_system("reboot") == 0) board_sleep(3600);
            _exit(board_set_fuzzing(was) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(root.read("/run/commands.log"), "reboot\treboot\n");
}

TEST(BoardClock, SettingTheClockMovesOnlyTheBoardAndWakesSleepers) {
    time_t host = time(nullptr);
    board_set_time(host + 3600);
    EXPECT_NEAR(double(board_time()), double(host + 3600), 2);
    EXPECT_NEAR(double(time(nullptr)), double(host), 2);

    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> woke{false};
    // Moves the clock a day on every 100 ms until the sleeper is back, so that a move comes after the
    // sleep began however late this thread gets there.
    std::thread mover([&woke] {
        while (!woke) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            board_set_time(board_time() + 86400);
        }
    });
    board_sleep(3600);  // ends once the clock has been moved past its end
    woke = true;
    mover.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // A clock set back does not stretch a sleep: it still ends after its real second.
    start = std::chrono::steady_clock::now();
    std::thread back([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        board_set_time(board_time() - 86400);
    });
    board_sleep(1);
    back.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    board_set_time(time(nullptr));
}

TEST(BoardClock, ASocketWaitEndsOnDataOrWhenTheClockPassesItsEnd) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(board_wait_readable(pair[0], 3600 * 1000), 1);
    char byte;
    ASSERT_EQ(read(pair[0], &byte, 1), 1);

    std::atomic<bool> woke{false};
    std::thread mover([&woke] {
        while (!woke) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            board_set_time(board_time() + 86400);
        }
    });
    EXPECT_EQ(board_wait_readable(pair[0], 3600 * 1000), 0);  // a router that never answers
    woke = true;
    mover.join();
    board_set_time(time(nullptr));
    close(pair[0]);
    close(pair[1]);
}

// The clean stop of the sanitizer builds: once the sleeps are ended, every board sleep and wait is
// over at once, however long it was to last. In a child: the end lasts for the rest of the process.
TEST(BoardClock, EndedSleepsAreOverAtOnce) {
    EXPECT_EXIT(
        {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) _exit(2);
            board_end_sleeps();
            auto start = std::chrono::steady_clock::now();
            board_sleep(3600);
            bool over = BoardWait(3600).over() && board_wait_readable(pair[0], 3600 * 1000) == 0;
            _exit(over && std::chrono::steady_clock::now() - start < std::chrono::seconds(30) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BoardClock, OneClockForEveryProgramOfTheBoard) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    // Another program of the board (a child process here) sets the clock: this one reads it.
    const time_t host = time(nullptr);
    pid_t setter = fork();
    if (setter == 0) _exit(board_set_time(host + 86400) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(setter, &status, 0), setter);
    ASSERT_EQ(status, 0);
    // The shared clock is read again at most every 100 ms of the steady clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_NEAR(double(board_time()), double(host + 86400), 2);

    // A sleep here ends once another program has moved the clock past its end.
    pid_t mover = fork();
    if (mover == 0) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            board_set_time(board_time() + 86400);
        }
    }
    board_sleep(3600);
    kill(mover, SIGKILL);
    waitpid(mover, nullptr, 0);
    board_set_time(time(nullptr));
}

TEST(BoardClock, ASetIsReadBackAtOnceWhileOtherThreadsReadTheSharedClock) {
    TempBoardRoot root;
    std::filesystem::create_directories(root.path("/run"));
    // Other threads read the clock all the time, so the shared file is read again every 100 ms,
    // now and then while this thread sets the clock: a set must never give way to the file's
    // older offset.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&done] {
            while (!done) board_time();
        });
    const time_t start = 1'000'000'000;
    int stale = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (time_t t = start; std::chrono::steady_clock::now() < end; t += 60) {
        EXPECT_EQ(board_set_time(t), 0);  // not ASSERT: the readers must be joined first
        if (board_time() < t) ++stale;
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(stale, 0);
    board_set_time(time(nullptr));
}

TEST(BoardClock, TheClockVerbRefusesTimesOutsideTheClocksRange) {
    const time_t start = 1'000'000'000;
    struct Case {
        std::vector<std::string> words;
        int status;
        time_t expected;  // the board time after the verb, give or take the seconds the test takes
    };
    const Case cases[] = {
        {{"clock", "set", "9223372036854775807"}, 1, start},
        {{"clock", "set", "99999999999999999999"}, 1, start},  // beyond 64 bits
        {{"clock", "set", "1099511627777"}, 1, start},         // 2^40 + 1
        {{"clock", "set", "-1"}, 1, start},
        {{"clock", "set", "12x"}, 1, start},
        {{"clock", "set", ""}, 1, start},
        {{"clock", "set"}, 1, start},
        {{"clock", "advance", "9223372036854775807"}, 1, start},  // the sum overflowed
        {{"clock", "advance", "-9223372036854775807"}, 1, start},
        {{"clock", "advance", "-1000000001"}, 1, start},    // before 0
        {{"clock", "advance", "1099511627776"}, 1, start},  // past 2^40
        {{"clock", "advance", "soon"}, 1, start},
        {{"clock", "set", "1099511627776"}, 0, kBoardTimeMax},
        {{"clock", "set", "0"}, 0, 0},
        {{"clock", "advance", "-1000000000"}, 0, start - 1'000'000'000},
        {{"clock", "advance", "3600"}, 0, start + 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + (c.words.size() > 2 ? c.words[2] : "(none)"));
        ASSERT_EQ(board_set_time(start), 0);
        std::string reply;
        EXPECT_EQ(board_control_call(c.words, reply), c.status);
        if (c.status != 0) {
            EXPECT_EQ(reply, "usage: clock [set EPOCH | advance SECONDS]\n");
        }
        EXPECT_NEAR(double(board_time()), double(c.expected), 60);
    }
    // Set from the program, the clock refuses such times too and keeps its own.
    ASSERT_EQ(board_set_time(start), 0);
    EXPECT_EQ(board_set_time(-1), -1);
    EXPECT_EQ(board_set_time(kBoardTimeMax + 1), -1);
    EXPECT_NEAR(double(board_time()), double(start), 60);
    board_set_time(time(nullptr));
}

TEST(BoardRoot, InitLaysOutTheBoardFilesAndKeepsThemOnASecondRun) {
    TempBoardRoot root;
    ASSERT_EQ(board_root_init(root.dir()), 0);
    for (const char* f : {"/dvs/config_chn.ini", "/dvs/net_way.ini", "/dvs/user_list.ini", "/dvs/netway.txt",
                          "/dvs/intranetOk", "/proc/cmdline", "/proc/partitions"})
        EXPECT_TRUE(std::filesystem::exists(root.path(f))) << f;
    EXPECT_TRUE(std::filesystem::is_directory(root.path("/mnt")));
    EXPECT_EQ(root.read("/dvs/netway.txt"), "eth0");

    std::string sn = root.read("/dvs/SN");
    ASSERT_EQ(sn.size(), 18u);
    for (int i = 0; i < 6; i++) EXPECT_TRUE(isalnum(static_cast<unsigned char>(sn[i] ^ sn[12 + i])));
    EXPECT_EQ(sn.substr(6).find('\0'), std::string::npos);

    // The first user's password is the serial's last six characters, the file private.
    std::string users = root.read("/dvs/user_list.ini");
    EXPECT_NE(users.find("= " + sn.substr(12, 6) + "\n"), std::string::npos);
    struct stat st {};
    stat(root.path("/dvs/user_list.ini").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    root.write("/dvs/lastAudio", "7");
    ASSERT_EQ(board_root_init(root.dir()), 0);
    EXPECT_EQ(root.read("/dvs/SN"), sn);
    EXPECT_EQ(root.read("/dvs/lastAudio"), "7");
}
