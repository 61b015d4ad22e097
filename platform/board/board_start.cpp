// Start-up of the simulated board.
#include "board/board_start.h"

#include <sys/stat.h>

#include <cstdio>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "board/board_install.h"
#include "board/board_unzip.h"
#include "board/board_wifi.h"
#include "devices/board_devices.h"

void board_start() {
    // The board's console is a terminal: lines reach it as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    mkdir(board_path("/run").c_str(), 0755);
    board_note_main_program();
    // The start-up environment installs a staged package before it starts the programs.
    board_install_update();
    board_devices_start();
    board_disk_start();
    board_wifi_start();
    board_unzip_start();
    board_control_start();
}
