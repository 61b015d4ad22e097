// SPDX-License-Identifier: GPL-2.0
/*
 * avchip: the board's four-channel video and audio decoder chip, on I2C at
 * 0x50.
 *
 * At load the chip is reset and programmed with fixed register tables (NTSC to
 * begin with). Then dvsd opens /dev/misc/avchipdev for each command and issues
 * one ioctl of avchip_ioctl.h: detect and set the video standard of a decoder
 * input, the picture controls, the video output and its standard, and the audio
 * port, volume, mute and sample rate of the output.
 *
 * Commands run through the classic ioctl entry point, which the kernel
 * serialises under its global ioctl lock; the read-modify-write sequences on
 * the shared output and audio registers (0x4B, 0x70, 0xCE, 0xDC, 0xDE, 0xDF)
 * rely on that. The module has no lock of its own.
 */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/delay.h>
#include <linux/sched.h>
#include <linux/capability.h>
#include <asm/uaccess.h>
#include <asm/io.h>
#include <soc/i2c.h>
#include <soc/gpio.h>

#include "avchip_ioctl.h"

#define AVCHIP_I2C_ADDR 0x50
#define AVCHIP_INPUTS 4
#define AVCHIP_RESET_GROUP 7 /* GPIO line of the chip's reset, low active */
#define AVCHIP_RESET_BIT 7

/* Registers of decoder input n lie at 0x10 * (n - 1) plus these offsets. */
#define AVCHIP_BASE(input) (0x10 * ((input) - 1))
#define REG_STATUS 0x00
#define REG_BRIGHTNESS 0x01
#define REG_CONTRAST 0x02
#define REG_SATURATION_U 0x04
#define REG_SATURATION_V 0x05
#define REG_HUE 0x06
#define REG_STANDARD 0x0E

/*
 * Status register: a locked signal shows no video loss, horizontal and
 * vertical lock.
 */
#define STATUS_NO_VIDEO 0x80
#define STATUS_HLOCK 0x40
#define STATUS_VLOCK 0x08
#define STATUS_50HZ 0x01

#define REG_OUT_STANDARD 0x41 /* bit 7: PAL output */
#define REG_OUT_CTRL 0x44
#define REG_OUT_ENABLE 0x4B   /* bits 4 and 5 switch the video output off */
#define REG_AUDIO_RATE 0x70   /* low three bits: the rate code */
#define REG_AUDIO_MUTE 0xCE   /* bit 5 mutes the output */
#define REG_AUDIO_PORT 0xDC
#define REG_VOLUME 0xDE       /* low nibble composite/TV, high nibble camera */
#define REG_VOLUME_PLAYBACK 0xDF

/* The SoC's video output unit: commands 9 and 10 reach its sync registers. */
#define VOU_BASE 0x10120000
#define VOU_SIZE 0x1C
#define VOU_VSYNC1 0x10
#define VOU_VSYNC2 0x14

/*
 * A mode table holds per input registers 1..B, E and F, then the five pairs
 * of the output standard. A change of standard rewrites registers 1..B.
 */
#define BLOCK_PAIRS 13
#define STANDARD_PAIRS 11
#define COMMON_OFFSET (AVCHIP_INPUTS * BLOCK_PAIRS)
#define COMMON_PAIRS 5
#define CLOCK_PAIRS 6
#define RATE_32K 2

struct avchip_reg {
	unsigned char reg;
	unsigned char val;
};

#define MODE_BLOCK(base, r7, r8, r9, ra)                                     \
	{ (base) + 0x01, 0x00 }, { (base) + 0x02, 0x64 },                    \
	{ (base) + 0x03, 0xB1 }, { (base) + 0x04, 0x80 },                    \
	{ (base) + 0x05, 0x80 }, { (base) + 0x06, 0x00 },                    \
	{ (base) + 0x07, r7 }, { (base) + 0x08, r8 }, { (base) + 0x09, r9 }, \
	{ (base) + 0x0A, ra }, { (base) + 0x0B, 0xD0 },                      \
	{ (base) + 0x0E, 0x07 }, { (base) + 0x0F, 0x7F }

