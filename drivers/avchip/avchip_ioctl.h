/*
 * Commands of the avchip misc device (/dev/misc/avchipdev), shared by the
 * module and dvsd.
 *
 * The commands are plain small numbers, not _IO encodings. Most take an
 * AvchipArg: the decoder input 1..4 and one value in or one result out; the two
 * spare bytes are copied back unchanged. Picture values run from 0 to 100 with
 * 50 as neutral.
 */
#ifndef AVCHIP_IOCTL_H
#define AVCHIP_IOCTL_H

enum AVCHIP_IOCTL {
	AVCHIP_DETECT_STANDARD = 0,  /* AvchipArg in/out: AVCHIP_NTSC or _PAL */
	AVCHIP_SWITCH_SOURCE = 1,    /* 4 bytes: no function */
	AVCHIP_SET_INPUTPATH = 2,    /* 1 byte: no function */
	AVCHIP_SET_BRIGHTNESS = 3,   /* AvchipArg */
	AVCHIP_SET_HUE = 4,          /* AvchipArg */
	AVCHIP_SET_CONTRAST = 5,     /* AvchipArg */
	AVCHIP_SET_SATURATION = 6,   /* AvchipArg */
	AVCHIP_SET_STANDARD = 7,     /* AvchipArg: 128 NTSC, 192 PAL */
	AVCHIP_GET_STATUS = 8,       /* AvchipArg in/out: the status register */
	AVCHIP_SET_VO_VSYNC = 9,     /* two 32-bit values in; CAP_SYS_RAWIO */
	AVCHIP_GET_VO_VSYNC = 10,    /* two 32-bit values out; CAP_SYS_RAWIO */
	AVCHIP_SET_OUT_CTRL = 11,    /* AvchipArg: 0 sets 0x44 to 0xC0 */
	AVCHIP_GET_OUT_STANDARD = 12, /* 1 byte out: 1 PAL output, 0 NTSC */
	AVCHIP_OUTPUT_OFF = 13,
	AVCHIP_OUTPUT_ON = 14,
	AVCHIP_SET_VOLUME = 15,      /* AvchipArg: the volume; ends a mute */
	AVCHIP_MUTE = 16,
	AVCHIP_SET_SAMPLE_RATE = 17, /* 1 byte: 8, 16, 32, 44.1 or 48 kHz */
	AVCHIP_OUT_PAL = 18,
	AVCHIP_OUT_NTSC = 19,
	AVCHIP_SET_AUDIO_PORT = 20,  /* 4 bytes in, byte 0 = AudioPort */
	AVCHIP_READ_REG = 254,       /* AvchipArg, input = register; RAWIO */
	AVCHIP_WRITE_REG = 255       /* AvchipArg, input = register; RAWIO */
};

/* Standard codes, as detected and as set. */
#define AVCHIP_NTSC 0x80
#define AVCHIP_PAL 0xC0

typedef struct {
	unsigned char input; /* decoder input 1..4, or the register */
	unsigned char value; /* in, or the result out */
	unsigned char spare[2];
} AvchipArg;

/* The sound of the local output. */
enum AudioPort {
	AUDIO_PORT_CV = 3,       /* composite/TV input */
	AUDIO_PORT_CAM = 4,      /* camera input */
	AUDIO_PORT_PLAYBACK = 5  /* playback of a recording */
};

#endif
