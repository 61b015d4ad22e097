// Jiffies and kernel timers of the kernel stand-in, and the "sim ktimer" thread that runs the
// timers when due and the tasklets scheduled from process context. The thread waits on a condition
// until the earliest expiry; timers of one expiry run in the order they were set.
#include <linux/interrupt.h>
#include <linux/timer.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "chips/gpio_lines.h"
#include "kernel/kernel_sim.h"
#include "kernel/ktimer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTick(1000 / HZ);

Clock::time_point origin() {
    static const Clock::time_point start = Clock::now();
    return start;
}

using Key = std::pair<unsigned long, uint64_t>;  // expiry, order of setting

// Never destroyed: the thread goes on using them while the program exits.
std::mutex& g_lock = *new std::mutex;  // guards everything below and the timers' pending flags
std::condition_variable& g_changed = *new std::condition_variable;
std::map<Key, timer_list*>& g_queue = *new std::map<Key, timer_list*>;
std::map<timer_list*, Key>& g_keys = *new std::map<timer_list*, Key>;
uint64_t g_order;
bool g_tasklets_wanted;

void run_thread() {
    pthread_setname_np(pthread_self(), "sim ktimer");
    std::unique_lock l(g_lock);
    for (;;) {
        if (g_tasklets_wanted) {
            g_tasklets_wanted = false;
            l.unlock();
            kernel_irq_enter();
            gpio_time_catch_up();
            kernel_irq_leave();  // runs the tasklets
            l.lock();
            continue;
        }
        if (g_queue.empty()) {
            g_changed.wait(l);
            continue;
        }
        unsigned long due = g_queue.begin()->first.first;
        if (jiffies < due) {
            g_changed.wait_until(l, origin() + kTick * due);
            continue;
        }
        // Interrupt context comes before the queue's lock, as for a handler that sets a timer.
        l.unlock();
        kernel_irq_enter();
        l.lock();
        if (!g_queue.empty() && g_queue.begin()->first.first <= jiffies) {
            timer_list* t = g_queue.begin()->second;
            g_queue.erase(g_queue.begin());
            g_keys.erase(t);
            t->pending = 0;
            void (*function)(unsigned long) = t->function;
            unsigned long data = t->data;
            l.unlock();
            function(data);
        } else {
            l.unlock();
        }
        kernel_irq_leave();
        l.lock();
    }
}

// Under g_lock.
void start_thread() {
    static bool started;
    if (started) return;
    started = true;
    std::thread(run_thread).detach();
}

// Under g_lock.
bool unqueue(timer_list* t) {
    auto it = g_keys.find(t);
    if (it == g_keys.end()) return false;
    g_queue.erase(it->second);
    g_keys.erase(it);
    t->pending = 0;
    return true;
}

}  // namespace

unsigned long __jiffies(void) {
    return (unsigned long)((Clock::now() - origin()) / kTick);
}

void ktimer_wake_for_tasklets() {
    std::scoped_lock l(g_lock);
    start_thread();
    g_tasklets_wanted = true;
    g_changed.notify_one();
}

void init_timer(struct timer_list* timer) {
    std::scoped_lock l(g_lock);
    unqueue(timer);
    timer->pending = 0;
}

int mod_timer(struct timer_list* timer, unsigned long expires) {
    std::scoped_lock l(g_lock);
    start_thread();
    bool was = unqueue(timer);
    timer->expires = expires;
    timer->pending = 1;
    Key key{expires, g_order++};
    g_queue[key] = timer;
    g_keys[timer] = key;
    g_changed.notify_one();
    return was;
}

void add_timer(struct timer_list* timer) {
    mod_timer(timer, timer->expires);
}

int del_timer(struct timer_list* timer) {
    std::scoped_lock l(g_lock);
    return unqueue(timer);
}

int del_timer_sync(struct timer_list* timer) {
    // A running timer function holds interrupt context.
    kernel_irq_enter();
    int was = del_timer(timer);
    kernel_irq_leave();
    return was;
}

unsigned long kernel_jiffies() {
    return jiffies;
}

namespace {

struct Call {
    timer_list timer;
    std::function<void()> fn;
};

void run_call(unsigned long data) {
    std::unique_ptr<Call> call(reinterpret_cast<Call*>(data));
    call->fn();
}

}  // namespace

void kernel_timer_call(unsigned long expires, std::function<void()> fn) {
    auto* call = new Call{{}, std::move(fn)};
    init_timer(&call->timer);
    call->timer.function = run_call;
    call->timer.data = reinterpret_cast<unsigned long>(call);
    mod_timer(&call->timer, expires);
}
