// The decoder chip of the avchip module: its inputs, picture, standard, output and sound.
//
// Each call opens the node, issues one command and closes it again, so any thread may call it
// without a lock. A call fails when its node cannot be opened: it prints
// "Cannot open /dev/misc/..." and returns -1, or 255 for the status getters. The driver's answer is
// looked at only where a refused command would otherwise read as a result.
#pragma once

// Decoder chip. An `input` is a source number plus one (1 composite/TV, 2 camera), which reaches
// the chip as decoder input 3 or 4; any other value reaches the driver as it is.
// The detected standard: 0 with *standard_out 0 PAL, 1 NTSC or 2 none; -1 when it cannot be read.
int Kel_Driver_GetMode(int input, int* standard_out);
// Picture values 0..100, 50 neutral; values outside are taken as the nearer end.
int Kel_Driver_SetBright(int input, int value);
int Kel_Driver_SetHue(int input, int value);
int Kel_Driver_SetContrast(int input, int value);
int Kel_Driver_SetSat(int input, int value);
// Standard code 128 NTSC or 192 PAL, as Kel_Driver_GetMode detected it.
int Kel_Driver_SetMode(int input, int mode);
// The status register of a decoder input 1..4 (no mapping); 255 when it cannot be read.
int kv_avchip_get_status1(int decoder_input);
// 1 when the input has a signal, else 0.
int Kel_Driver_GetIsHaveSignal(int input);
// The output standard: 1 PAL, 0 NTSC; 255 when it cannot be read.
int Kel_Driver_GetOutStand();
int Kel_Driver_OpenOutPut();
// Volume 0..255 to the chip (0 mutes, 20 and above is the loudest); ends a mute.
int kv_avchip_audio_adjust(int volume);
// As kv_avchip_audio_adjust, and remembers the volume in /dvs/lastAudio. A negative volume, or one
// too large for the driver's byte, is refused with -1 and changes nothing.
int Kel_Driver_AudioAdjust(int volume);
// The volume in /dvs/lastAudio; -1 when there is none.
int Audio_GetLast();
int Kel_Driver_AudioMute();
// 18 PAL output, anything else NTSC.
int kv_avchip_set_out_mode(int mode);
int Kel_Driver_SetOutMode(int mode);
// The sound of the local output: an AudioPort.
int audio_inport(int port);
