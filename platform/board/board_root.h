// A board root: the board's file system as the board's start-up environment leaves it for dvsd.
#pragma once

#include <string>

// Makes a board root in `dir`: copies rootfs and the menu pictures, writes the files the board's
// start-up environment provides. Keeps what is already there, so a board root survives between
// runs. 0 or -1.
int board_root_init(const std::string& dir);
