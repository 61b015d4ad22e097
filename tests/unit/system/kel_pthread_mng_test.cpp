/*
 * Checks that threads started through Kel_PthreadMng_Create are registered, named, joined and
 * reaped as callers rely on. Several tests hold their threads back with the shared counter
 * g_release and compare Kel_PthreadMng_Count or the captured output of Kel_PthreadMng_Wait with
 * what should remain. The registry and g_release outlive a single test, so a test that holds
 * threads sets the counter before starting them and empties the registry with Kel_PthreadMng_Wait
 * before it ends.
 */
#include "system/kel_pthread_mng.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {
std::atomic<int> g_release{0};  // threads whose number is below this may end

// Holds the thread while g_release is at or below its number, which is passed in the pointer
// itself. Number 1 keeps polling at 0 and 1 and ends at 2.
void* wait_turn(void* arg) {
    int n = int(reinterpret_cast<intptr_t>(arg));
    while (g_release.load() <= n) std::this_thread::sleep_for(1ms);
    return nullptr;
}

void* quick(void*) {
    return nullptr;
}

// Notes its kernel thread id where `arg` points, then ends.
void* note_tid(void* arg) {
    static_cast<std::atomic<pid_t>*>(arg)->store(gettid());
    return nullptr;
}

// True once the thread has left the kernel, which it does after all of its own code has run.
bool thread_gone(const std::atomic<pid_t>& tid) {
    // An id of 0 means the thread has not stored one yet, so it must not count as gone.
    return tid.load() != 0 && !std::filesystem::exists("/proc/self/task/" + std::to_string(tid.load()));
}
}  // namespace

TEST(PthreadMng, JoinsInRegistrationOrderEvenWhenALaterThreadEndsFirst) {
    g_release = 0;
    pthread_t tid;
    // "third" (number 0) may end at once; "first" and "second" only when released.
    ASSERT_EQ(Kel_PthreadMng_Create("first", &tid, nullptr, wait_turn, reinterpret_cast<void*>(1)), 0);
    ASSERT_EQ(Kel_PthreadMng_Create("second", &tid, nullptr, wait_turn, reinterpret_cast<void*>(1)), 0);
    // Lets number 0 through at once, since 1 <= 0 is false, while the two threads with number 1
    // stay in their loop.
    g_release = 1;
    ASSERT_EQ(Kel_PthreadMng_Create("third", &tid, nullptr, wait_turn, reinterpret_cast<void*>(0)), 0);
    std::this_thread::sleep_for(50ms);  // "third" has ended, the others wait
    std::string out = CaptureOutput([] {
        // Wait blocks on "first" until the counter reaches 2, so another thread has to raise it.
        // The delay gives Wait time to start blocking.
        std::thread releaser([] {
            std::this_thread::sleep_for(50ms);
            g_release = 2;
        });
        EXPECT_EQ(Kel_PthreadMng_Wait(), 0);
        releaser.join();
    });
    EXPECT_EQ(out,
              ">Info     : Thread first return\n"
              ">Info     : Thread second return\n"
              ">Info     : Thread third return\n");
    EXPECT_EQ(Kel_PthreadMng_Count(), 0);
}

TEST(PthreadMng, RefusesMissingNameOrEntry) {
    pthread_t tid;
    EXPECT_EQ(Kel_PthreadMng_Create(nullptr, &tid, nullptr, quick, nullptr), -1);
    EXPECT_EQ(Kel_PthreadMng_Create("x", &tid, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Kel_PthreadMng_Count(), 0);
}

TEST(PthreadMng, FailedStartLeavesNothingRegisteredAndTheNameUntouched) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 60);  // no machine has that much
    char name[] = "huge";
    pthread_t tid{};
    EXPECT_EQ(Kel_PthreadMng_Create(name, &tid, &attr, quick, nullptr), -1);
    EXPECT_STREQ(name, "huge");
    EXPECT_EQ(Kel_PthreadMng_Count(), 0);
    pthread_attr_destroy(&attr);
}

TEST(PthreadMng, FinishedThreadsAreReapedByTheNextRegistration) {
    pthread_t tid;
    CaptureOutput([&] {
        std::atomic<pid_t> ended[3]{};
        for (auto& t : ended) ASSERT_EQ(Kel_PthreadMng_Create("short", &tid, nullptr, note_tid, &t), 0);
        auto all_gone = [&] { return std::all_of(std::begin(ended), std::end(ended), thread_gone); };
        // Gives up after 3000 polls of 10 ms, about 30 seconds, so a thread that never ends fails
        // the test instead of hanging it.
        for (int i = 0; i < 3000 && !all_gone(); i++) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(all_gone());
        g_release = 0;
        // Number 0 with the counter at 0 keeps this thread running, so a count of 1 proves that
        // the three finished ones were dropped during this call.
        ASSERT_EQ(Kel_PthreadMng_Create("long", &tid, nullptr, wait_turn, reinterpret_cast<void*>(0)), 0);
        EXPECT_EQ(Kel_PthreadMng_Count(), 1);  // only the running one is left
        g_release = 1;
        Kel_PthreadMng_Wait();
    });
}

TEST(PthreadMng, DetachedThreadLeavesTheRegistryByItselfAndIsNeverJoined) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    g_release = 0;
    pthread_t tid;
    std::string out = CaptureOutput([&] {
        ASSERT_EQ(Kel_PthreadMng_Create("AVDT", &tid, &attr, wait_turn, reinterpret_cast<void*>(0)), 0);
        EXPECT_EQ(Kel_PthreadMng_Count(), 1);
        std::thread releaser([] {
            std::this_thread::sleep_for(50ms);
            g_release = 1;
        });
        EXPECT_EQ(Kel_PthreadMng_Wait(), 0);  // waits until the detached thread has gone
        releaser.join();
    });
    EXPECT_EQ(out, ">Info     : Thread AVDT return\n");
    EXPECT_EQ(Kel_PthreadMng_Count(), 0);
    pthread_attr_destroy(&attr);
}

TEST(PthreadMng, DelOfAnUnknownIdFails) {
    // The test's own thread was not started through Kel_PthreadMng_Create, so its id is not in the
    // registry.
    EXPECT_EQ(Kel_PthreadMng_Del(pthread_self()), -1);
}

namespace {
// Notes the calling thread's name as the operating system shows it.
void* note_os_name(void* arg) {
    std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
    std::getline(comm, *static_cast<std::string*>(arg));
    return nullptr;
}
}  // namespace

// Linux keeps at most 15 bytes of a thread name plus the terminator, so the 20-character name is
// shown as its first 15. The name has to be in place before the entry function runs, because
// note_os_name reads it only once.
TEST(PthreadMng, ARegisteredThreadCarriesItsNameInTheSystemCutToFifteenCharacters) {
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const Case& c : {Case{"AVDT", "AVDT"}, Case{"STREAM PROCESS", "STREAM PROCESS"},
                          Case{"A name of twenty chr", "A name of twent"}}) {
        SCOPED_TRACE(c.name);
        std::string shown;
        pthread_t tid;
        CaptureOutput([&] {
            ASSERT_EQ(Kel_PthreadMng_Create(c.name, &tid, nullptr, note_os_name, &shown), 0);
            Kel_PthreadMng_Wait();
        });
        EXPECT_EQ(shown, c.shown);
    }
}