#define NTSC_BLOCK(base) MODE_BLOCK(base, 0x02, 0x12, 0xF4, 0x0A)
#define PAL_BLOCK(base) MODE_BLOCK(base, 0x12, 0x16, 0x22, 0x06)

static const struct avchip_reg NTSC_MODE[] = {
	NTSC_BLOCK(0x00), NTSC_BLOCK(0x10), NTSC_BLOCK(0x20), NTSC_BLOCK(0x30),
	{ 0x41, 0x40 }, { 0x42, 0x90 }, { 0x43, 0x08 }, { 0x9D, 0x8A },
	{ 0x9E, 0x53 },
};

static const struct avchip_reg PAL_MODE[] = {
	PAL_BLOCK(0x00), PAL_BLOCK(0x10), PAL_BLOCK(0x20), PAL_BLOCK(0x30),
	{ 0x41, 0xD4 }, { 0x42, 0x90 }, { 0x43, 0x08 }, { 0x9D, 0x90 },
	{ 0x9E, 0x52 },
};

static const struct avchip_reg COMMON_REG[] = {
	{ 0xFA, 0x40 }, { 0x6A, 0x00 }, { 0x6B, 0x00 }, { 0x6C, 0x00 },
	{ 0x6D, 0xA8 }, { 0xCC, 0x3B }, { 0xCA, 0x00 }, { 0xCD, 0xEB },
	{ 0x4B, 0x00 }, { 0x42, 0x90 }, { 0x43, 0x08 }, { 0x44, 0x00 },
	{ 0x96, 0xE7 }, { 0xCF, 0x00 }, { 0xFB, 0xAF }, { 0x54, 0x07 },
	{ 0x5A, 0x07 }, { 0x81, 0x03 }, { 0x9C, 0xA0 }, { 0x60, 0x15 },
	{ 0x5D, 0xE7 }, { 0x5E, 0xE7 }, { 0x5F, 0xE7 }, { 0xE0, 0x14 },
	{ 0x74, 0x01 }, { 0x72, 0x00 }, { 0x89, 0x05 }, { 0x7E, 0xA3 },
	{ 0xCE, 0x03 }, { 0x85, 0x88 }, { 0x8D, 0x04 }, { 0xB2, 0x00 },
	{ 0x4C, 0x02 },
};

static const struct avchip_reg AUDIO_INI[] = {
	{ 0xD0, 0xFF }, { 0xD1, 0xFF }, { 0xD2, 0x01 }, { 0xD3, 0x32 },
	{ 0xD4, 0x98 }, { 0xD5, 0x54 }, { 0xD6, 0x76 }, { 0xD7, 0x32 },
	{ 0xD8, 0xBA }, { 0xD9, 0xDC }, { 0xDA, 0xFE }, { 0xDB, 0xD1 },
	{ 0xDC, 0x1F }, { 0xDD, 0x00 }, { 0xDE, 0x00 }, { 0xDF, 0x80 },
	{ 0x73, 0x01 }, { 0xF8, 0xC4 }, { 0xF9, 0x11 }, { 0x70, 0x0A },
	{ 0x7F, 0x80 },
};

/* The audio clock of a rate and standard: registers F0..F5. */
#define AUDIO_CLOCK(v0, v1, v2, v3, v4, v5)                              \
	{                                                                \
		{ 0xF0, v0 }, { 0xF1, v1 }, { 0xF2, v2 }, { 0xF3, v3 },  \
		{ 0xF4, v4 }, { 0xF5, v5 }                               \
	}

static const struct avchip_reg AUDIO_NTSC_8K[] =
	AUDIO_CLOCK(0x83, 0xB5, 0x09, 0x78, 0x85, 0x00);
