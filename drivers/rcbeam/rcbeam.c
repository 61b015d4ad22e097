// SPDX-License-Identifier: GPL-2.0
/*
 * rcbeam: the board's infrared receiver, infrared transmitter and reset key,
 * all on GPIO lines, behind the misc device "irdev".
 *
 * In key mode the receiver's falling edges of one remote-control frame are
 * time-stamped and handed to one reader, which decodes the key. In learn mode
 * the first edge starts a capture that samples the line every 13 us and keeps
 * the lengths of marks and spaces. A write replays such a code on the
 * transmitter with a carrier of about 38 kHz. Holding the reset key for about
 * two seconds sends SIGIO to the files on the SIGIO list.
 *
 * The handler, the timers and the tasklets run in interrupt context; the file
 * operations keep local interrupts off while they touch what those share. The
 * capture and the transmission keep interrupts off for their whole length,
 * which the write bounds: a run is at most the longest capture.
 */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <linux/time.h>
#include <linux/signal.h>
#include <linux/string.h>
#include <asm/uaccess.h>
#include <asm/io.h>
#include <asm/system.h>
#include <asm/processor.h>
#include <soc/gpio.h>

#include "rcbeam_ioctl.h"

#define IR_IRQ GPIO_IRQ

/* Lines: group and bit. */
#define IR_RECV 2, 3  /* receiver, input, low while carrier is received */
#define IR_KEY 5, 0   /* reset key, input, low while pressed */
#define IR_SEND 5, 1  /* transmitter, output, high lights the LED */
#define IR_PULSE 6, 0 /* pulsed while a capture runs */
#define IR_KEY_GROUP 5
#define IR_KEY_GROUP_DIRS 0xFE /* bit 0 input, bits 1..7 outputs */

/* System controller register, in the platform's fixed I/O mapping. */
#define SC_PERCTRL ((void __iomem *)0xFE1E0020UL)
#define SC_PERCTRL_IR 0x20000

#define IR_FRAME_TICKS 15     /* a frame: every edge within 150 ms */
#define IR_KEY_FIRST_TICKS 2  /* first look at the reset key */
#define IR_KEY_NEXT_TICKS 50  /* then every 500 ms */
#define IR_KEY_LONG_CHECKS 4  /* the fifth look finds a long press */
#define IR_READ_TICKS 2000    /* 20 s */
#define IR_GLITCH_WAIT_US 26

#define IR_CAPTURE_FIRST_RUN 28 /* samples already passed at the start */
#define IR_CAPTURE_PULSE_US 1300
#define IR_CAPTURE_LONG_RUN 1499
#define IR_CAPTURE_MAX_US 215799
#define IR_CAPTURE_MARK_FIX 3

#define IR_CARRIER_HIGH_US 8
#define IR_CARRIER_SPIN 25 /* about 1 us */
#define IR_CARRIER_LOW_US 17

static unsigned char ir_stream_to_user[IR_STREAM_SIZE];
static unsigned char ir_send_stream[IR_KEY_RECORD_SIZE];
static int g_flag_ir_learn;
static int g_flag_sleep;
static int g_first_interrupt = 1;
static int g_inter_counter;
static int key_delay_2s;
static struct fasync_struct *key_async_queue;
static DECLARE_WAIT_QUEUE_HEAD(ir_wait_q);
static struct timer_list ir_timeout_timer;
static struct timer_list detect_key_timer;

static void rcbeam_learn(unsigned long data);
static void rcbeam_send(unsigned long data);
static DECLARE_TASKLET(ir_learn_tasklet, rcbeam_learn, 0);
static DECLARE_TASKLET(ir_send_tasklet, rcbeam_send, 0);

static unsigned int rcbeam_get_word(const unsigned char *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (unsigned int)p[3] << 24;
}

static void rcbeam_put_word(unsigned char *p, unsigned int v)
{
	p[0] = v;
	p[1] = v >> 8;
	p[2] = v >> 16;
	p[3] = v >> 24;
}

