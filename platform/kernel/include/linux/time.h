/*
 * Host stand-in for <linux/time.h>: the kernel's time of day. With interrupts
 * off it follows the board's simulated time line (where the GPIO lines change
 * at exact microseconds), otherwise the host's clock.
 */
#ifndef _LINUX_TIME_H
#define _LINUX_TIME_H

#include <sys/time.h> /* struct timeval of the host */

#ifdef __cplusplus
extern "C" {
#endif

void do_gettimeofday(struct timeval *tv);

#ifdef __cplusplus
}
#endif

#endif
