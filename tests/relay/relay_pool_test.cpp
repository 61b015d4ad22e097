// The relay's job queue and worker pool.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "queue.h"
#include "test_support.h"
#include "threadpool.h"

namespace {
// Jobs that report when they start and block until the test opens the latch.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool open = false;

    static void* job(void* arg) {
        auto* latch = static_cast<Latch*>(arg);
        std::unique_lock l(latch->m);
        latch->started++;
        latch->cv.notify_all();
        latch->cv.wait(l, [&] { return latch->open; });
        return nullptr;
    }
    void wait_started(int n) {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return started >= n; })) << started;
    }
    void release() {
        std::scoped_lock l(m);
        open = true;
        cv.notify_all();
    }
};

int total_of(threadpool_t* pool) {
    std::scoped_lock l(pool->mutex);
    return pool->num_total;
}

// Waits (generously) until the pool runs `n` workers.
bool wait_total(threadpool_t* pool, int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total_of(pool) != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// How long the tests' pools keep an idle worker beyond the kept ones: a fraction of kPoolIdle, so
// that workers come and go many times while a test watches.
constexpr std::chrono::milliseconds kTestIdle{100};

// A pool lives for the whole program: its detached workers keep using it.
threadpool_t* new_pool(int max, int hold) {
    auto* pool = new threadpool_t;
    int rc = 0;
    CaptureOutput([&] { rc = threadpool_init(pool, max, hold, kTestIdle); });
    EXPECT_EQ(rc, 0);
    return pool;
}
}  // namespace

TEST(RelayQueue, SlotsHoldOneRecordLessAndKeepTheirOrder) {
    static que_t* q = nullptr;  // a queue lives for the whole program
    ASSERT_EQ(que_init(&q, sizeof(int), 256), 0);
    for (int i = 0; i < 255; i++) ASSERT_EQ(que_post(&i, q), 0) << i;
    int extra = 255;
    EXPECT_EQ(que_post(&extra, q), -1);
    for (int i = 0; i < 255; i++) {
        int got = -1;
        ASSERT_EQ(que_get(&got, q), 0);
        EXPECT_EQ(got, i);
    }
    int none;
    EXPECT_EQ(que_get(&none, q), -1);
    // The ring wraps: posts after takes reuse the slots.
    EXPECT_EQ(que_post(&extra, q), 0);
    EXPECT_EQ(que_get(&none, q), 0);
    EXPECT_EQ(none, 255);
}

TEST(RelayPool, GrowsPerBusyJobAndShrinksBackToTheKeptWorkers) {
    threadpool_t* pool = new_pool(500, 20);
    ASSERT_TRUE(wait_total(pool, 20));
    auto* latch = new Latch;  // the pool may outlive the test's frame
    CaptureOutput([&] {
        for (int i = 1; i <= 25; i++) {
            ASSERT_EQ(threadpool_addjob(pool, Latch::job, latch), 0);
            latch->wait_started(i);  // each job is taken and busy before the next arrives
        }
    });
    EXPECT_EQ(total_of(pool), 25);
    latch->release();
    // Idle for about the pool's idle time, the five extra workers leave; the kept ones stay through
    // many more of it.
    CaptureOutput([&] { EXPECT_TRUE(wait_total(pool, 20)) << total_of(pool); });
    std::this_thread::sleep_for(10 * kTestIdle);
    EXPECT_EQ(total_of(pool), 20);
}

TEST(RelayPool, RefusesAJobWhenEveryWorkerIsBusyAtTheMost) {
    threadpool_t* pool = new_pool(2, 1);
    auto* latch = new Latch;
    CaptureOutput([&] {
        ASSERT_EQ(threadpool_addjob(pool, Latch::job, latch), 0);
        latch->wait_started(1);
        ASSERT_EQ(threadpool_addjob(pool, Latch::job, latch), 0);
        latch->wait_started(2);
        EXPECT_EQ(threadpool_addjob(pool, Latch::job, latch), -1);
    });
    latch->release();
}

// Jobs posted together each find a worker: one that waits is spoken for at the post, so the 21st job
// of a burst starts a worker of its own instead of queueing behind the 20 kept ones.
TEST(RelayPool, JobsPostedTogetherAllRunAtOnce) {
    threadpool_t* pool = new_pool(500, 20);
    ASSERT_TRUE(wait_total(pool, 20));
    auto* latch = new Latch;
    CaptureOutput([&] {
        for (int i = 0; i < 25; i++) ASSERT_EQ(threadpool_addjob(pool, Latch::job, latch), 0);
        latch->wait_started(25);
    });
    EXPECT_EQ(total_of(pool), 25);
    latch->release();
}
