// The board's LED driver (/dev/misc/led, a platform driver): four LEDs, each off, on or flashing.
// ioctl 0 on, 1 off, 2 flash, 3 stop flashing (off), each with a pointer to the one-byte LED
// number 0..3. Any thread may call these.
#pragma once

#include <string>

enum BoardLedState { BOARD_LED_OFF = 0, BOARD_LED_ON = 1, BOARD_LED_FLASHING = 2 };

int board_led_state(int led);
// The commands the driver took since the last call, as "command:led" words joined by blanks.
std::string board_led_take_commands();

// Registers the node and the control verb "leds".
void board_led_start();
