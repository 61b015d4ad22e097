// Start-up of the simulated board. It sits above every other part of the board: it starts them,
// and none of them calls back into it.
#pragma once

// Boots the simulated board around dvsd: the run folder, the devices with their modules loaded,
// and the control socket. Called once from main; on the board it does nothing.
void board_start();
