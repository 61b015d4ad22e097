/*
 * Host stand-in for <linux/miscdevice.h>. A registered misc device appears as
 * /dev/misc/<name> on the simulated board and goes again when it is
 * deregistered.
 */
#ifndef _LINUX_MISCDEVICE_H
#define _LINUX_MISCDEVICE_H

#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MISC_DYNAMIC_MINOR 255

struct miscdevice {
	int minor; /* MISC_DYNAMIC_MINOR: misc_register picks a free one */
	const char *name;
	struct file_operations *fops;
};

int misc_register(struct miscdevice *misc);
int misc_deregister(struct miscdevice *misc);

#ifdef __cplusplus
}
#endif

#endif
