// The board's tuner driver (module tuner.ko with parameter gCountry, node /dev/misc/tunerdev; a
// platform driver): two TV tuners, numbered 0 and 1, tuned by frequency in 1/16 MHz, and the
// country (0..44) the module was loaded with or re-initialised for.
//
// ioctl 0 and 128 set the frequency of tuner 0 and 1 (pointer to a 32-bit integer): 0 switches the
// tuner off; a frequency outside the band, 640..14560 (40 to 910 MHz), is refused with -EINVAL and
// leaves the tuner off too. 1 and 129 read the tuner's status byte (lock in bit 6, AFC in bits 1..4:
// the carrier's offset from the tuned frequency as a 4-bit two's complement value); 255
// re-initialises for a country (pointer to a 32-bit integer). The simulated cable carries a few
// stations at fixed picture carriers. Any thread may call these.
#pragma once

// -1 while the module is not loaded.
int board_tuner_country();
// The frequency of `tuner`; 0 after a load, before the first tuning.
int board_tuner_frequency(int tuner);

// Makes the module known to the board's loader and registers the control verb "tuner".
void board_tuner_start();
