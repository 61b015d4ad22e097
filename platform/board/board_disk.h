// USB disks of the simulated board, mounted at /mnt/disk_N.
#pragma once

#include <cstdint>
#include <string>

// Free bytes of the file system that holds the board path `path`: the simulated free space of a
// USB disk inserted with `disk insert N --free-mb M`; outside /mnt the environment's
// DVS_FLASH_FREE_MB when set (the board's flash); else what the host's file system reports.
// 0, or -1 when the path cannot be queried.
int board_free_space(const std::string& path, uint64_t* bytes);
// Files on the USB disks, opened for reading by the host path `path` under /mnt/disk_N. On the
// board these are the plain open, read and close. Here a disk inserted with `--read-kbps K` reads
// no faster than K KiB/s, as a USB stick does, and after `disk remove N` every read of a file
// opened from that disk fails with EIO. As the system calls: a descriptor, a count, 0; -1 with errno.
int board_disk_open(const char* path);
ssize_t board_disk_read(int fd, void* buf, size_t n);
int board_disk_close(int fd);
// Registers the `disk` control verb (USB disks at /mnt/disk_N).
void board_disk_start();