static const struct avchip_reg AUDIO_PAL_8K[] =
	AUDIO_CLOCK(0x83, 0xB5, 0x09, 0x00, 0xA0, 0x00);
static const struct avchip_reg AUDIO_NTSC_16K[] =
	AUDIO_CLOCK(0x07, 0x6B, 0x13, 0xEF, 0x0A, 0x01);
static const struct avchip_reg AUDIO_PAL_16K[] =
	AUDIO_CLOCK(0x07, 0x6B, 0x13, 0x00, 0x40, 0x01);
static const struct avchip_reg AUDIO_NTSC_32K[] =
	AUDIO_CLOCK(0x0E, 0xD6, 0x26, 0xDE, 0x15, 0x02);
static const struct avchip_reg AUDIO_PAL_32K[] =
	AUDIO_CLOCK(0x0E, 0xD6, 0x26, 0x00, 0x80, 0x02);
static const struct avchip_reg AUDIO_NTSC_44_1K[] =
	AUDIO_CLOCK(0x65, 0x85, 0x35, 0xBC, 0xDF, 0x02);
static const struct avchip_reg AUDIO_PAL_44_1K[] =
	AUDIO_CLOCK(0x65, 0x85, 0x35, 0x00, 0x72, 0x03);
static const struct avchip_reg AUDIO_NTSC_48K[] =
	AUDIO_CLOCK(0x15, 0x41, 0x3A, 0xCD, 0x20, 0x03);
static const struct avchip_reg AUDIO_PAL_48K[] =
	AUDIO_CLOCK(0x15, 0x41, 0x3A, 0x00, 0xC0, 0x03);

/* By rate code (0 8 kHz .. 4 48 kHz), then NTSC and PAL. */
static const struct avchip_reg *const audio_clock[][2] = {
	{ AUDIO_NTSC_8K, AUDIO_PAL_8K },     { AUDIO_NTSC_16K, AUDIO_PAL_16K },
	{ AUDIO_NTSC_32K, AUDIO_PAL_32K },
	{ AUDIO_NTSC_44_1K, AUDIO_PAL_44_1K },
	{ AUDIO_NTSC_48K, AUDIO_PAL_48K },
};

static unsigned char Chn_port;   /* AudioPort of the output */
static unsigned char Chn_vol;    /* the last volume asked for */
static unsigned char Mute_flag;  /* muted since the last volume */
static unsigned char gColorMode; /* what a tuner would report: NTSC */

static unsigned char avchip_read(unsigned char reg)
{
	return hi_i2c_read(AVCHIP_I2C_ADDR, reg);
}

static void avchip_write(unsigned char reg, unsigned char val)
{
	hi_i2c_write(AVCHIP_I2C_ADDR, reg, val);
}

static void avchip_update(unsigned char reg, unsigned char clear,
			  unsigned char set)
{
	avchip_write(reg, (avchip_read(reg) & ~clear) | set);
}

/* The chip needs a short pause after each write of a table. */
static void avchip_write_pairs(const struct avchip_reg *pairs, int n)
{
	int i;

	for (i = 0; i < n; i++) {
		avchip_write(pairs[i].reg, pairs[i].val);
		udelay(2);
	}
}

static void avchip_reset(void)
{
	gpio_dirsetbit(AVCHIP_RESET_GROUP, AVCHIP_RESET_BIT, GPIO_DIR_OUT);
	gpio_writebit(AVCHIP_RESET_GROUP, AVCHIP_RESET_BIT, 0);
	mdelay(2);
	gpio_dirsetbit(AVCHIP_RESET_GROUP, AVCHIP_RESET_BIT, GPIO_DIR_OUT);
	gpio_writebit(AVCHIP_RESET_GROUP, AVCHIP_RESET_BIT, 1);
}

/* Picture values run from 0 to 100; a larger one would wrap to the far end. */
static int avchip_percent(unsigned char value)
{
	return value > 100 ? 100 : value;
}

/* -127..127 around the neutral 50. */
static int avchip_level(unsigned char value)
{
	return (avchip_percent(value) - 50) * 127 / 50;
}

