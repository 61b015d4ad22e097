// Device-node dispatch of the simulated board.
#include "board/board_dev.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.h"

namespace {
// Checks that calls on a device node reach the model registered under its path and come back in
// the manner of system calls. The model answers with plain values, pointers or negative errno
// codes, and the board_ functions turn a refusal into -1 with errno set. The test takes one
// descriptor from registration to close, then tries a second close, a refused open and an
// unregistered path.
class EchoDevice : public BoardDevice {
  public:
    int opens = 0, releases = 0;
    char memory[64] = {};
    int open(BoardFile& f) override {
        // The open flags pick the refusal: 42 returns before opens is counted, so the refused open
        // leaves the counter alone.
        if (f.flags == 42) return -EBUSY;
        opens++;
        return 0;
    }
    int release(BoardFile&) override { return releases++, 0; }
    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override {
        if (cmd != 7) return -ENOTTY;
        *reinterpret_cast<int*>(arg) = 99;
        return 0;
    }
    ssize_t read(BoardFile&, void* buf, size_t n) override {
        memset(buf, 'r', n);
        return ssize_t(n);
    }
    void* mmap(BoardFile&, size_t length, off_t) override {
        // 64 bytes fit the buffer; 65 give nullptr, which the caller sees as MAP_FAILED.
        return length <= sizeof memory ? memory : nullptr;
    }
};
}  // namespace

TEST(BoardDev, CallsReachTheRegisteredModelLikeSystemCalls) {
    EchoDevice dev;
    board_register_device("/dev/misc/echo", &dev);
    int fd = board_open("/dev/misc/echo", 2);
    ASSERT_GE(fd, 0);
    int value = 0;
    EXPECT_EQ(board_ioctl(fd, 7, reinterpret_cast<unsigned long>(&value)), 0);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(board_ioctl(fd, 8, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    char buf[3];
    EXPECT_EQ(board_read(fd, buf, 3), 3);
    EXPECT_EQ(board_write(fd, buf, 3), -1);
    EXPECT_EQ(board_mmap(nullptr, 64, PROT_READ, MAP_SHARED, fd, 0), dev.memory);
    EXPECT_EQ(board_mmap(nullptr, 65, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(board_close(fd), 0);
    EXPECT_EQ(dev.releases, 1);
    EXPECT_EQ(board_close(fd), -1);
    EXPECT_EQ(errno, EBADF);

    EXPECT_EQ(board_open("/dev/misc/echo", 42), -1);  // the model refuses this open
    EXPECT_EQ(errno, EBUSY);
    board_unregister_device("/dev/misc/echo");
    EXPECT_EQ(board_open("/dev/misc/echo", 2), -1);
    EXPECT_EQ(errno, ENOENT);
}
