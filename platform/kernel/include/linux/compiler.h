/*
 * Host stand-in for <linux/compiler.h>: the address-space markers, which only
 * the kernel's checker reads.
 */
#ifndef _LINUX_COMPILER_H
#define _LINUX_COMPILER_H

#define __user
#define __iomem

#endif
