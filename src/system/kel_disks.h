// The USB disks as every part of dvsd sees them: a disk is mounted as the folder /mnt/disk_N (N one
// digit), and its recordings live in its record folder /mnt/disk_N/record, where the recorder writes
// and from which the clients' list, downloads, deletions and video on demand and the TV's playback
// list read.
//
// What a disk holds is not the box's: a `record` (or a disk folder) that is a symbolic link could
// point at /dvs or anywhere else. So a disk folder or a record folder that is a link counts as none,
// and every record folder is opened here, following no link below /mnt.
//
// Any thread; nothing here keeps state.
#pragma once

#include <functional>
#include <string>
#include <vector>

// 1 when a line of /proc/partitions names a disk ("sd"), else 0 (also when it cannot be read).
int kel_check_storage_exist();

// The numbers N of the disks mounted as folders /mnt/disk_N (not links), ascending. 0, or -1 when /mnt
// cannot be read.
int Kel_Disks_Mounted(std::vector<int>* disks);
// The board paths "/mnt/disk_N" and "/mnt/disk_N/record" (for board_path and board_free_space).
std::string Kel_Disk_Mount(int disk);
std::string Kel_Disk_RecordFolder(int disk);

// Opens the board folder `path` below /mnt ("/mnt/disk_1/record", "/mnt/disk_1/") for reading,
// following no link on the way: a descriptor, or -1 with errno (ENOTDIR where a part is a link or no
// folder, EINVAL for a path outside /mnt or one with "..").
int Kel_Disk_OpenFolder(const std::string& path);
// The same for the record folder of disk N.
int Kel_Disk_OpenRecordFolder(int disk);

// Calls `entry` with the name and the type (DT_REG, DT_DIR, DT_LNK, ..., as the entry itself is, never
// followed) of every entry of the folder `dir` but "." and "..", in the folder's order, then closes
// `dir`. 0, or -1 with errno when the folder cannot be read (`dir` is closed all the same).
int Kel_Disk_ReadFolder(int dir, const std::function<void(const char* name, unsigned char type)>& entry);
