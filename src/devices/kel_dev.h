// Subsystem 3, device control, infrared and TV tuning: the wrappers over the board's device nodes
// (LEDs, the decoder chip of the avchip module, the two tuners, the hardware watchdog) and the
// start-up entry points; TV tuning is in kel_set_tv.h.
//
// Every LED, decoder-chip and tuner call opens its node, issues one command and closes it again, so
// any thread may call them without a lock. A wrapper fails when its node cannot be opened: it
// prints "Cannot open /dev/misc/..." and returns -1, or 255 for the status getters. The driver's
// answer is looked at only where a refused command would otherwise read as a result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "avchip/avchip_ioctl.h"
#include "devices/kel_ir_table.h"
#include "devices/kel_set_tv.h"
#include "rcbeam/rcbeam_ioctl.h"

// The LEDs of the box.
enum LedId { LED_POWER = 0, LED_LAN = 1, LED_INTERNET = 2, LED_ACTIVITY = 3 };

// The internet LED and the local-network LED are never lit together: lighting or flashing LED 2
// darkens LED 1 first, and LED 1 lights only where the board provides /dvs/intranetOk.
int Kel_Driver_SetLed_Light(int led);
int Kel_Driver_SetLed_Dark(int led);
int Kel_Driver_SetLed_Flash(int led);
int Kel_Driver_SetLed_FlashOff(int led);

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

// Tuners 0 and 1; frequencies in 1/16 MHz.
int Kel_Driver_SetFreq(int tuner, int freq);
// The frequency `tuner` was last tuned to by Kel_Driver_SetFreq; 0 before the first tuning.
int Kel_Driver_GetFreq(int tuner);
// Always 0; *status_out gets the status byte (lock in bit 6, AFC in bits 1..4), or 255.
int Kel_Driver_GetIFStatus(int tuner, uint8_t* status_out);
// Re-initialises the tuner driver for the country of config_chn.ini (tv:country; 39 when missing or
// not 0..44, with an error line).
int Kel_Driver_TunerReInit();

// Hardware watchdog, on an open descriptor of /dev/misc/ipcamera_wdt. 0, or -1 after printing.
int kv_wtd_get_timeout(int fd, int* out);
int kv_wtd_set_timeout(int fd, int seconds);
// One check of the "Watch dog" thread: feeds the watchdog when the stream progress counter has
// moved past *last_seen, which it then updates. 1 when it fed.
int kv_wtd_feed_if_moved(int fd, uint64_t* last_seen);
// Body of the "Watch dog" thread: never returns; ends the program with status 1 when the watchdog
// node cannot be opened.
void* kv_wtd_proc(void* arg);

// ---- Infrared receive (rcbeam's /dev/misc/irdev). A stream is an IR_STREAM_SIZE-byte record as the
// driver's read returns it.

// Starts the "IR RECV" thread; 0, or -1 when it cannot be created (logged).
int IR_Init();
// Body of the "IR RECV" thread: never returns. Pauses 1 s after a pass that found no node.
void* IR_Code_Recv(void* arg);
// One pass of the thread with `stream` as its buffer: reads a record, then posts a decoded key to the
// menu queue or stores a learned stream for an armed learn request. Kel_Driver_GetIRCode's result.
int IR_Code_RecvOne(uint8_t* stream);

// The learn result, polled by the learn command after arming a request: 0 nothing yet, 1 stored,
// -1 storing failed. Reset by the learn command, set by the "IR RECV" thread (release) after it has
// disarmed the request and stored the stream.
extern std::atomic<int32_t> gIRLearnSuccess;
// Sets the learn result to 0 (nothing yet), before a request is armed.
void Kel_Driver_IRLearnReset();
// Waits up to `limit` for a learn result other than 0 and returns the result (0 after the wait).
int32_t Kel_Driver_IRLearnWait(std::chrono::milliseconds limit);

// Receives one record into `stream`: 0 when read, 1 when no frame came within the driver's wait,
// -1 when the node cannot be opened (logged when the node goes missing, not at each retry).
int Kel_Driver_GetIRCode(uint8_t* stream);
// Decodes a key frame's edge stamps: 0 with the command byte in *key_out, -2 for a foreign address,
// -3 when the command and its inverted copy disagree, -5 when a damaged bit cannot be corrected.
int Kel_Driver_TranIRCode(const uint8_t* stream, uint32_t* key_out);
// Checks a learned stream and removes its short bursts in place: the number of plausible runs
// (13..999 samples, counted before the clean-up), or -1 for a stream with six or more glitches.
int Kel_Driver_CheckIRLearnStream(uint8_t* stream);
// Learn mode on (on != 0) or off; 0, or -1 when the node cannot be opened.
int Kel_Driver_IRSetLearnMode(int on);