static void rcbeam_stamp(int k)
{
	struct timeval now;
	unsigned char *p = ir_stream_to_user + IR_STREAM_STAMP(k);

	do_gettimeofday(&now);
	rcbeam_put_word(p, now.tv_sec);
	rcbeam_put_word(p + 4, now.tv_usec);
}

static void rcbeam_key_irq(void)
{
	printk("I receive reset irq signal!!!!!\n");
	gpio_interruptdisable(IR_KEY);
	gpio_interruptclear(IR_KEY);
	mod_timer(&detect_key_timer, jiffies + IR_KEY_FIRST_TICKS);
	printk("Irq return IRQ_HANDLED IRQ_HANDLED!!!!!\n");
}

static void rcbeam_recv_irq(void)
{
	ir_stream_to_user[IR_STREAM_MODE] = g_flag_ir_learn;
	gpio_interruptdisable(IR_RECV);
	gpio_interruptclear(IR_RECV);
	if (g_flag_ir_learn) {
		tasklet_schedule(&ir_learn_tasklet);
		return;
	}
	if (g_first_interrupt) {
		udelay(IR_GLITCH_WAIT_US);
		if (!gpio_readbit(IR_RECV)) {
			memset(ir_stream_to_user + IR_STREAM_STAMPS, 0,
			       IR_STREAM_SIZE - IR_STREAM_STAMPS);
			rcbeam_stamp(0);
			mod_timer(&ir_timeout_timer, jiffies + IR_FRAME_TICKS);
			g_first_interrupt = 0;
			g_inter_counter = 1;
		}
		gpio_interruptclear(IR_RECV);
		gpio_interruptenable(IR_RECV);
		return;
	}
	if (g_inter_counter < IR_STREAM_MAX_STAMPS) {
		rcbeam_stamp(g_inter_counter++);
		gpio_interruptenable(IR_RECV);
		gpio_interruptclear(IR_RECV);
		return;
	}
	/* The frame timer enables reception again. */
	g_flag_sleep = 1;
	g_first_interrupt = 1;
}

/*
 * Both lines may be pending at once: each is handled as on its own, so that
 * neither a frame nor a press is lost and the receive interrupt stays as
 * dvsd set it.
 */
static irqreturn_t rcbeam_irq(int irq, void *dev_id, struct pt_regs *regs)
{
	int recv = gpio_interruptmaskstatus(IR_RECV);
	int key = gpio_interruptmaskstatus(IR_KEY);

	if (!recv && !key) {
		if (g_flag_ir_learn)
			printk("this is not ir_in_irq or default back key!!!\n");
		return IRQ_NONE;
	}
	if (key)
		rcbeam_key_irq();
	if (recv)
		rcbeam_recv_irq();
	return IRQ_HANDLED;
}

static void rcbeam_frame_end(unsigned long data)
{
	g_flag_sleep = 1;
	g_first_interrupt = 1;
	wake_up_interruptible(&ir_wait_q);
	gpio_interruptenable(IR_RECV);
	gpio_interruptclear(IR_RECV);
	g_inter_counter = 1;
}

static void rcbeam_store_run(int j, unsigned int run)
{
	rcbeam_put_word(ir_stream_to_user + IR_STREAM_RUN(j), run);
}

/*
 * Samples the receiver every 13 us from the first edge on and stores the
 * marks and spaces, until the second long run, 127 runs or 215.8 ms.
 */
