// USB disks of the simulated board: `disk insert N [--free-mb M] [--read-kbps K]` mounts disk N at
// /mnt/disk_N and lists it in /proc/partitions; `disk remove N` takes both away. Inserted again, a
// disk keeps its files and takes the options given now: `--free-mb` fills (or empties) it at once.
// An unplugged disk keeps its files under usb/disk_N of the board root, so that people and tests
// can still look at what was recorded.
// As on the board, reads of files opened from a pulled disk fail from then on; a file open for
// writing (a recording's part) is closed by its writer as before.
#include "board/board_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "board/board.h"
#include "board/board_control.h"

namespace fs = std::filesystem;

// A file opened through board_disk_open.
struct DiskRead {
    int disk;
    bool pulled = false;                           // its disk was removed
    std::chrono::steady_clock::time_point next{};  // the earliest start of its next read
};

static std::mutex g_disk_lock;                            // guards the maps below and the DiskRead records
static std::condition_variable g_disk_pulled;             // a disk was removed: paced reads stop waiting
static std::map<std::string, uint64_t> g_free_mb;         // board mount path -> simulated free MiB
static std::map<int, uint64_t> g_read_kbps;               // disk -> read speed limit, KiB/s
static std::map<int, std::shared_ptr<DiskRead>> g_reads;  // descriptor -> its file

static std::string mount_of(int disk) {
    return "/mnt/disk_" + std::to_string(disk);
}
static std::string partition_of(int disk) {
    return "sd" + std::string(1, char('a' + disk)) + "1";
}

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

// The insert verb's options "--free-mb M" and "--read-kbps K" (K above 0), each at most once, into
// `values` (-1 when not given); false for anything else.
static bool insert_options(const std::vector<std::string>& args, long long values[2]) {
    static const char* const kNames[2] = {"--free-mb", "--read-kbps"};
    values[0] = values[1] = -1;
    for (size_t i = 2; i < args.size(); i += 2) {
        int k = args[i] == kNames[0] ? 0 : args[i] == kNames[1] ? 1 : -1;
        if (k < 0 || values[k] >= 0 || i + 1 >= args.size()) return false;
        char* end = nullptr;
        values[k] = strtoll(args[i + 1].c_str(), &end, 10);
        if (values[k] < k || *end || args[i + 1].empty()) return false;
    }
    return true;
}

static int disk_verb(const std::vector<std::string>& args, std::string& reply) {
    static const char usage[] = "usage: disk insert N [--free-mb M] [--read-kbps K] | disk remove N\n";
    char* end = nullptr;
    long disk = args.size() >= 2 ? strtol(args[1].c_str(), &end, 10) : -1;
    if (disk < 0 || disk > 7 || *end) return reply = usage, 1;
    std::string mount = board_path(mount_of(int(disk)));
    std::string unplugged = board_path("/usb/disk_" + std::to_string(disk));
    std::error_code ec;
    long long options[2];
    if (args[0] == "insert" && insert_options(args, options)) {
        if (!fs::exists(mount) && fs::exists(unplugged)) fs::rename(unplugged, mount, ec);
        fs::create_directories(mount, ec);
        if (ec || set_partition(int(disk), true) != 0) return reply = "cannot mount " + mount + "\n", 1;
        std::scoped_lock l(g_disk_lock);
        if (options[0] >= 0)
            g_free_mb[mount_of(int(disk))] = uint64_t(options[0]);
        else
            g_free_mb.erase(mount_of(int(disk)));
        if (options[1] > 0)
            g_read_kbps[int(disk)] = uint64_t(options[1]);
        else
            g_read_kbps.erase(int(disk));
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
        {
            std::scoped_lock l(g_disk_lock);
            g_free_mb.erase(mount_of(int(disk)));
            g_read_kbps.erase(int(disk));
            for (auto& [fd, file] : g_reads) file->pulled = file->pulled || file->disk == disk;
        }
        g_disk_pulled.notify_all();
        return 0;
    }
    return reply = usage, 1;
}

void board_disk_start() {
    board_control_register(
        "disk", "disk insert N [--free-mb M] [--read-kbps K] | disk remove N   (USB disk N at /mnt/disk_N)",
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
    // The board's own flash (outside the disks) may be given a size, as a small board's is.
    const char* flash_mb = getenv("DVS_FLASH_FREE_MB");
    if (flash_mb && *flash_mb && !path.starts_with("/mnt/")) {
        *bytes = strtoull(flash_mb, nullptr, 10) << 20;
        return 0;
    }
    struct statvfs s;
    if (statvfs(board_path(path).c_str(), &s) != 0) return -1;
    *bytes = uint64_t(s.f_bavail) * s.f_frsize;
    return 0;
}

// The disk N of a host path under the board's /mnt/disk_N/, or -1.
static int disk_of(const std::string& path) {
    const std::string prefix = board_path("/mnt/disk_");
    if (!path.starts_with(prefix)) return -1;
    char* end = nullptr;
    long disk = strtol(path.c_str() + prefix.size(), &end, 10);
    return end != path.c_str() + prefix.size() && *end == '/' && disk >= 0 && disk <= 7 ? int(disk) : -1;
}

int board_disk_open(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto file = std::make_shared<DiskRead>();
    file->disk = disk_of(path);
    std::scoped_lock l(g_disk_lock);
    g_reads[fd] = file;
    return fd;
}

ssize_t board_disk_read(int fd, void* buf, size_t n) {
    std::unique_lock l(g_disk_lock);
    auto it = g_reads.find(fd);
    if (it == g_reads.end()) return errno = EBADF, -1;
    std::shared_ptr<DiskRead> file = it->second;
    if (auto speed = g_read_kbps.find(file->disk); speed != g_read_kbps.end() && n > 0) {
        // A read takes the time its bytes take at the disk's speed: it starts when the last one's
        // time is up. A removal ends the wait (and takes the speed's entry away meanwhile).
        const auto takes = std::chrono::microseconds(uint64_t(n) * 1000000 / (speed->second * 1024));
        g_disk_pulled.wait_until(l, file->next, [&] { return file->pulled; });
        file->next = std::max(std::chrono::steady_clock::now(), file->next) + takes;
    }
    if (file->pulled) return errno = EIO, -1;
    l.unlock();
    ssize_t got = read(fd, buf, n);
    int error = errno;
    l.lock();
    if (file->pulled) return errno = EIO, -1;
    errno = error;
    return got;
}

int board_disk_close(int fd) {
    {
        std::scoped_lock l(g_disk_lock);
        g_reads.erase(fd);
    }
    return close(fd);
}
