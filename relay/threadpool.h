// A growable pool of detached worker threads ("PROXY JOB") that run jobs from one queue. num_hold
// workers stay at all times; when a job finds every waiting worker spoken for by the jobs posted
// before it, another starts, up to num_max; a worker idle for the pool's idle time (kPoolIdle)
// leaves while more than num_hold run. Workers wait for jobs on a condition.
// The pool lives for the whole program and is never freed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "queue.h"

struct job_t {
    void* parg;
    void* (*pfunc)(void*);
};

struct threadpool_t {
    int num_max;                     // most workers
    int num_total;                   // workers running
    int num_free;                    // workers waiting for a job and not yet spoken for by a posted one
    int num_hold;                    // workers kept when idle
    unsigned long posted;            // jobs posted so far: a waiting worker wakes when it changes
    std::chrono::milliseconds idle;  // how long a worker beyond the kept ones waits before it leaves
    que_t* pque_job;                 // kPoolSlots slots of one job_t
    std::mutex mutex;                // guards the counters
    std::condition_variable job_posted;
};

inline constexpr size_t kPoolSlots = 256;
inline constexpr std::chrono::seconds kPoolIdle{5};

// Sets the pool up and starts `thread_num_init` workers; 0, or -1. `idle` is kPoolIdle but in the
// pool's own tests, which watch workers leave in a fraction of it.
int threadpool_init(threadpool_t* pool, int thread_max, int thread_num_init,
                    std::chrono::milliseconds idle = kPoolIdle);
// Queues a job, starting a worker first when none is waiting; 0, or -1 when the queue is full or
// no worker may or can be started.
int threadpool_addjob(threadpool_t* pool, void* (*function)(void*), void* argument);

// The relay's pool: 500 workers at most, 20 kept.
extern threadpool_t& gthreadpool;