static unsigned char avchip_contrast(unsigned char value)
{
	int v = avchip_percent(value);
	int c = v < 50 ? v * 2 : 100 + (v - 50) * 156 / 50;

	return c > 255 ? 255 : c;
}

static int avchip_locked(unsigned char status)
{
	return !(status & STATUS_NO_VIDEO) && (status & STATUS_HLOCK) &&
	       (status & STATUS_VLOCK);
}

static unsigned char avchip_detect(unsigned char input)
{
	int status_reg = AVCHIP_BASE(input) + REG_STATUS;
	int i;

	for (i = 0; i < 3; i++) {
		if (!avchip_locked(avchip_read(status_reg)))
			continue;
		if (avchip_read(status_reg) & STATUS_50HZ) {
			printk("avchip:detect standard PAL\n");
			return AVCHIP_PAL;
		}
		printk("avchip:detect standard NTSC\n");
		return AVCHIP_NTSC;
	}
	printk("avchip:detect standard timeout!!!\n");
	return (gColorMode & 0xC0) == 0xC0 ? AVCHIP_PAL : AVCHIP_NTSC;
}

/*
 * The input's own block and the 32 kHz audio clock of the standard. Only the
 * input's registers are written: the pairs of another input keep the picture
 * settings made there.
 */
static void avchip_write_standard(unsigned char input, int pal)
{
	const struct avchip_reg *mode = pal ? PAL_MODE : NTSC_MODE;

	avchip_write_pairs(mode + BLOCK_PAIRS * (input - 1), STANDARD_PAIRS);
	avchip_write_pairs(audio_clock[RATE_32K][pal], CLOCK_PAIRS);
}

static void avchip_set_standard(unsigned char input, unsigned char value)
{
	const char *name = "NTSC";
	unsigned char code = 0;
	int pal = 0;

	if (value == 0 && input <= 2) {
		/* As the tuner feeding inputs 1 and 2 reports it. */
		switch (gColorMode) {
		case 0x83:
			name = "PAL_M";
			code = 4;
			break;
		case 0xC0:
		case 0xC5:
		case 0xC6:
		case 0xC7:
			name = "PAL BG/DK/I";
			code = 1;
			pal = 1;
			break;
		case 0xE1:
			name = "SECAM";
			code = 2;
			pal = 1;
			break;
		}
		avchip_write_standard(input, pal);
		avchip_write(AVCHIP_BASE(input) + REG_STANDARD, code);
		printk("avchip:Ch%d config standard(accord to tuner)%s\n",
		       input, name);
	} else {
		switch (value) {
		case 131:
			name = "PAL_M";
			break;
		case 192:
		case 193:
		case 195:
		case 196:
		case 224:
			name = "PAL";
			pal = 1;
			break;
		}
		avchip_write_standard(input, pal);
		printk("avchip:config standard %s\n", name);
	}
	printk("gColorMode is 0x%x\n", gColorMode);
}

static void avchip_apply_volume(void)
{
	unsigned char level;

	if (Chn_vol == 0) {
		avchip_update(REG_AUDIO_MUTE, 0, 0x20);
		printk("[AVCHIP_VOL] AVCHIPA7 OUT VOL VAL == 0\n");
		return;
	}
	level = Chn_vol >= 20 ? 7 : Chn_vol * 2 / 5;
	avchip_update(REG_AUDIO_MUTE, 0x20, 0);
	switch (Chn_port) {
	case AUDIO_PORT_CV:
		avchip_update(REG_VOLUME, 0x0F, level);
		printk("[avchip] Set CV Vol!\n ");
		break;
	case AUDIO_PORT_CAM:
		avchip_update(REG_VOLUME, 0xF0, level << 4);
		printk("[avchip] Set CAM Vol!\n ");
		break;
	case AUDIO_PORT_PLAYBACK:
		avchip_update(REG_VOLUME_PLAYBACK, 0x0F, level);
		printk("[avchip] Set USB PlayBack Vol!\n ");
		break;
	}
}

