/*
 * Host stand-in for <linux/fs.h>: an open file and the file operations of a
 * character device, with the classic ioctl entry point, which the kernel calls
 * under its one global ioctl lock, and the SIGIO lists of fasync.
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
	int (*fasync)(int, struct file *, int);
};

/*
 * A file on a driver's SIGIO list. The stand-in counts the signals kill_fasync
 * sends (kernel_sim.h); the kernel does not take a file off a list by itself.
 */
struct fasync_struct {
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file;
};

#ifdef __cplusplus
extern "C" {
#endif

/* on: add the file (once); otherwise remove it. Returns 0 or -ENOMEM. */
int fasync_helper(int fd, struct file *filp, int on,
		  struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);

#ifdef __cplusplus
}
#endif

#endif
