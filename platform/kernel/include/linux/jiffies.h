/*
 * Host stand-in for <linux/jiffies.h>: the tick count at HZ 100, on the host's
 * monotonic clock.
 */
#ifndef _LINUX_JIFFIES_H
#define _LINUX_JIFFIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define HZ 100

unsigned long __jiffies(void);
#define jiffies (__jiffies())

#ifdef __cplusplus
}
#endif

#endif
