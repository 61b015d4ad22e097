/*
 * Host stand-in for <linux/sched.h>: capable(). The board runs everything as
 * root, so the calling process holds every capability unless a test takes them
 * away (kernel_sim.h).
 */
#ifndef _LINUX_SCHED_H
#define _LINUX_SCHED_H

#include <linux/capability.h>

#ifdef __cplusplus
extern "C" {
#endif

int capable(int cap);

#ifdef __cplusplus
}
#endif

#endif
