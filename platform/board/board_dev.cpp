// Device-node dispatch.
#include "board/board_dev.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "kernel/kernel_sim.h"

// Stands in for the system calls on device nodes by passing each call to a device model registered
// under the node's path. Opening finds the model by path and records the open under a fresh
// descriptor; later calls find that record by descriptor and hand it to the model. Models report
// failure as a negative errno value, which is turned into -1 with errno set. The base class's
// ioctl, read and write refuse in that same form.
long BoardDevice::ioctl(BoardFile&, unsigned long, unsigned long) {
    return -ENOTTY;
}
ssize_t BoardDevice::read(BoardFile&, void*, size_t) {
    return -EINVAL;
}
ssize_t BoardDevice::write(BoardFile&, const void*, size_t) {
    return -EINVAL;
}

static std::mutex g_lock;                              // guards both maps
static std::map<std::string, BoardDevice*> g_devices;  // node path -> model
// open descriptor -> its open, shared so a call in progress keeps it alive through a board_close
static std::map<int, std::shared_ptr<BoardFile>> g_files;

void board_register_device(const std::string& path, BoardDevice* device) {
    std::scoped_lock l(g_lock);
    g_devices[path] = device;
}

void board_unregister_device(const std::string& path) {
    std::scoped_lock l(g_lock);
    g_devices.erase(path);
}

BoardDevice* board_device(const std::string& path) {
    std::scoped_lock l(g_lock);
    auto it = g_devices.find(path);
    return it == g_devices.end() ? nullptr : it->second;
}

// Turns a model's -EINVAL into a return of -1 with errno EINVAL; zero and positive results pass
// unchanged.
static long result(long rc) {
    if (rc < 0) {
        errno = int(-rc);
        return -1;
    }
    return rc;
}

// The lock is held only for the lookup, so a model call that blocks doesn't hold up calls on other
// descriptors.
static std::shared_ptr<BoardFile> file_of(int fd) {
    std::scoped_lock l(g_lock);
    auto it = g_files.find(fd);
    if (it == g_files.end()) return nullptr;
    return it->second;
}

void board_end_device_waits() {
    kernel_end_sleeps();
}

int board_open(const char* path, int flags) {
    BoardDevice* device = nullptr;
    {
        std::scoped_lock l(g_lock);
        auto it = g_devices.find(path ? path : "");
        if (it != g_devices.end()) device = it->second;
    }
    if (!device) {
        errno = ENOENT;
        return -1;
    }
    // The model's open fills in this local record, which is copied into g_files afterwards. A
    // model must therefore not keep its address; private_data carries over with the copy.
    BoardFile file{device, flags, nullptr};
    if (long rc = device->open(file); rc < 0) return int(result(rc));
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // The model has already accepted the open, so it is released again when no descriptor can
        // be had.
        device->release(file);
        return -1;
    }
    std::scoped_lock l(g_lock);
    g_files[fd] = std::make_shared<BoardFile>(file);
    return fd;
}

int board_close(int fd) {
    std::shared_ptr<BoardFile> file;
    {
        std::scoped_lock l(g_lock);
        auto it = g_files.find(fd);
        if (it == g_files.end()) {
            errno = EBADF;
            return -1;
        }
        file = it->second;
        // The entry goes before the descriptor is closed: once closed, its number may be given to
        // another thread's board_open, whose new entry would then be erased.
        g_files.erase(it);
    }
    ::close(fd);
    return int(result(file->device->release(*file)));
}

int board_ioctl(int fd, unsigned long cmd, unsigned long arg) {
    auto file = file_of(fd);
    if (!file) return errno = EBADF, -1;
    return int(result(file->device->ioctl(*file, cmd, arg)));
}

ssize_t board_read(int fd, void* buf, size_t n) {
    auto file = file_of(fd);
    if (!file) return errno = EBADF, -1;
    return result(file->device->read(*file, buf, n));
}

ssize_t board_write(int fd, const void* buf, size_t n) {
    auto file = file_of(fd);
    if (!file) return errno = EBADF, -1;
    return result(file->device->write(*file, buf, n));
}

int board_fcntl(int fd, int cmd, long arg) {
    auto file = file_of(fd);
    if (!file) return errno = EBADF, -1;
    if (cmd == F_GETFL) return file->flags;
    if (cmd != F_SETFL) return errno = EINVAL, -1;
    bool on = arg & O_ASYNC;
    // The model hears only of changes; setting O_ASYNC twice calls fasync once. If it refuses, the
    // stored flags stay as they were.
    if (on != bool(file->flags & O_ASYNC))
        if (long rc = file->device->fasync(*file, fd, on); rc < 0) return int(result(rc));
    // Only O_ASYNC is taken from arg; other flags in it are ignored.
    file->flags = (file->flags & ~O_ASYNC) | (on ? O_ASYNC : 0);
    return 0;
}

// The wanted address, protection and mapping flags are ignored, and the memory returned is the
// model's own.
void* board_mmap(void*, size_t length, int, int, int fd, off_t offset) {
    auto file = file_of(fd);
    if (!file) return errno = EBADF, MAP_FAILED;
    void* mem = file->device->mmap(*file, length, offset);
    if (!mem) return errno = EINVAL, MAP_FAILED;
    return mem;
}
