/*
 * Host stand-in for <asm/processor.h>: cpu_relax, the body of a busy loop. With
 * interrupts off one call stands for 40 ns of the board's time line, so that a
 * busy loop of 25 passes lasts about 1 us as on the board.
 */
#ifndef _ASM_PROCESSOR_H
#define _ASM_PROCESSOR_H

#ifdef __cplusplus
extern "C" {
#endif

void cpu_relax(void);

#ifdef __cplusplus
}
#endif

#endif
