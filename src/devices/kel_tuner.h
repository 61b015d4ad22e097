// The two TV tuners, over the tuner node; TV tuning itself is in kel_set_tv.h.
//
// As with the decoder chip (kel_avchip.h), each call opens the tuner node for one command, so any
// thread may call it without a lock; -1 when the node cannot be opened.
#pragma once

#include <cstdint>

// Tuners 0 and 1; frequencies in 1/16 MHz.
int Kel_Driver_SetFreq(int tuner, int freq);
// The frequency `tuner` was last tuned to by Kel_Driver_SetFreq; 0 before the first tuning.
int Kel_Driver_GetFreq(int tuner);
// Always 0; *status_out gets the status byte (lock in bit 6, AFC in bits 1..4), or 255.
int Kel_Driver_GetIFStatus(int tuner, uint8_t* status_out);
// Re-initialises the tuner driver for the country of config_chn.ini (tv:country; 39 when missing or
// not 0..44, with an error line).
int Kel_Driver_TunerReInit();
