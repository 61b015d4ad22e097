// The board's tuner driver (module tuner.ko with parameter gCountry, node /dev/misc/tunerdev; a
// platform driver): two TV tuners, numbered 0 and 1, tuned by frequency in 1/16 MHz, and the
// country (0..44) the module was loaded with or re-initialised for.
//
// ioctl 0 and 128 set the frequency of tuner 0 and 1 (pointer to a 32-bit integer): 0 switches the
// tuner off; a frequency outside the band, 640..14560 (40 to 910 MHz), is refused with -EINVAL and
// leaves the tuner off too. 1 and 129 read the tuner's status byte (lock in bit 6, AFC in bits 1..4:
// the carrier's offset from the tuned frequency as a 4-bit two's complement value); 255
// re-initialises for a country (pointer to a 32-bit integer). The simulated cable carries three or
// four stations of the country's cable plan at their picture carriers: tuned on one the tuner is
// locked with AFC 0, within 1.5 MHz of one locked with an AFC towards it, elsewhere unlocked. Any
// thread may call these.
#pragma once

#include <cstdint>
#include <vector>

// -1 while the module is not loaded.
int board_tuner_country();
// The frequency of `tuner`; 0 after a load, before the first tuning.
int board_tuner_frequency(int tuner);
// Whether `tuner` is locked on a station: the picture it hands the decoder chip (inputs 1 and 2).
bool board_tuner_on_station(int tuner);
// The picture carriers the cable carries for `country` (empty outside 0..44).
std::vector<int32_t> board_tuner_stations(int country);

// Makes the module known to the board's loader and registers the control verb "tuner".
void board_tuner_start();
