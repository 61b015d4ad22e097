/*
 * Host stand-in for <asm/io.h>. Physical register blocks of the SoC are
 * simulated memory that keeps its contents between mappings; every ioremap must
 * be matched by an iounmap.
 */
#ifndef _ASM_IO_H
#define _ASM_IO_H

#include <linux/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

void __iomem *ioremap(unsigned long phys_addr, unsigned long size);
void iounmap(volatile void __iomem *addr);

static inline unsigned int readl(const volatile void __iomem *addr)
{
	return *(const volatile unsigned int *)addr;
}

static inline void writel(unsigned int value, volatile void __iomem *addr)
{
	*(volatile unsigned int *)addr = value;
}

#ifdef __cplusplus
}
#endif

#endif