static void rcbeam_capture(void)
{
	unsigned long flags;
	unsigned int run = IR_CAPTURE_FIRST_RUN;
	unsigned int elapsed = 0;
	int level = 0;
	int next = 1;
	int long_runs = 0;
	int watch = 1;
	int now;

	local_irq_save(flags);
	synchronize_irq(IR_IRQ);
	memset(ir_stream_to_user + IR_STREAM_KEY_RECORD, 0, IR_KEY_RECORD_SIZE);
	for (;;) {
		udelay(IR_SAMPLE_US);
		elapsed += IR_SAMPLE_US;
		if (elapsed % IR_CAPTURE_PULSE_US == 0) {
			gpio_writebit(IR_PULSE, 1);
			udelay(IR_SAMPLE_US);
			gpio_writebit(IR_PULSE, 0);
			elapsed += IR_SAMPLE_US;
		}
		now = gpio_readbit(IR_RECV);
		if (now == level) {
			run++;
		} else if (now) {
			rcbeam_store_run(next++, run + IR_CAPTURE_MARK_FIX);
			level = now;
			run = 1;
		} else {
			/* A space of a few samples must neither wrap nor end
			 * the code. */
			rcbeam_store_run(next++, run > IR_CAPTURE_MARK_FIX + 1 ?
						 run - IR_CAPTURE_MARK_FIX : 1);
			level = now;
			run = 1;
			watch = 1;
		}
		if (watch && run > IR_CAPTURE_LONG_RUN) {
			watch = 0;
			if (++long_runs == 2)
				break;
		}
		if (next > IR_MAX_RUNS || elapsed > IR_CAPTURE_MAX_US)
			break;
	}
	local_irq_restore(flags);
	printk("ir save stream finished\n");
}

static void rcbeam_learn(unsigned long data)
{
	udelay(IR_GLITCH_WAIT_US);
	if (gpio_readbit(IR_RECV)) {
		printk("false ir_irq\n");
		gpio_interruptclear(IR_RECV);
		gpio_interruptenable(IR_RECV);
		return;
	}
	gpio_interruptclear(IR_RECV);
	rcbeam_capture();
	g_flag_sleep = 1;
	wake_up_interruptible(&ir_wait_q);
}

static void rcbeam_carrier(unsigned int units)
{
	volatile int spin;
	unsigned int k;

	for (k = 0; k < units; k++) {
		if (k & 1) {
			gpio_writebit(IR_SEND, 0);
			udelay(IR_CARRIER_LOW_US);
		} else {
			gpio_writebit(IR_SEND, 1);
			udelay(IR_CARRIER_HIGH_US);
			for (spin = 0; spin < IR_CARRIER_SPIN; spin++)
				cpu_relax();
		}
	}
}

static void rcbeam_silence(unsigned int units)
{
	unsigned int k;

	for (k = 0; k < units; k++) {
		gpio_writebit(IR_SEND, 0);
		udelay(IR_SAMPLE_US);
	}
}

static void rcbeam_send(unsigned long data)
{
	unsigned long flags;
	unsigned int run;
	int j;

	local_irq_save(flags);
	for (j = 1; j <= IR_MAX_RUNS; j++) {
		run = rcbeam_get_word(ir_send_stream + IR_KEY_RECORD_RUN(j));
		if (run == 0) {
			gpio_writebit(IR_SEND, 0);
			udelay(IR_SAMPLE_US);
			gpio_writebit(IR_SEND, 0);
			break;
		}
		if (j & 1)
			rcbeam_carrier(run);
		else
			rcbeam_silence(run);
	}
	if (j > IR_MAX_RUNS)
		gpio_writebit(IR_SEND, 0);
	local_irq_restore(flags);
}

static void rcbeam_key_check(unsigned long data)
{
	if (gpio_readbit(IR_KEY)) {
		gpio_interruptclear(IR_KEY);
		gpio_interruptenable(IR_KEY);
		key_delay_2s = 0;
	} else if (key_delay_2s < IR_KEY_LONG_CHECKS) {
		mod_timer(&detect_key_timer, jiffies + IR_KEY_NEXT_TICKS);
		key_delay_2s++;
	} else {
		key_delay_2s = 0;
		kill_fasync(&key_async_queue, SIGIO, POLL_IN);
		gpio_interruptenable(IR_KEY);
	}
}

