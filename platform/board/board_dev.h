// Device nodes of the board (/dev/misc/..., /dev/fb/N). dvsd reaches them through these calls,
// which behave like the system calls they stand for (-1 with errno on failure). On the host each
// node is an in-process device model registered under its path; the descriptor a board_open
// returns is a real descriptor (of /dev/null), so it never collides with the program's others.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <string>

struct BoardFile;

// A device model. Every call may come from any thread; a model guards its own state.
class BoardDevice {
  public:
    virtual ~BoardDevice() = default;
    virtual int open(BoardFile&) { return 0; }  // 0 or -errno
    virtual int release(BoardFile&) { return 0; }
    virtual long ioctl(BoardFile&, unsigned long /*cmd*/, unsigned long /*arg*/);
    virtual ssize_t read(BoardFile&, void* /*buf*/, size_t /*n*/);
    virtual ssize_t write(BoardFile&, const void* /*buf*/, size_t /*n*/);
    // Memory of `length` bytes at `offset` that stays valid for the device's life, or null.
    virtual void* mmap(BoardFile&, size_t /*length*/, off_t /*offset*/) { return nullptr; }
    // O_ASYNC set (on) or cleared on the open with descriptor `fd`: 0 or -errno.
    virtual int fasync(BoardFile&, int /*fd*/, bool /*on*/) { return -EINVAL; }
};

// One open of a node.
struct BoardFile {
    BoardDevice* device;
    int flags;
    void* private_data;  // the model's own, per open
};

// Makes `device` the node at `path` (not owned; it must outlive every open). Replaces an earlier one.
void board_register_device(const std::string& path, BoardDevice* device);
void board_unregister_device(const std::string& path);
// The model registered at `path`, or null (tests that stand in for a node put the old one back).
BoardDevice* board_device(const std::string& path);

// The program is stopping (the clean stop of the sanitizer builds): the device nodes' waits, now and
// from now on, end at once with EINTR, as the pending signal of a process going down ends them.
void board_end_device_waits();

int board_open(const char* path, int flags);
int board_close(int fd);
int board_ioctl(int fd, unsigned long cmd, unsigned long arg);
ssize_t board_read(int fd, void* buf, size_t n);
ssize_t board_write(int fd, const void* buf, size_t n);
// F_GETFL, and F_SETFL of O_ASYNC (which puts the open on the device's SIGIO list or takes it off).
int board_fcntl(int fd, int cmd, long arg);
void* board_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