static int avchip_set_audio_port(void __user *argp)
{
	unsigned char arg[4];

	if (copy_from_user(arg, argp, sizeof(arg))) {
		printk("avchip: WRONG copy from user*!!! \n");
		return -EFAULT;
	}
	Chn_port = arg[0];
	printk("[avchip] set port num=%d\n", Chn_port);
	avchip_update(REG_AUDIO_PORT, 0, 0x1F);
	switch (Chn_port) {
	case AUDIO_PORT_CV:
		avchip_write(REG_AUDIO_PORT, 0x1B);
		printk("[avchip] Set Port CV!\n");
		break;
	case AUDIO_PORT_CAM:
		avchip_write(REG_AUDIO_PORT, 0x17);
		printk("[avchip] Set Port CAM!\n");
		break;
	case AUDIO_PORT_PLAYBACK:
		avchip_write(REG_AUDIO_PORT, 0x0F);
		printk("[avchip] set port USB PlayBack!\n");
		break;
	default:
		return 0;
	}
	if (!Mute_flag) {
		avchip_apply_volume();
		printk("[avchip] Set Chn%d vol val=%d\n", Chn_port, Chn_vol);
	}
	return 0;
}

static int avchip_set_sample_rate(void __user *argp)
{
	unsigned char code;
	int pal;

	if (copy_from_user(&code, argp, 1)) {
		printk("avchip: WRONG copy from user!!! \n");
		return -EFAULT;
	}
	if (code > 4)
		code = RATE_32K;
	pal = (avchip_read(REG_OUT_STANDARD) & 0x80) != 0;
	avchip_update(REG_AUDIO_RATE, 0x07, code);
	avchip_write_pairs(audio_clock[code][pal], CLOCK_PAIRS);
	return 0;
}

static void avchip_set_output_standard(int pal)
{
	const struct avchip_reg *mode = pal ? PAL_MODE : NTSC_MODE;

	avchip_write_pairs(mode + COMMON_OFFSET, COMMON_PAIRS);
	avchip_write(0x96, 0xE7);
}

static int avchip_put_arg(void __user *argp, const AvchipArg *arg)
{
	if (copy_to_user(argp, arg, sizeof(*arg))) {
		printk("avchip: WRONG copy to user!!! \n");
		return -EFAULT;
	}
	return 0;
}

static int avchip_takes_input(unsigned int cmd)
{
	return cmd == AVCHIP_DETECT_STANDARD ||
	       (cmd >= AVCHIP_SET_BRIGHTNESS && cmd <= AVCHIP_GET_STATUS);
}

/* The commands that take an AvchipArg. */
static int avchip_arg_command(unsigned int cmd, void __user *argp)
{
	AvchipArg a;
	int base;
	int sat;

	if (copy_from_user(&a, argp, sizeof(a))) {
		printk("avchip: WRONG copy from user!!! \n");
		return -EFAULT;
	}
	/* Another number would reach the registers of another unit. */
	if (avchip_takes_input(cmd) &&
	    (a.input < 1 || a.input > AVCHIP_INPUTS)) {
		printk("avchip: no decoder input %d\n", a.input);
		return -EINVAL;
	}
	base = AVCHIP_BASE(a.input);
	switch (cmd) {
	case AVCHIP_DETECT_STANDARD:
		a.value = avchip_detect(a.input);
		return avchip_put_arg(argp, &a);
	case AVCHIP_SET_BRIGHTNESS:
		avchip_write(base + REG_BRIGHTNESS, avchip_level(a.value));
		break;
	case AVCHIP_SET_HUE:
		avchip_write(base + REG_HUE, avchip_level(a.value));
		break;
	case AVCHIP_SET_CONTRAST:
		avchip_write(base + REG_CONTRAST, avchip_contrast(a.value));
		break;
	case AVCHIP_SET_SATURATION:
		sat = avchip_level(a.value) + 128;
		avchip_write(base + REG_SATURATION_U, sat);
		avchip_write(base + REG_SATURATION_V, sat);
		break;
	case AVCHIP_SET_STANDARD:
		avchip_set_standard(a.input, a.value);
		break;
	case AVCHIP_GET_STATUS:
		a.value = avchip_read(base + REG_STATUS);
		printk("status is %x\n", a.value);
		return avchip_put_arg(argp, &a);
	case AVCHIP_SET_OUT_CTRL:
		avchip_write(REG_OUT_CTRL, a.value == 0 ? 0xC0 : 0x00);
		break;
	case AVCHIP_SET_VOLUME:
		Chn_vol = a.value;
		avchip_apply_volume();
		Mute_flag = 0;
		break;
	case AVCHIP_READ_REG:
		a.value = avchip_read(a.input);
		printk("[kernel] read val is %x--%x\n", a.input, a.value);
		return avchip_put_arg(argp, &a);
	case AVCHIP_WRITE_REG:
		avchip_write(a.input, a.value);
		printk("[kernel] %x--%x\n", a.input, a.value);
		break;
	}
	return 0;
}

