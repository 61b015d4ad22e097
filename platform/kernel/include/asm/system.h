/*
 * Host stand-in for <asm/system.h>: local interrupts off and on again. While
 * the calling context keeps them off no handler, timer or tasklet runs; the
 * calls nest.
 */
#ifndef _ASM_SYSTEM_H
#define _ASM_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long __local_irq_save(void);
void __local_irq_restore(unsigned long flags);

#define local_irq_save(flags) ((flags) = __local_irq_save())
#define local_irq_restore(flags) __local_irq_restore(flags)

#ifdef __cplusplus
}
#endif

#endif
