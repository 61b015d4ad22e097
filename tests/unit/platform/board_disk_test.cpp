// USB disks of the simulated board: the insert verb's options, reads paced by the disk's speed and
// reads of a pulled disk failing with EIO.
#include "board/board_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board/board.h"
#include "board/board_control.h"
#include "test_support.h"

namespace {

// Drives the simulated USB disks through the control verbs and reads their files through the
// board_disk calls. The fixture gives each test a temporary board root and removes both disks
// afterwards. The tests cover which insert options are accepted, what happens to open descriptors
// when a disk is pulled, and what a second insert keeps or replaces.
class Disk : public testing::Test {
  protected:
    void SetUp() override {
        board_disk_start();
        std::filesystem::create_directories(root_.path("/proc"));
    }
    void TearDown() override {
        // The status is ignored because a test may have inserted one disk, none, or already pulled
        // it.
        for (int disk : {1, 2}) Control({"disk", "remove", std::to_string(disk)});
    }
    static int Control(const std::vector<std::string>& words) {
        std::string reply;
        return board_control_call(words, reply);
    }
    TempBoardRoot root_;
};

TEST_F(Disk, TheInsertVerbTakesEachOptionOnceWithItsNumber) {
    const struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"disk", "insert", "1"}, 0},
        {{"disk", "insert", "1", "--free-mb", "5", "--read-kbps", "64"}, 0},
        {{"disk", "insert", "1", "--read-kbps", "64", "--free-mb", "0"}, 0},
        {{"disk", "insert", "1", "--read-kbps", "0"}, 1},
        {{"disk", "insert", "1", "--read-kbps", "-3"}, 1},
        {{"disk", "insert", "1", "--read-kbps", ""}, 1},
        {{"disk", "insert", "1", "--read-kbps"}, 1},
        {{"disk", "insert", "1", "--read-kbps", "8", "--read-kbps", "9"}, 1},
        {{"disk", "insert", "1", "--fast", "1"}, 1},
    };
    // The disk is not removed between rows, so the second and third accepted rows also show that
    // inserting an inserted disk succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(Control(c.words), c.status);
    }
}

TEST_F(Disk, AReadOfAPulledDiskFailsWithEioAlsoWhileItWaitsForTheSlowDisk) {
    ASSERT_EQ(Control({"disk", "insert", "1", "--read-kbps", "1"}), 0);
    ASSERT_EQ(Control({"disk", "insert", "2"}), 0);
    // 256 KiB at 1 KiB/s is 256 seconds of reading, far longer than the test needs to pull the
    // disk.
    const std::string data(256 * 1024, 'x');
    root_.write("/mnt/disk_1/big.bin", data);
    root_.write("/mnt/disk_2/small.bin", "kept");
    int slow = board_disk_open(root_.path("/mnt/disk_1/big.bin").c_str());
    int other = board_disk_open(root_.path("/mnt/disk_2/small.bin").c_str());
    ASSERT_GE(slow, 0);
    ASSERT_GE(other, 0);
    std::atomic<long> got{0};
    std::atomic<int> error{0};
    std::thread reader([&] {
        char block[4096];
        // A failing read returns before the loop adds n, so got counts delivered bytes and never
        // the -1.
        for (ssize_t n; (n = board_disk_read(slow, block, sizeof block)) != 0; got += n) {
            if (n < 0) {
                // errno belongs to the reader's thread, so it is copied out here for the main
                // thread to check after the join.
                error = errno;
                return;
            }
        }
    });
    // At 1 KiB/s the file takes minutes: the reader is still at it when the disk goes.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         got == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Control({"disk", "remove", "1"}), 0);
    reader.join();
    EXPECT_EQ(error, EIO);
    EXPECT_LT(got, long(data.size()));
    char block[16];
    // The descriptor outlives the pulled disk and keeps failing with EIO; once closed, the same
    // number fails with EBADF instead.
    EXPECT_EQ(board_disk_read(slow, block, sizeof block), -1);
    EXPECT_EQ(errno, EIO);
    // The other disk reads on.
    EXPECT_EQ(board_disk_read(other, block, sizeof block), 4);
    EXPECT_EQ(board_disk_close(slow), 0);
    EXPECT_EQ(board_disk_close(other), 0);
    EXPECT_EQ(board_disk_read(slow, block, sizeof block), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Disk, InsertedAgainADiskKeepsItsFilesAndTakesItsNewFreeSpace) {
    // A test fills a disk in the middle of a recording this way.
    root_.write("/proc/partitions", "major minor  #blocks  name\n");
    ASSERT_EQ(Control({"disk", "insert", "1", "--free-mb", "500"}), 0);
    root_.write("/mnt/disk_1/record/a.mp4", "part");
    ASSERT_EQ(Control({"disk", "insert", "1", "--free-mb", "99"}), 0);
    uint64_t free_bytes = 0;
    ASSERT_EQ(board_free_space("/mnt/disk_1/record", &free_bytes), 0);
    // 99 MiB are 99 x 1048576 = 103809024 bytes: the second insert's figure, not the first one's
    // 500.
    EXPECT_EQ(free_bytes, uint64_t(99) << 20);
    EXPECT_EQ(root_.read("/mnt/disk_1/record/a.mp4"), "part");
    EXPECT_EQ(root_.read("/proc/partitions"), "major minor  #blocks  name\n   8    17   7814036 sdb1\n");
}

}  // namespace
