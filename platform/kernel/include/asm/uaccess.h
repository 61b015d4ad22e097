/*
 * Host stand-in for <asm/uaccess.h>. The "user" memory is the calling thread's
 * own; a copy fails, returning the number of bytes not copied, for an address
 * in the never-mapped first page and when a test has asked for the next copy to
 * fail (kernel_sim.h).
 */
#ifndef _ASM_UACCESS_H
#define _ASM_UACCESS_H

#include <linux/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERIFY_READ 0
#define VERIFY_WRITE 1

/* Whether the range may be user memory (not in the never-mapped first page). */
int access_ok(int type, const void __user *addr, unsigned long size);

unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
