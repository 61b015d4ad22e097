/* Host stand-in for <linux/delay.h>: the waits pass on the host's clock. */
#ifndef _LINUX_DELAY_H
#define _LINUX_DELAY_H

#ifdef __cplusplus
extern "C" {
#endif

void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);

#ifdef __cplusplus
}
#endif

#endif