static int avchip_set_vo_vsync(void __user *argp)
{
	unsigned int v[2];
	void __iomem *vou;

	if (copy_from_user(v, argp, sizeof(v))) {
		printk("avchip: WRONG copy from user!!! \n");
		return -EFAULT;
	}
	vou = ioremap(VOU_BASE, VOU_SIZE);
	if (!vou) {
		printk("[ERROR][INFO]No MEM allocat for VOU!!!\n");
		return -ENOMEM;
	}
	writel(v[0], vou + VOU_VSYNC1);
	writel(v[1], vou + VOU_VSYNC2);
	iounmap(vou);
	return 0;
}

static int avchip_get_vo_vsync(void __user *argp)
{
	unsigned int v[2];
	void __iomem *vou;
	int ret = 0;

	vou = ioremap(VOU_BASE, VOU_SIZE);
	if (!vou) {
		printk("[ERROR][INFO]No MEM allocat for VOU!!!\n");
		return -ENOMEM;
	}
	v[0] = readl(vou + VOU_VSYNC1);
	v[1] = readl(vou + VOU_VSYNC2);
	printk("[kernel]vo_vsync1 is 0x%x\n,vo_vsync2 is 0x%x\n", v[0], v[1]);
	if (copy_to_user(argp, v, sizeof(v))) {
		printk("avchip: WRONG copy to user!!! \n");
		ret = -EFAULT;
	}
	iounmap(vou);
	return ret;
}

