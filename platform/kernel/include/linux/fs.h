/*
 * Host stand-in for <linux/fs.h>: an open file and the file operations of a
 * character device, with the classic ioctl entry point, which the kernel calls
 * under its one global ioctl lock.
 */
#ifndef _LINUX_FS_H
#define _LINUX_FS_H

#include <sys/types.h> /* loff_t, ssize_t, dev_t of the host */

#include <linux/compiler.h>

struct module;

struct inode {
	dev_t i_rdev;
};

struct file {
	const struct file_operations *f_op;
	unsigned int f_flags;
	loff_t f_pos;
	void *private_data;
};

struct file_operations {
	struct module *owner;
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	int (*ioctl)(struct inode *, struct file *, unsigned int,
		     unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

#endif
