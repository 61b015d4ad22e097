// The worker pool.
#include "threadpool.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "board/board.h"
#include "system/kel_socket_utils.h"

// Never destroyed: its workers still wait on it while the program exits.
threadpool_t& gthreadpool = *new threadpool_t;

// One job, or false once the worker has left: idle for the pool's idle time while more than the
// kept workers run and none of the waiting ones is spoken for by a posted job. The job's post
// already counted this worker out of the free ones.
static bool wait_for_job(threadpool_t* pool, job_t* job) {
    auto idle_end = std::chrono::steady_clock::now() + pool->idle;
    std::unique_lock l(pool->mutex);
    for (;;) {
        unsigned long seen = pool->posted;
        l.unlock();
        bool got = que_get(job, pool->pque_job) == 0;
        l.lock();
        if (got) return true;
        // A job posted after the take above changed `posted` under this lock: no wake-up is lost.
        if (pool->job_posted.wait_until(l, idle_end, [&] { return pool->posted != seen; })) continue;
        // Deciding and counting in one step, so that idle workers leaving together never take the pool
        // below num_hold, nor below the workers that posted jobs count on.
        if (pool->num_total > pool->num_hold && pool->num_free > 0) {
            pool->num_total--;
            pool->num_free--;
            printf("[thread pool]thread exited,total:%d!\n", pool->num_total);
            return false;
        }
        idle_end = std::chrono::steady_clock::now() + pool->idle;
    }
}

static void* threadpool_worker(void* arg) {
    auto* pool = static_cast<threadpool_t*>(arg);
    board_name_thread("PROXY JOB");
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    {
        std::scoped_lock l(pool->mutex);
        printf("[threadpool]new thread created,total:%d!\n", pool->num_total);
    }
    job_t job;
    while (wait_for_job(pool, &job)) {
        job.pfunc(job.parg);
        std::scoped_lock l(pool->mutex);
        pool->num_free++;
    }
    return nullptr;
}

// Starts one worker, counted as running and waiting from the start, so that the next job finds it.
// REQUIRES: pool->mutex.
static int start_worker(threadpool_t* pool) {
    pool->num_total++;
    pool->num_free++;
    pthread_t tid;
    if (Kel_detach_thread_create(&tid, threadpool_worker, pool) != 0) {
        pool->num_total--;
        pool->num_free--;
        return -1;
    }
    return 0;
}

int threadpool_init(threadpool_t* pool, int thread_max, int thread_num_init, std::chrono::milliseconds idle) {
    std::scoped_lock l(pool->mutex);
    pool->num_max = thread_max;
    pool->idle = idle;
    pool->num_hold = thread_num_init;
    pool->num_total = pool->num_free = 0;
    pool->posted = 0;
    if (que_init(&pool->pque_job, sizeof(job_t), kPoolSlots) != 0) return -1;
    for (int i = 0; i < thread_num_init; i++)
        if (start_worker(pool) != 0) return -1;
    return 0;
}

int threadpool_addjob(threadpool_t* pool, void* (*function)(void*), void* argument) {
    std::scoped_lock l(pool->mutex);
    if (pool->num_free == 0 && (pool->num_total >= pool->num_max || start_worker(pool) != 0)) return -1;
    job_t job{argument, function};
    if (que_post(&job, pool->pque_job) != 0) return -1;
    // The job speaks for a waiting worker now, not when one takes it: jobs posted together each
    // find a worker of their own, a new one when all the waiting ones are spoken for.
    pool->num_free--;
    pool->posted++;
    pool->job_posted.notify_one();
    return 0;
}