static int avchip_ioctl(struct inode *inode, struct file *file,
			unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	unsigned char out;

	switch (cmd) {
	case AVCHIP_SWITCH_SOURCE:
		printk("the switch source cmd is no function!!\n");
		return 0;
	case AVCHIP_SET_INPUTPATH:
		printk("set inputpath cmd is no function!!\n");
		return 0;
	case AVCHIP_DETECT_STANDARD:
	case AVCHIP_SET_BRIGHTNESS:
	case AVCHIP_SET_HUE:
	case AVCHIP_SET_CONTRAST:
	case AVCHIP_SET_SATURATION:
	case AVCHIP_SET_STANDARD:
	case AVCHIP_GET_STATUS:
	case AVCHIP_SET_OUT_CTRL:
	case AVCHIP_SET_VOLUME:
		return avchip_arg_command(cmd, argp);
	/* Raw register access could disturb any unit: root only. */
	case AVCHIP_READ_REG:
	case AVCHIP_WRITE_REG:
		if (!capable(CAP_SYS_RAWIO))
			return -EPERM;
		return avchip_arg_command(cmd, argp);
	case AVCHIP_SET_VO_VSYNC:
		if (!capable(CAP_SYS_RAWIO))
			return -EPERM;
		return avchip_set_vo_vsync(argp);
	case AVCHIP_GET_VO_VSYNC:
		if (!capable(CAP_SYS_RAWIO))
			return -EPERM;
		return avchip_get_vo_vsync(argp);
	case AVCHIP_GET_OUT_STANDARD:
		out = (avchip_read(REG_OUT_STANDARD) & 0x80) ? 1 : 0;
		if (copy_to_user(argp, &out, 1)) {
			printk("avchip: WRONG copy to user!!! \n");
			return -EFAULT;
		}
		return 0;
	case AVCHIP_OUTPUT_OFF:
		avchip_update(REG_OUT_ENABLE, 0, 0x30);
		printk("The Vedio output is shutdown!!\n");
		return 0;
	case AVCHIP_OUTPUT_ON:
		avchip_update(REG_OUT_ENABLE, 0x30, 0);
		printk("The Vedio output is open!!\n");
		return 0;
	case AVCHIP_MUTE:
		avchip_update(REG_AUDIO_MUTE, 0, 0x20);
		Mute_flag = 1;
		return 0;
	case AVCHIP_SET_SAMPLE_RATE:
		return avchip_set_sample_rate(argp);
	case AVCHIP_OUT_PAL:
		avchip_set_output_standard(1);
		return 0;
	case AVCHIP_OUT_NTSC:
		avchip_set_output_standard(0);
		return 0;
	case AVCHIP_SET_AUDIO_PORT:
		return avchip_set_audio_port(argp);
	}
	return 0;
}

static struct file_operations avchip_fops = {
	.owner = THIS_MODULE,
	.ioctl = avchip_ioctl,
};

static struct miscdevice avchip_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "avchipdev",
	.fops = &avchip_fops,
};

static int __init avchip_init(void)
{
	unsigned char id;
	int ret;
	int i;

	/* A reload starts afresh, like the chip after its reset. */
	Chn_port = 0;
	Chn_vol = 0;
	Mute_flag = 0;
	gColorMode = AVCHIP_NTSC;

	/*
	 * The node comes first, so that a load that cannot serve it fails
	 * before the chip is touched. The board loads the module before it
	 * starts dvsd, and dvsd's own reload waits for insmod to return, so no
	 * command of dvsd meets the chip while it is being programmed.
	 */
	ret = misc_register(&avchip_dev);
	if (ret) {
		printk("avchip_ERROR: could not register avchip devices.!!!\n");
		return ret;
	}
	printk("avchip's minor number is:%d\n", avchip_dev.minor);

	avchip_reset();
	id = ((avchip_read(0xFF) >> 3) & 0x1F) |
	     ((avchip_read(0xFE) & 0xC0) >> 1);
	printk("avchip: deviceID is 0x%x\n", id);

	avchip_write_pairs(COMMON_REG, ARRAY_SIZE(COMMON_REG));
	avchip_write_pairs(AUDIO_INI, ARRAY_SIZE(AUDIO_INI));
	avchip_write_pairs(AUDIO_NTSC_32K, CLOCK_PAIRS);
	avchip_write_pairs(NTSC_MODE, ARRAY_SIZE(NTSC_MODE));
	mdelay(600);
	for (i = 0; i < AVCHIP_INPUTS; i++)
		printk("standard selection%d val is %x\n", i + 1,
		       avchip_read(AVCHIP_BASE(i + 1) + REG_STANDARD));
	avchip_write(0x42, 0x98);
	avchip_write(0x43, 0x18);
	printk("0x4B val is %x\n", avchip_read(REG_OUT_ENABLE));

	printk("<3>[kernel]avchip driver P-V-D:DV07A7-0.5-25/11/11 09:33:15\n");
	printk("<3>[kernel]avchip dirver insmod succesul!\n");
	return 0;
}

static void __exit avchip_exit(void)
{
	misc_deregister(&avchip_dev);
}

module_init(avchip_init);
module_exit(avchip_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Four-channel video and audio decoder chip");
