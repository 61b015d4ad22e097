/*
 * Host stand-in for <linux/wait.h>. A waiter sleeps on the host until a wake-up
 * of its queue, the time-out or a signal (kernel_sim.h lets a test send one).
 * The condition is tested with interrupts off, so a flag set by a handler is
 * seen without a race; a wake-up after the test is never lost.
 */
#ifndef _LINUX_WAIT_H
#define _LINUX_WAIT_H

#include <asm/system.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ERESTARTSYS 512

typedef struct __wait_queue_head {
	unsigned long wakeups; /* the stand-in's count of wake-ups */
} wait_queue_head_t;

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = {0}

void init_waitqueue_head(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);

unsigned long __wait_queue_wakeups(wait_queue_head_t *q);
/* Sleeps until q's wake-ups differ from `seen`: the ticks left, 0 at the
 * time-out, -ERESTARTSYS on a signal. */
long __wait_queue_sleep(wait_queue_head_t *q, unsigned long seen, long timeout);

#define wait_event_interruptible_timeout(wq, condition, timeout)               \
	({                                                                     \
		long __ret = (timeout);                                        \
		for (;;) {                                                     \
			unsigned long __seen = __wait_queue_wakeups(&(wq));    \
			unsigned long __flags;                                 \
			int __done;                                            \
			local_irq_save(__flags);                               \
			__done = (condition);                                  \
			local_irq_restore(__flags);                            \
			if (__done) {                                          \
				if (__ret == 0)                                \
					__ret = 1;                             \
				break;                                         \
			}                                                      \
			if (__ret <= 0)                                        \
				break;                                         \
			__ret = __wait_queue_sleep(&(wq), __seen, __ret);      \
			if (__ret < 0)                                         \
				break;                                         \
		}                                                              \
		__ret;                                                         \
	})

#ifdef __cplusplus
}
#endif

#endif
