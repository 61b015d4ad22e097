// The LEDs of the box, over the board's LED node.
//
// As with the decoder chip (kel_avchip.h), each call opens the LED node for one command, so any
// thread may call it without a lock; -1 when the node cannot be opened.
#pragma once

// The LEDs of the box.
enum LedId { LED_POWER = 0, LED_LAN = 1, LED_INTERNET = 2, LED_ACTIVITY = 3 };

// The internet LED and the local-network LED are never lit together: lighting or flashing LED 2
// darkens LED 1 first, and LED 1 lights only where the board provides /dvs/intranetOk.
int Kel_Driver_SetLed_Light(int led);
int Kel_Driver_SetLed_Dark(int led);
int Kel_Driver_SetLed_Flash(int led);
int Kel_Driver_SetLed_FlashOff(int led);
