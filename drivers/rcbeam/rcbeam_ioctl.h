/*
 * The rcbeam misc device (/dev/misc/irdev), shared by the module and dvsd.
 *
 * A read returns one IR_STREAM_SIZE record: a key frame's edge time stamps
 * (mode 0) or a learned code's run lengths (mode 1). A write takes one
 * IR_KEY_RECORD_SIZE record and transmits its runs. All numbers are unsigned
 * 32-bit little-endian; the records are byte arrays, never C structs, so the
 * offsets below are the layout.
 *
 * Runs are counted in units of 13 us (one receiver sample, one carrier
 * half-period), alternately mark and space starting with a mark; the first 0
 * run ends the list. Run j (1..127) of a key record is word j; in a stream
 * the key record starts at byte 1, so run j sits at byte 1 + 4j.
 */
#ifndef RCBEAM_IOCTL_H
#define RCBEAM_IOCTL_H

/* The ioctl commands: plain small numbers, no argument. */
#define IRDEV_IOCTL_RECV_ON 0   /* enable the receive interrupt */
#define IRDEV_IOCTL_RECV_OFF 1  /* disable it */
#define IRDEV_IOCTL_LEARN_ON 2  /* learn mode on */
#define IRDEV_IOCTL_LEARN_OFF 3 /* learn mode off */

#define IR_STREAM_SIZE 1537
#define IR_STREAM_MODE 0        /* byte: 0 key frame, 1 learned stream */
#define IR_STREAM_KEY_RECORD 1  /* bytes 1..512: an IRKeyRecord, word 0 zero */
#define IR_STREAM_STAMPS 513    /* bytes 513..1536: edge time stamps */
#define IR_STREAM_MAX_STAMPS 128
#define IR_STAMP_SIZE 8         /* 32-bit seconds, 32-bit microseconds */

#define IR_MODE_KEY 0
#define IR_MODE_LEARNED 1

#define IR_KEY_RECORD_SIZE 512
#define IR_KEY_RECORD_WORDS 128 /* word 0 key number (ignored by the driver) */
#define IR_MAX_RUNS 127

/* Bounds of a transmittable record: the longest capture, 215.8 ms. */
#define IR_MAX_RUN_UNITS 16600
#define IR_MAX_TOTAL_UNITS 17000

#define IR_SAMPLE_US 13

/* Byte offset of run j (1..127) inside a key record. */
#define IR_KEY_RECORD_RUN(j) (4 * (j))
/* Byte offset of run j (1..127) inside a stream. */
#define IR_STREAM_RUN(j) (IR_STREAM_KEY_RECORD + IR_KEY_RECORD_RUN(j))
/* Byte offset of edge stamp k (0..127) inside a stream. */
#define IR_STREAM_STAMP(k) (IR_STREAM_STAMPS + IR_STAMP_SIZE * (k))

#endif
