// The board's four-channel video and audio decoder chip: what its four inputs receive, and its
// registers behind the simulated I2C bus (the avchip module's reads and writes land here).
// Inputs are numbered 1..4 as the chip numbers them; the composite/TV source is input 3, the
// camera input 4; inputs 1 and 2 show a signal only while tuner 0 or 1 is on a station. Any thread
// may call these: the bus side comes from the avchip module, the inputs from the control socket and
// the capture side of the media platform.
#pragma once

enum DecoderStandard { DECODER_PAL = 0, DECODER_NTSC = 1, DECODER_NONE = 2 };

bool decoder_chip_has_signal(int input);
// The standard of the signal on `input`, DECODER_NONE without signal.
int decoder_chip_standard(int input);
void decoder_chip_set_signal(int input, bool on, int standard);
// The next `reads` reads of the input's status register find the signal not locked yet, as just
// after a signal appears.
void decoder_chip_set_lock_delay(int input, int reads);

// The chip's side of the I2C bus. While held in reset it ignores writes and reads as 0xFF.
unsigned char decoder_chip_read(unsigned char reg);
void decoder_chip_write(unsigned char reg, unsigned char value);
// The reset line; on its release the chip starts again from its power-on registers.
void decoder_chip_set_reset(bool asserted);
// A register as the chip holds it, without the effects of a bus read.
unsigned char decoder_chip_peek(unsigned char reg);

// Registers the control verbs "signal [INPUT on|off [pal|ntsc]]", "audio" and "chip [REG]" (the
// picture registers of the inputs as the chip holds them).
void decoder_chip_start();
