/*
 * Host stand-in for <linux/delay.h>. With interrupts off (in a handler, a
 * timer, a tasklet or after local_irq_save) udelay advances the board's
 * simulated time line, where GPIO lines change at exact microseconds; otherwise
 * the waits pass on the host's clock.
 */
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
