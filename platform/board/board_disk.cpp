// USB disks of the simulated board: `disk insert N [--free-mb M]` mounts disk N at /mnt/disk_N and
// lists it in /proc/partitions; `disk remove N` takes both away. An unplugged disk keeps its files
// under usb/disk_N of the board root, so that people and tests can still look at what was recorded.
// As on the board, reads of files opened from a pulled disk fail from then on; a file open for
// writing (a recording's part) is closed by its writer as before.
#include "board/board_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "board/board.h"
#include "board/board_control.h"

namespace fs = std::filesystem;

static std::mutex g_disk_lock;                    // guards g_free_mb
static std::map<std::string, uint64_t> g_free_mb;  // board mount path -> simulated free MiB

static std::string mount_of(int disk) { return "/mnt/disk_" + std::to_string(disk); }
static std::string partition_of(int disk) { return "sd" + std::string(1, char('a' + disk)) + "1"; }

// Rewrites /proc/partitions without the disk's line, and with it again when `present`.
static int set_partition(int disk, bool present) {
    std::string path = board_path("/proc/partitions"), name = partition_of(disk), kept, line;
    std::ifstream in(path);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string major, minor, blocks, word;
        if (words >> major >> minor >> blocks >> word && word == name) continue;
        kept += line + "\n";
    }
    if (present) kept += "   8    " + std::to_string(16 * disk + 1) + "   7814036 " + name + "\n";
    std::ofstream out(path, std::ios::trunc);
    out << kept;
    return out ? 0 : -1;
}

// The host keeps a file readable through its descriptor after the disk's folder has moved away.
// Every descriptor of this process opened for reading under `mount` is pointed at /dev/null opened
// for writing only, so that its reads fail (EBADF) as the board's reads of a pulled disk do.
static void fail_reads_under(const std::string& mount) {
    std::error_code ec;
    const std::string prefix = fs::weakly_canonical(fs::absolute(mount, ec), ec).string() + "/";
    int dead = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dead < 0) return;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = atoi(entry.path().filename().c_str());
        std::error_code link_error;
        std::string target = fs::read_symlink(entry.path(), link_error).string();
        if (fd == dead || link_error || !target.starts_with(prefix)) continue;
        int status = fcntl(fd, F_GETFL);
        if (status < 0 || (status & O_ACCMODE) != O_RDONLY) continue;
        int fd_flags = fcntl(fd, F_GETFD);
        dup3(dead, fd, fd_flags >= 0 && (fd_flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
    }
    close(dead);
}

static int disk_verb(const std::vector<std::string>& args, std::string& reply) {
    static const char usage[] = "usage: disk insert N [--free-mb M] | disk remove N\n";
    char* end = nullptr;
    long disk = args.size() >= 2 ? strtol(args[1].c_str(), &end, 10) : -1;
    if (disk < 0 || disk > 7 || *end) return reply = usage, 1;
    std::string mount = board_path(mount_of(int(disk)));
    std::string unplugged = board_path("/usb/disk_" + std::to_string(disk));
    std::error_code ec;
    if (args[0] == "insert" && (args.size() == 2 || (args.size() == 4 && args[2] == "--free-mb"))) {
        long long free_mb = -1;
        if (args.size() == 4) {
            free_mb = strtoll(args[3].c_str(), &end, 10);
            if (free_mb < 0 || *end) return reply = usage, 1;
        }
        if (!fs::exists(mount) && fs::exists(unplugged)) fs::rename(unplugged, mount, ec);
        fs::create_directories(mount, ec);
        if (ec || set_partition(int(disk), true) != 0) return reply = "cannot mount " + mount + "\n", 1;
        std::scoped_lock l(g_disk_lock);
        if (free_mb >= 0)
            g_free_mb[mount_of(int(disk))] = uint64_t(free_mb);
        else
            g_free_mb.erase(mount_of(int(disk)));
        return 0;
    }
    if (args[0] == "remove" && args.size() == 2) {
        set_partition(int(disk), false);
        if (fs::exists(mount)) {
            fail_reads_under(mount);
            fs::remove_all(unplugged, ec);
            fs::create_directories(fs::path(unplugged).parent_path(), ec);
            fs::rename(mount, unplugged, ec);
            if (ec) return reply = "cannot unmount " + mount + "\n", 1;
        }
        std::scoped_lock l(g_disk_lock);
        g_free_mb.erase(mount_of(int(disk)));
        return 0;
    }
    return reply = usage, 1;
}

void board_disk_start() {
    board_control_register("disk", "disk insert N [--free-mb M] | disk remove N   (USB disk N at /mnt/disk_N)",
                           disk_verb);
}

int board_free_space(const std::string& path, uint64_t* bytes) {
    {
        std::scoped_lock l(g_disk_lock);
        for (const auto& [mount, free_mb] : g_free_mb) {
            if (path == mount || path.starts_with(mount + "/")) {
                *bytes = free_mb << 20;
                return 0;
            }
        }
    }
    struct statvfs s;
    if (statvfs(board_path(path).c_str(), &s) != 0) return -1;
    *bytes = uint64_t(s.f_bavail) * s.f_frsize;
    return 0;
}
