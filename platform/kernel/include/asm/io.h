/*
 * Host stand-in for <asm/io.h>. Physical register blocks of the SoC are
 * simulated memory that keeps its contents between mappings; every ioremap must
 * be matched by an iounmap. The fixed I/O mapping needs no ioremap.
 */
#ifndef _ASM_IO_H
#define _ASM_IO_H

#include <linux/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

void __iomem *ioremap(unsigned long phys_addr, unsigned long size);
void iounmap(volatile void __iomem *addr);

/*
 * The platform maps its on-chip registers at fixed kernel addresses from
 * IO_FIXED_BASE; on the host an access there reaches simulated registers.
 */
#define IO_FIXED_BASE 0xFE000000UL
#define IO_FIXED_END 0xFF000000UL
volatile unsigned int *__io_fixed(unsigned long addr);

static inline volatile unsigned int *__io_reg(const volatile void __iomem *addr)
{
	unsigned long a = (unsigned long)addr;

	if (a >= IO_FIXED_BASE && a < IO_FIXED_END)
		return __io_fixed(a);
	return (volatile unsigned int *)addr;
}

static inline unsigned int readl(const volatile void __iomem *addr)
{
	return *__io_reg(addr);
}

static inline void writel(unsigned int value, volatile void __iomem *addr)
{
	*__io_reg(addr) = value;
}

#ifdef __cplusplus
}
#endif

#endif
