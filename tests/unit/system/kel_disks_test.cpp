// The USB disks: the presence test, which folders are disks, and that a record folder is opened only
// as a real folder on a real disk folder.
#include "system/kel_disks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The memory card's mmcblk0 line does not count as a disk, while an sd name counts even with stray
// bytes around it. A missing partitions file gives the same 0 as an empty one.
TEST(Disks, ADiskIsALineOfThePartitionsNamingAnSdDevice) {
    TempBoardRoot root;
    struct Case {
        const char* partitions;
        int expected;
    } cases[] = {{"major minor  #blocks  name\n   8  1 7814036 sda1\n", 1},
                 {"major minor  #blocks  name\n 179  0 7814036 mmcblk0\n", 0},
                 {"x\x04sdb1\r\n", 1},
                 {"", 0}};
    for (const Case& c : cases) {
        root.write("/proc/partitions", c.partitions);
        EXPECT_EQ(kel_check_storage_exist(), c.expected) << c.partitions;
    }
    std::filesystem::remove(root.path("/proc/partitions"));
    EXPECT_EQ(kel_check_storage_exist(), 0);
}

TEST(Disks, MountedDisksAreTheRealFoldersNamedDiskAndOneDigit) {
    TempBoardRoot root;
    // The leftover 7 shows that the list is emptied even when the call fails.
    std::vector<int> disks{7};
    EXPECT_EQ(Kel_Disks_Mounted(&disks), -1);  // no /mnt
    EXPECT_TRUE(disks.empty());
    for (const char* folder : {"/mnt/disk_3", "/mnt/disk_0", "/mnt/disk_12", "/mnt/disk_x", "/mnt/usb"})
        std::filesystem::create_directories(root.path(folder));
    root.write("/mnt/disk_5", "a file");
    // Link targets go through root.path too, because the system resolves them from the real root,
    // not the test's. disk_1 points at a genuine disk folder and is still left out, as is the
    // plain file disk_5.
    symlink(root.path("/mnt/disk_0").c_str(), root.path("/mnt/disk_1").c_str());
    symlink(root.path("/dvs").c_str(), root.path("/mnt/disk_2").c_str());
    ASSERT_EQ(Kel_Disks_Mounted(&disks), 0);
    // Ascending order is expected, although disk_3 was created before disk_0.
    EXPECT_EQ(disks, (std::vector<int>{0, 3}));
    EXPECT_EQ(Kel_Disk_Mount(3), "/mnt/disk_3");
    EXPECT_EQ(Kel_Disk_RecordFolder(3), "/mnt/disk_3/record");
}

// A record folder, or the disk folder above it, that is a link to somewhere else is no record folder.
TEST(Disks, ARecordFolderOpensOnlyAsARealFolderOnARealDisk) {
    TempBoardRoot root;
    root.write("/mnt/disk_0/record/a_000.mp4", "x");
    root.write("/elsewhere/record/secret_000.mp4", "x");
    std::filesystem::create_directories(root.path("/mnt/disk_1"));
    // Here the last part of the path is the link; for disk_2 below it is the disk folder itself.
    // Both must fail even though the target exists and holds a recording.
    symlink(root.path("/elsewhere/record").c_str(), root.path("/mnt/disk_1/record").c_str());
    symlink(root.path("/elsewhere").c_str(), root.path("/mnt/disk_2").c_str());
    root.write("/mnt/disk_3/record", "a file");
    std::filesystem::create_directories(root.path("/mnt/disk_4"));
    struct Case {
        const char* path;
        // ENOTDIR marks a link or a file where a folder is needed, and ENOENT a folder that is
        // absent. EINVAL is for paths refused by their form: outside /mnt, or containing "..".
        // /mntx shows that /mnt must match as a whole name, not as a prefix.
        int error;  // 0: opens
    } cases[] = {
        {"/mnt/disk_0/record", 0},
        {"/mnt/disk_0/record/", 0},
        {"/mnt/disk_0/", 0},
        {"/mnt", 0},
        {"/mnt/disk_1/record", ENOTDIR},
        {"/mnt/disk_2/record", ENOTDIR},
        {"/mnt/disk_2/", ENOTDIR},
        {"/mnt/disk_3/record", ENOTDIR},
        {"/mnt/disk_4/record", ENOENT},
        {"/mnt/disk_0/../../elsewhere/record", EINVAL},
        {"/elsewhere/record", EINVAL},
        {"/mntx/disk_0", EINVAL},
    };
    for (const Case& c : cases) {
        // Cleared so that a failure which sets no errno cannot pass on a value left by the
        // previous case.
        errno = 0;
        int fd = Kel_Disk_OpenFolder(c.path);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.path;
        if (fd >= 0) close(fd);
    }
    int fd = Kel_Disk_OpenRecordFolder(0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    close(fd);
    // Disk 1's record folder is the link made above, so opening by disk number is held to the same
    // rule as opening by path.
    EXPECT_EQ(Kel_Disk_OpenRecordFolder(1), -1);
}

TEST(Disks, AFolderIsReadWithEachEntrysOwnType) {
    TempBoardRoot root;
    root.write("/mnt/disk_0/record/a_000.mp4", "x");
    std::filesystem::create_directories(root.path("/mnt/disk_0/record/sub"));
    symlink("a_000.mp4", root.path("/mnt/disk_0/record/link_000.mp4").c_str());
    // A map makes the comparison independent of the order in which the folder is read.
    std::map<std::string, unsigned char> seen;
    ASSERT_EQ(Kel_Disk_ReadFolder(Kel_Disk_OpenRecordFolder(0),
                                  [&](const char* name, unsigned char type) { seen[name] = type; }),
              0);
    // The link is reported as DT_LNK and not as the regular file it points to, so a caller can
    // tell the two apart.
    EXPECT_EQ(seen, (std::map<std::string, unsigned char>{
                        {"a_000.mp4", DT_REG}, {"link_000.mp4", DT_LNK}, {"sub", DT_DIR}}));
    errno = 0;
    // A failed open's -1 can be passed straight in: the result is -1 with EBADF.
    EXPECT_EQ(Kel_Disk_ReadFolder(-1, [](const char*, unsigned char) {}), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