/* Whether the runs of a record can be sent: interrupts stay off meanwhile. */
static int rcbeam_sendable(const unsigned char *record)
{
	unsigned long total = 0;
	unsigned int run;
	int j;

	for (j = 1; j <= IR_MAX_RUNS; j++) {
		run = rcbeam_get_word(record + IR_KEY_RECORD_RUN(j));
		if (run == 0)
			break;
		total += run;
		if (run > IR_MAX_RUN_UNITS || total > IR_MAX_TOTAL_UNITS)
			return 0;
	}
	return 1;
}

static void rcbeam_frame_taken(void)
{
	unsigned long flags;

	local_irq_save(flags);
	g_flag_sleep = 0;
	g_first_interrupt = 1;
	local_irq_restore(flags);
}

/*
 * dvsd sends through a node of its own while its receive thread waits: that
 * opener must not wipe a frame being received or one waiting for its reader.
 * The next frame's first edge clears the stamps anyway.
 */
static int rcbeam_open(struct inode *inode, struct file *filp)
{
	unsigned long flags;

	filp->private_data = NULL;
	local_irq_save(flags);
	if (g_first_interrupt && !g_flag_sleep)
		memset(ir_stream_to_user + 1, 0, IR_STREAM_SIZE - 1);
	local_irq_restore(flags);
	return 0;
}

/* Only the file that turned reception on gives a ready record up. */
static int rcbeam_release(struct inode *inode, struct file *filp)
{
	unsigned long flags;

	fasync_helper(-1, filp, 0, &key_async_queue);
	local_irq_save(flags);
	if (filp->private_data) {
		gpio_interruptclear(IR_RECV);
		g_flag_sleep = 0;
	}
	local_irq_restore(flags);
	return 0;
}

static ssize_t rcbeam_read(struct file *filp, char __user *buf, size_t count,
			   loff_t *ppos)
{
	unsigned long left = IR_STREAM_SIZE;
	unsigned long flags;
	long ret;

	if (count < IR_STREAM_SIZE)
		return -EINVAL;
	ret = wait_event_interruptible_timeout(ir_wait_q, g_flag_sleep,
					       IR_READ_TICKS);
	if (ret <= 0) {
		rcbeam_frame_taken();
		del_timer(&ir_timeout_timer);
		return ret < 0 ? -EINTR : -ETIMEDOUT;
	}
	if (access_ok(VERIFY_WRITE, buf, IR_STREAM_SIZE)) {
		local_irq_save(flags);
		left = copy_to_user(buf, ir_stream_to_user, IR_STREAM_SIZE);
		local_irq_restore(flags);
	}
	if (left)
		printk("[kernel] IR_error:error_val is %lx\n", left);
	else
		printk("[kernel] get ir stream success\n");
	rcbeam_frame_taken();
	return left ? -EFAULT : 0;
}

static ssize_t rcbeam_write(struct file *filp, const char __user *buf,
			    size_t count, loff_t *ppos)
{
	unsigned char record[IR_KEY_RECORD_SIZE];
	unsigned long left = IR_KEY_RECORD_SIZE;
	unsigned long flags;
	int j;

	if (count < IR_KEY_RECORD_SIZE)
		return -EINVAL;
	if (access_ok(VERIFY_READ, buf, IR_KEY_RECORD_SIZE))
		left = copy_from_user(record, buf, IR_KEY_RECORD_SIZE);
	if (left) {
		printk("[kernel] IR_error:cpy_error_val is %lx\n", left);
		return -EFAULT;
	}
	printk("[kernel] get stream from user successfull!!!!\n");
	for (j = 0; j < IR_KEY_RECORD_WORDS; j++)
		printk("date[%d]=%d\n", j,
		       (int)rcbeam_get_word(record + IR_KEY_RECORD_RUN(j)));
	if (!rcbeam_sendable(record))
		return -EINVAL;
	local_irq_save(flags);
	memcpy(ir_send_stream, record, IR_KEY_RECORD_SIZE);
	local_irq_restore(flags);
	tasklet_schedule(&ir_send_tasklet);
	return IR_KEY_RECORD_SIZE;
}

