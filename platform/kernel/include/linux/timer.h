/*
 * Host stand-in for <linux/timer.h>. Timers run in interrupt context on the
 * "sim ktimer" thread once jiffies reach their expiry, earliest first (timers
 * of one expiry in the order they were set).
 */
#ifndef _LINUX_TIMER_H
#define _LINUX_TIMER_H

#include <linux/jiffies.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timer_list {
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	int pending; /* the stand-in's: set while queued */
};

void init_timer(struct timer_list *timer);
void add_timer(struct timer_list *timer);
/* Returns whether the timer was pending. */
int mod_timer(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
/* Also waits for the timer's function to finish if it runs. */
int del_timer_sync(struct timer_list *timer);

#ifdef __cplusplus
}
#endif

#endif
