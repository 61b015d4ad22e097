/*
 * Checks that a save replaces a file whole or leaves it as it was, whether the writer fails, the
 * folder is missing or the process is killed midway. Each test works in its own TempBoardRoot and
 * passes Kel_File_Save a callback that writes the content. A killed save leaves a temporary beside
 * the target, which Kel_File_RemoveLeftovers clears later. That cleanup must stay off while a
 * saver holds a lock on the folder.
 */
#include "system/kel_file_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "test_support.h"

namespace {
bool write_text(FILE* out, void* text) {
    return fputs(static_cast<const char*>(text), out) >= 0;
}

// Directory order is unspecified, so sort the result before comparing more than one name.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    return names;
}
}  // namespace

TEST(FileSave, ReplacesTheWholeFileWithTheGivenPermissions) {
    TempBoardRoot root;
    root.write("/dvs/a.ini", "old content that is longer\n");
    // An array rather than a literal, because the callback's argument is a pointer to non-const
    // data.
    char text[] = "new\n";
    ASSERT_EQ(Kel_File_Save("/dvs/a.ini", 0600, write_text, text), 0);
    EXPECT_EQ(root.read("/dvs/a.ini"), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(root.path("/dvs/a.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(files_in(root.path("/dvs")), std::vector<std::string>{"a.ini"});
}

TEST(FileSave, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempBoardRoot root;
    root.write("/dvs/a.ini", "old\n");
    // Some content goes out before the failure is reported, so a save that wrote straight into
    // a.ini would show up as a changed file.
    auto fail = [](FILE* out, void*) {
        fputs("half", out);
        return false;
    };
    EXPECT_EQ(Kel_File_Save("/dvs/a.ini", 0644, fail, nullptr), -1);
    EXPECT_EQ(root.read("/dvs/a.ini"), "old\n");
    EXPECT_EQ(files_in(root.path("/dvs")), std::vector<std::string>{"a.ini"});
    // A folder that does not exist: nothing to write into, errno says why.
    EXPECT_EQ(Kel_File_Save("/nowhere/a.ini", 0644, write_text, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A save of /dvs/a.ini in a child process that is killed halfway through its write.
static void SaveKilledHalfway() {
    auto killed = [](FILE* out, void*) {
        fputs("half of the new", out);
        // Without the flush the text could still sit in the stdio buffer and be lost with the
        // process, leaving no half-written file to test.
        fflush(out);
        raise(SIGKILL);
        return true;
    };
    EXPECT_EXIT(Kel_File_Save("/dvs/a.ini", 0644, killed, nullptr), testing::KilledBySignal(SIGKILL), "");
}

TEST(FileSave, AKillInTheMiddleOfAWriteLeavesTheOldFile) {
    TempBoardRoot root;
    root.write("/dvs/a.ini", "old\n");
    SaveKilledHalfway();
    EXPECT_EQ(root.read("/dvs/a.ini"), "old\n");
}

TEST(FileSave, TheTemporaryOfAKilledSaveIsRemovedAtTheNextStartAndNothingElse) {
    TempBoardRoot root;
    root.write("/dvs/a.ini", "old\n");
    SaveKilledHalfway();
    // The old file and the temporary that the killed child could not remove.
    ASSERT_EQ(files_in(root.path("/dvs")).size(), 2u);
    // Names that only look alike, and a folder of a temporary's name, are no leftovers.
    for (const char* keep :
         {"/dvs/b.new-12345", "/dvs/b.new-1234567", "/dvs/b.old-123456", "/dvs/.new-123456"})
        root.write(keep, "keep");
    std::filesystem::create_directory(root.path("/dvs/d.new-123456"));
    // A leftover's name is a non-empty file name, ".new-" and exactly six characters. The names
    // above have five or seven characters, another word or nothing in front. The result is the
    // number removed.
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_File_RemoveLeftovers("/dvs"), 1); });
    EXPECT_NE(out.find("kel_file_save: removed /dvs/a.ini.new-"), std::string::npos) << out;
    std::vector<std::string> left = files_in(root.path("/dvs"));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".new-123456", "a.ini", "b.new-12345", "b.new-1234567",
                                              "b.old-123456", "d.new-123456"}));
    EXPECT_EQ(root.read("/dvs/a.ini"), "old\n");
}

TEST(FileSave, TheTemporaryOfASaveInProgressStays) {
    TempBoardRoot root;
    root.write("/dvs/a.ini.new-AbC123", "being written");
    // A saver (of this program or another) holds the folder while it writes.
    int saver = open(root.path("/dvs").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(saver, 0);
    // A flock belongs to the open file description, so it conflicts with a lock taken through
    // another descriptor even in this same process.
    ASSERT_EQ(flock(saver, LOCK_SH), 0);
    EXPECT_EQ(Kel_File_RemoveLeftovers("/dvs"), -1);
    EXPECT_EQ(files_in(root.path("/dvs")), std::vector<std::string>{"a.ini.new-AbC123"});
    // Closing the only descriptor drops the lock, and the same file now counts as a leftover.
    close(saver);
    CaptureOutput([] { EXPECT_EQ(Kel_File_RemoveLeftovers("/dvs"), 1); });
    EXPECT_TRUE(files_in(root.path("/dvs")).empty());
}