static int rcbeam_ioctl(struct inode *inode, struct file *filp,
			unsigned int cmd, unsigned long arg)
{
	unsigned long flags;

	switch (cmd) {
	case IRDEV_IOCTL_RECV_ON:
		filp->private_data = filp;
		gpio_interruptenable(IR_RECV);
		return 0;
	case IRDEV_IOCTL_RECV_OFF:
		gpio_interruptdisable(IR_RECV);
		return 0;
	case IRDEV_IOCTL_LEARN_ON:
	case IRDEV_IOCTL_LEARN_OFF:
		local_irq_save(flags);
		g_flag_ir_learn = cmd == IRDEV_IOCTL_LEARN_ON;
		local_irq_restore(flags);
		return 0;
	}
	return -EINVAL;
}

static int rcbeam_fasync(int fd, struct file *filp, int on)
{
	return fasync_helper(fd, filp, on, &key_async_queue);
}

static struct file_operations rcbeam_fops = {
	.owner = THIS_MODULE,
	.read = rcbeam_read,
	.write = rcbeam_write,
	.ioctl = rcbeam_ioctl,
	.open = rcbeam_open,
	.release = rcbeam_release,
	.fasync = rcbeam_fasync,
};

static struct miscdevice rcbeam_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "irdev",
	.fops = &rcbeam_fops,
};

static void rcbeam_setup_input(int group, int bit)
{
	gpio_dirsetbit(group, bit, GPIO_DIR_IN);
	gpio_interruptsenseset(group, bit, 0);
	gpio_interruptsenseboth(group, bit, 0);
	gpio_interruptevenset(group, bit, 0);
	gpio_interruptdisable(group, bit);
}

static int __init rcbeam_init(void)
{
	int ret;

	/* A reload starts afresh. */
	g_flag_ir_learn = 0;
	g_flag_sleep = 0;
	g_first_interrupt = 1;
	g_inter_counter = 0;
	key_delay_2s = 0;

	ret = misc_register(&rcbeam_dev);
	if (ret) {
		printk("[kernel] could not register ir devices.\n");
		return ret;
	}
	gpio_remap();
	ret = request_irq(IR_IRQ, rcbeam_irq, 0, "irdev", NULL);
	if (ret) {
		misc_deregister(&rcbeam_dev);
		gpio_unmap();
		printk("[kernel] can't request irq 8\n");
		return ret;
	}
	init_timer(&ir_timeout_timer);
	ir_timeout_timer.function = rcbeam_frame_end;
	init_timer(&detect_key_timer);
	detect_key_timer.function = rcbeam_key_check;

	writel(readl(SC_PERCTRL) | SC_PERCTRL_IR, SC_PERCTRL);
	gpio_dirsetbyte(IR_KEY_GROUP, IR_KEY_GROUP_DIRS);
	rcbeam_setup_input(IR_RECV);
	rcbeam_setup_input(IR_KEY);
	gpio_writebit(IR_SEND, 0);
	gpio_writebit(IR_KEY_GROUP, 4, 1);
	gpio_writebit(IR_KEY_GROUP, 5, 1);
	gpio_writebit(IR_KEY_GROUP, 7, 1);
	gpio_interruptclear(IR_RECV);
	gpio_interruptclear(IR_KEY);
	gpio_interruptenable(IR_KEY);

	printk("<3>[kernel]ir driver P-V-D:DV07A5-0.3-15/12/11 18:24:58\n");
	printk("<3>[kernel]ir dirver insmod succesul!\n");
	return 0;
}

static void __exit rcbeam_exit(void)
{
	misc_deregister(&rcbeam_dev);
	free_irq(IR_IRQ, NULL);
	gpio_unmap();
	del_timer_sync(&ir_timeout_timer);
	del_timer_sync(&detect_key_timer);
	tasklet_kill(&ir_learn_tasklet);
	tasklet_kill(&ir_send_tasklet);
}

module_init(rcbeam_init);
module_exit(rcbeam_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Infrared receiver, transmitter and reset key");
