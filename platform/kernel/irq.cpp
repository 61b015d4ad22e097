// Interrupt lines, interrupt context and tasklets of the kernel stand-in.
//
// The board has one CPU: handlers, timers and tasklets never run beside one another nor while
// process context keeps local interrupts off. Here that is one recursive lock, the interrupt
// context, held by whichever thread plays that part; the outermost release runs the handlers of
// raised lines and then the pending tasklets, as the kernel does on leaving an interrupt.
#include <asm/system.h>
#include <linux/interrupt.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "chips/gpio_lines.h"
#include "kernel/kernel_sim.h"
#include "kernel/ktimer.h"

namespace {

struct Action {
    irq_handler_t handler;
    void* dev_id;
};

// Never destroyed: handlers, timers and tasklets may still run while the program exits.
std::recursive_mutex& g_context = *new std::recursive_mutex;
thread_local int t_depth;  // the calling thread's holds of g_context

std::mutex& g_lock = *new std::mutex;  // guards g_actions and the tasklet queue
std::map<unsigned, Action>& g_actions = *new std::map<unsigned, Action>;
tasklet_struct* g_tasklets_head;
tasklet_struct* g_tasklets_tail;

// Runs the queued tasklets; whether there were any. In interrupt context.
bool run_tasklets() {
    tasklet_struct* t;
    {
        std::scoped_lock l(g_lock);
        t = g_tasklets_head;
        g_tasklets_head = g_tasklets_tail = nullptr;
    }
    bool ran = t != nullptr;
    while (t) {
        tasklet_struct* next = t->next;
        t->next = nullptr;
        {
            // A tasklet may schedule itself again while it runs.
            std::scoped_lock l(g_lock);
            t->state &= ~TASKLET_STATE_SCHED;
        }
        t->func(t->data);
        gpio_tasklet_ended();
        t = next;
    }
    return ran;
}

// Handlers of raised lines, then tasklets, until nothing is left. A handler that does not claim
// its line is not called again in this round, as the kernel stops calling a line nobody claims.
void run_pending() {
    for (int round = 0; round < 1000; round++) {
        bool ran = false;
        std::map<unsigned, Action> actions;
        {
            std::scoped_lock l(g_lock);
            actions = g_actions;
        }
        for (auto& [irq, action] : actions)
            if (gpio_irq_raised(irq) && action.handler(int(irq), action.dev_id, nullptr) == IRQ_HANDLED)
                ran = true;
        if (run_tasklets()) ran = true;
        if (!ran) return;
    }
}

}  // namespace

void kernel_irq_enter() {
    g_context.lock();
    t_depth++;
}

void kernel_irq_leave() {
    if (t_depth == 1) run_pending();
    t_depth--;
    g_context.unlock();
}

bool kernel_irqs_off() {
    return t_depth > 0;
}

void kernel_irq_poke() {
    if (t_depth > 0) return;
    kernel_irq_enter();
    kernel_irq_leave();
}

unsigned long __local_irq_save(void) {
    kernel_irq_enter();
    return 0;
}

void __local_irq_restore(unsigned long) {
    kernel_irq_leave();
}

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long, const char*, void* dev_id) {
    {
        std::scoped_lock l(g_lock);
        if (!handler) return -EINVAL;
        if (!g_actions.try_emplace(irq, Action{handler, dev_id}).second) return -EBUSY;
    }
    kernel_irq_poke();
    return 0;
}

void free_irq(unsigned int irq, void*) {
    // Taking the context waits for a handler that runs.
    kernel_irq_enter();
    {
        std::scoped_lock l(g_lock);
        g_actions.erase(irq);
    }
    kernel_irq_leave();
}

void synchronize_irq(unsigned int) {
    kernel_irq_enter();
    kernel_irq_leave();
}

void tasklet_init(struct tasklet_struct* t, void (*func)(unsigned long), unsigned long data) {
    *t = tasklet_struct{nullptr, 0, func, data};
}

void tasklet_schedule(struct tasklet_struct* t) {
    {
        std::scoped_lock l(g_lock);
        if (t->state & TASKLET_STATE_SCHED) return;
        t->state |= TASKLET_STATE_SCHED;
        t->next = nullptr;
        (g_tasklets_tail ? g_tasklets_tail->next : g_tasklets_head) = t;
        g_tasklets_tail = t;
    }
    // From process context the softirq thread runs it; in interrupt context it runs on leaving.
    if (t_depth == 0) ktimer_wake_for_tasklets();
}

void tasklet_kill(struct tasklet_struct*) {
    kernel_irq_enter();
    run_tasklets();
    kernel_irq_leave();
}
