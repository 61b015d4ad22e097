// The board's device side at boot: the platform's drivers (LED, watchdog, tuner module), the
// decoder chip, the project's kernel modules, the board tools that load and unload modules, and
// the control verbs of these devices. Then it loads the modules, as the board's start-up
// environment does before it starts dvsd. Called once from board_start; later calls do nothing.
#pragma once

void board_devices_start();
