// USB disks of the simulated board, mounted at /mnt/disk_N.
#pragma once

#include <cstdint>
#include <string>

// Free bytes of the file system that holds the board path `path`: the simulated free space of a
// USB disk inserted with `disk insert N --free-mb M`, else what the host's file system reports.
// 0, or -1 when the path cannot be queried.
int board_free_space(const std::string& path, uint64_t* bytes);
// Registers the `disk` control verb (USB disks at /mnt/disk_N).
void board_disk_start();
