// The board's hardware watchdog (/dev/misc/ipcamera_wdt, a platform driver with the Linux watchdog
// interface): WDIOC_GETTIMEOUT, WDIOC_SETTIMEOUT (which also feeds it) and WDIOC_KEEPALIVE; any
// write feeds it. It starts counting at the first open and never stops.
//
// When its time-out passes without a feed it prints "watchdog reset" on the console and, when
// resets are enabled, ends the program with status 76, as the hardware reset of the board would.
// Resets are off in a bare model (unit tests) and on in a booted board.
// Any thread may call these.
#pragma once

constexpr int kBoardWatchdogResetStatus = 76;

void board_watchdog_enable_resets(bool on);
// Feeds (writes and WDIOC_KEEPALIVE) since the program started.
unsigned long long board_watchdog_feeds();

// Registers the node and the control verb "watchdog [resets on|off]".
void board_watchdog_start();
