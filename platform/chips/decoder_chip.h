// The board's four-channel video and audio decoder chip, as seen from its inputs: which input has
// a signal and in which video standard. The capture side of the media platform reads these; the
// control socket's "signal" verb sets them. Inputs are numbered 1..4 as the chip numbers them.
#pragma once

enum DecoderStandard { DECODER_PAL = 0, DECODER_NTSC = 1, DECODER_NONE = 2 };

bool decoder_chip_has_signal(int input);
// The standard of the signal on `input`, DECODER_NONE without signal.
int decoder_chip_standard(int input);
void decoder_chip_set_signal(int input, bool on, int standard);
