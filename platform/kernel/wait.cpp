// Wait queues and SIGIO lists of the kernel stand-in. Sleepers wait on one host condition with a
// deadline; a queue's wake-up count tells them whether they were woken.
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/kernel_sim.h"

namespace {

// Never destroyed: a thread may still wait on them while the program exits.
std::mutex& g_lock = *new std::mutex;  // guards queues' wake-ups, g_interrupts, SIGIO lists, g_signals
std::condition_variable& g_changed = *new std::condition_variable;
unsigned long g_interrupts;  // signals to sleepers (kernel_signal_sleepers)
unsigned long g_signals;     // sent through kill_fasync
bool g_sleeps_ended;         // kernel_end_sleeps, also under g_lock

}  // namespace

void init_waitqueue_head(wait_queue_head_t* q) {
    std::scoped_lock l(g_lock);
    q->wakeups = 0;
}

void wake_up_interruptible(wait_queue_head_t* q) {
    std::scoped_lock l(g_lock);
    q->wakeups++;
    g_changed.notify_all();
}

unsigned long __wait_queue_wakeups(wait_queue_head_t* q) {
    std::scoped_lock l(g_lock);
    return q->wakeups;
}

long __wait_queue_sleep(wait_queue_head_t* q, unsigned long seen, long timeout) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(1000 / HZ) * timeout;
    std::unique_lock l(g_lock);
    unsigned long interrupts = g_interrupts;
    bool woken = g_changed.wait_until(
        l, deadline, [&] { return q->wakeups != seen || g_interrupts != interrupts || g_sleeps_ended; });
    if (g_interrupts != interrupts || g_sleeps_ended) return -ERESTARTSYS;
    if (!woken) return 0;
    long left = long((deadline - Clock::now()) / std::chrono::milliseconds(1000 / HZ));
    return left > 0 ? left : 1;
}

void kernel_signal_sleepers() {
    std::scoped_lock l(g_lock);
    g_interrupts++;
    g_changed.notify_all();
}

void kernel_end_sleeps() {
    std::scoped_lock l(g_lock);
    g_sleeps_ended = true;
    g_changed.notify_all();
}

int fasync_helper(int fd, struct file* filp, int on, struct fasync_struct** fapp) {
    std::scoped_lock l(g_lock);
    fasync_struct** p = fapp;
    while (*p && (*p)->fa_file != filp) p = &(*p)->fa_next;
    if (on) {
        if (*p) {
            (*p)->fa_fd = fd;
            return 0;
        }
        *p = new (std::nothrow) fasync_struct{fd, nullptr, filp};
        return *p ? 1 : -ENOMEM;
    }
    if (!*p) return 0;
    fasync_struct* gone = *p;
    *p = gone->fa_next;
    delete gone;
    return 1;
}

void kill_fasync(struct fasync_struct** fp, int, int) {
    std::scoped_lock l(g_lock);
    for (fasync_struct* fa = *fp; fa; fa = fa->fa_next) {
        // The signal goes to the file's owner, which the kernel finds through the file.
        if (fa->fa_file->f_op) g_signals++;
    }
    g_changed.notify_all();
}

unsigned long kernel_signals_sent() {
    std::scoped_lock l(g_lock);
    return g_signals;
}

bool kernel_wait_signals(unsigned long count, int timeout_ms) {
    std::unique_lock l(g_lock);
    return g_changed.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return g_signals >= count; });
}
