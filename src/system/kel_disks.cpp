// The USB disks: which are mounted, where their record folders are, and how those are opened.
#include "system/kel_disks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "board/board.h"

// Finds the mounted disks by their folder names and opens folders below the mount root as
// descriptors. Kel_Disk_OpenFolder walks a path part by part, and Kel_Disk_ReadFolder lists a
// descriptor and uses it up, so a caller must not close it again. Paths are passed around as board
// paths and go through board_path just before the system opens them.
static const char kMnt[] = "/mnt";

int kel_check_storage_exist() {
    std::ifstream in(board_path("/proc/partitions"), std::ios::binary);
    std::string line;
    // Lines end with "\n", "\r\n" or the byte 4, and only their first 255 characters count.
    while (std::getline(in, line)) {
        size_t from = 0;
        for (size_t to; from <= line.size(); from = to + 1) {
            to = line.find('\x04', from);
            if (to == std::string::npos) to = line.size();
            if (line.substr(from, std::min<size_t>(to - from, 255)).find("sd") != std::string::npos) return 1;
        }
    }
    return 0;
}

std::string Kel_Disk_Mount(int disk) {
    return std::string(kMnt) + "/disk_" + std::to_string(disk);
}

std::string Kel_Disk_RecordFolder(int disk) {
    return Kel_Disk_Mount(disk) + "/record";
}

int Kel_Disk_ReadFolder(int dir, const std::function<void(const char* name, unsigned char type)>& entry) {
    DIR* d = fdopendir(dir);
    if (!d) {
        // fdopendir has not taken the descriptor over, so it is closed here; errno is saved
        // because close may change it.
        int error = errno;
        close(dir);
        errno = error;
        return -1;
    }
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, and
        // `entry` may have changed it in the pass before.
        errno = 0;
        const dirent* e = readdir(d);
        if (!e) {
            result = errno == 0 ? 0 : -1;
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unsigned char type = e->d_type;
        // Some file systems (as old FAT drivers) leave the type to a look at the entry itself.
        struct stat st;
        if (type == DT_UNKNOWN && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = IFTODT(st.st_mode);
        entry(e->d_name, type);
    }
    int error = errno;
    closedir(d);
    errno = error;
    return result;
}

int Kel_Disks_Mounted(std::vector<int>* disks) {
    disks->clear();
    int dir = open(board_path(kMnt).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int result = Kel_Disk_ReadFolder(dir, [disks](const char* name, unsigned char type) {
        // The exact length admits one digit: disk_1 but not disk_12. A link arrives as DT_LNK and
        // is left out.
        if (type == DT_DIR && strlen(name) == 6 && strncmp(name, "disk_", 5) == 0 &&
            isdigit(uint8_t(name[5])))
            disks->push_back(name[5] - '0');
    });
    std::sort(disks->begin(), disks->end());
    return result;
}

int Kel_Disk_OpenFolder(const std::string& path) {
    const size_t top = strlen(kMnt);
    if (path.compare(0, top, kMnt) != 0 || (path.size() > top && path[top] != '/')) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(board_path(kMnt).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // `from` stands on a slash: "/mnt/disk_1/record" yields "disk_1", then "record". Each part is
    // opened relative to the folder already held, because O_NOFOLLOW refuses a link only in the
    // last part of a path.
    for (size_t from = top; fd >= 0 && from < path.size();) {
        size_t to = path.find('/', from + 1);
        if (to == std::string::npos) to = path.size();
        const std::string part = path.substr(from + 1, to - from - 1);
        from = to;
        if (part.empty() || part == ".") continue;
        int next = -1;
        if (part == "..") {
            errno = EINVAL;  // nothing above a disk's folder is a disk's
        } else {
            next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // The parent is closed whether or not the next part opened. After a failure fd is -1,
        // which ends the loop, and errno still tells why.
        int error = errno;
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

int Kel_Disk_OpenRecordFolder(int disk) {
    return Kel_Disk_OpenFolder(Kel_Disk_RecordFolder(disk));
}
