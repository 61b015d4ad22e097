// Firmware update pages: the package test over crafted packages with hostile names (nothing in
// /dvs or /update changes, no word of a name reaches a shell), and the copy that stages a package
// whole with its size line or, when it fails (an empty file, a pulled disk), stages nothing.
#include "osd/kel_ctl_setup_update_progbar.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "board/board_unzip.h"
#include "menu_support.h"
#include "osd/kel_ctl_caution.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "package_fuzz.h"
#include "system/kel_fw_package.h"
#include "system/kel_pthread_mng.h"
#include "test_support.h"
#include "version_fuzz.h"

namespace fs = std::filesystem;

namespace {

// Packages are built as zip bytes in memory and written as files of disk 1 in a temporary board
// root, where the package test, the copy and the pages' controls find them. Half of the tests call
// the functions directly and compare snapshots of whole folders taken before and after; the page
// tests send key codes to the control procedures and read the focus and the shared globals. The
// simulated disk and unzip services have to run before a package is checked or copied. Progress,
// copy state and the version text are globals, so a test sets a known value first where an old one
// could pass for a result.
const std::string kVersion = "major=1\nmiddle=5\nminor=3\n";
// An empty member is enough as the marker, and its name is asked of the code under test, so both
// sides agree on it.
ZipMember Marker() {
    return {Kel_FwPackage_MarkerMember(), ""};
}
ZipMember Version(const std::string& text = kVersion) {
    return {"dvs/5937version.txt", text};
}
std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Every file under `dir` with its content.
std::map<std::string, std::string> Tree(const std::string& dir) {
    // Paths are the keys, so comparing two snapshots shows a file that was added, removed or
    // changed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        // Folders get a fixed text instead of content, so even a new empty folder makes two
        // snapshots differ.
        out[e.path().string()] = e.is_regular_file() ? s.str() : "(not a file)";
    }
    return out;
}

// The package test and the copy, their console lines kept off the test's output.
int Check(const char* path) {
    int rc = 0;
    // The result leaves through a captured variable because CaptureOutput itself returns the
    // printed text.
    CaptureOutput([&] { rc = Kel_Version_Check(path); });
    return rc;
}
int Copy(const char* source) {
    int rc = 0;
    // Progress goes to the global gpersent, which the pulled-disk test watches from another thread
    // while this call is still running.
    CaptureOutput([&] { rc = kel_cpyfile2("/update/update.zip", source, &gpersent); });
    return rc;
}

class FwUpdate : public testing::Test {
  protected:
    void SetUp() override {
        board_disk_start();
        board_unzip_start();
        // The folders must exist before a test starts: the directory iterators used here throw on
        // a missing one.
        for (const char* d : {"/run", "/tmp", "/proc", "/update"}) fs::create_directories(root_.path(d));
        root_.write("/dvs/net_way.ini", "[netconfig]\nnetway = dhcp\n");
        // An older package with its size line is already staged, so a failed copy has something to
        // spoil and the snapshots would show it.
        root_.write("/update/size.txt", "update=7\n");
        root_.write("/update/update.zip", "old pkg");
        std::string reply;
        board_control_call({"disk", "insert", "1"}, reply);
    }
    void TearDown() override {
        std::string reply;
        // The reply and result are ignored, since the pulled-disk test has already removed the
        // disk when this runs.
        board_control_call({"disk", "remove", "1"}, reply);
    }
    // Puts `bytes` on disk 1 under `name`; its host path.
    std::string OnDisk(const std::string& name, const std::string& bytes) {
        root_.write("/mnt/disk_1/" + name, bytes);
        return root_.path("/mnt/disk_1/" + name);
    }
    TempBoardRoot root_;
};

TEST_F(FwUpdate, ThePackageTestPassesOnlyWholePackagesOfThisFamilyWhateverTheirNames) {
    const std::string good = Bytes(ZipArchive({Marker(), Version(), {"dvs/app", "binary"}}));
    std::string damaged = good;
    // Turns the 'n' of "binary" into 'N'. Length and headers stay as they were, so the member's
    // checksum is what gives the damage away.
    damaged[damaged.find("binary") + 2] ^= 0x20;
    // Each form of shell injection would create a file of its own name, so a leftover file tells
    // which one ran. The single quote also tests quoting that merely wraps the name in quotes.
    const std::string hostile = "fw 1 '$(touch pwned)`touch pwned2`\"; touch pwned3.tar.gz";
    // Apart from the two good packages, each row breaks one thing. The long line has 7 + 80 = 87
    // characters, the huge version file holds the three good lines and then 5000 line ends, and
    // mode 0120777 makes the version member a symbolic link.
    const struct {
        std::string name, bytes;
        int result;
    } cases[] = {
        {hostile, good, 0},
        {"plain.tar.gz", good, 0},
        {"nomarker.tar.gz", Bytes(ZipArchive({Version(), {"dvs/app", "x"}})), -2},
        {"nominor.tar.gz", Bytes(ZipArchive({Marker(), Version("major=1\nmiddle=5\n")})), -2},
        {"longline.tar.gz",
         Bytes(ZipArchive({Marker(), Version("major=1" + std::string(80, ' ') + "\nmiddle=5\nminor=3\n")})),
         -2},
        {"hugeversion.tar.gz", Bytes(ZipArchive({Marker(), Version(kVersion + std::string(5000, '\n'))})),
         -2},
        {"damaged.tar.gz", damaged, -2},
        {"escape.tar.gz", Bytes(ZipArchive({Marker(), Version(), {"dvs/../../x", "x"}})), -2},
        {"link.tar.gz", Bytes(ZipArchive({Marker(), {"dvs/5937version.txt", "/etc/passwd", 0120777}})), -2},
        {"notzip.tar.gz", "not a zip at all", -2},
        {"empty.tar.gz", "", -2},
    };
    const auto before = Tree(root_.path("/dvs")), staged = Tree(root_.path("/update"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so 1.5.3 can only come from this package, and a refused one is seen
        // to leave the text alone.
        snprintf(gupdateversion, sizeof gupdateversion, "1.0.0");
        EXPECT_EQ(Check(OnDisk(c.name, c.bytes).c_str()), c.result);
        EXPECT_STREQ(gupdateversion, c.result == 0 ? "1.5.3" : "1.0.0");
    }
    // The name has 255 + 7 = 262 characters, over the 255 that Linux file systems usually allow,
    // so the file is not created. A path that cannot be used gives -1, a package that was looked
    // at and refused gives -2.
    std::string too_long = root_.path("/mnt/disk_1/") + std::string(255, 'a') + ".tar.gz";
    EXPECT_EQ(Check(too_long.c_str()), -1);
    EXPECT_EQ(Check(nullptr), -1);
    EXPECT_EQ(Tree(root_.path("/dvs")), before);
    EXPECT_EQ(Tree(root_.path("/update")), staged);
    // The check's work folder under /tmp has to be gone after refusals as well as after passes.
    EXPECT_TRUE(fs::is_empty(root_.path("/tmp")));
    for (const char* trace : {"pwned", "pwned2", "pwned3.tar.gz"}) {
        // A relative path looks in the test's own working folder, where a command started by a
        // shell would leave its file; the next line looks beside the package.
        EXPECT_FALSE(fs::exists(trace));
        EXPECT_FALSE(fs::exists(root_.path("/mnt/disk_1/") + trace));
    }
    // The hostile name went to unzip as one word: three runs for it, the name quoted in the log.
    const std::string log = root_.read("/run/commands.log");
    // Inside single quotes a quote is written '\'': close, escaped quote, reopen. The search text
    // ends at "fwcheck." because the rest of the folder's name is not fixed here, and substr(4)
    // drops the "dvs/" already written out.
    EXPECT_NE(
        log.find(
            "unzip -o -qq '/mnt/disk_1/fw 1 '\\''$(touch pwned)`touch pwned2`\"; touch pwned3.tar.gz' dvs/" +
            Kel_FwPackage_MarkerMember().substr(4) + " -d /tmp/fwcheck."),
        std::string::npos)
        << log;
}

TEST(FwVersionFile, ThreeKeyedLinesInOrderOfAtMostSixtyThreeCharacters) {
    const struct {
        const char* file;
        const char* text;  // null: refused
    } cases[] = {
        {"major=1\nmiddle=5\nminor=0\n", "1.5.0"},
        {"major=1\nmiddle=5\nminor=0", "1.5.0"},            // no end on the last line
        {"x major=12 y\nmiddle=0\nminor=7 z\n", "12.0.7"},  // the number after the key
        {"major=9999\nmiddle=9999\nminor=9999\n", "9999.9999.9999"},
        {"major=10000\nmiddle=5\nminor=0\n", nullptr},  // more than the text holds
        {"major=1\nminor=0\nmiddle=5\n", nullptr},
        {"major=1\nmiddle=5\n", nullptr},
        {"major=\nmiddle=5\nminor=0\n", nullptr},
        {"major=-1\nmiddle=5\nminor=0\n", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FwPackageVersion v{};
        ASSERT_EQ(Kel_FwPackage_ParseVersion(c.file, &v), c.text ? 0 : -1);
        if (c.text) {
            // The longest accepted text, 9999.9999.9999, has 14 characters and fits with its
            // terminator.
            char text[16];
            snprintf(text, sizeof text, "%d.%d.%d", v.major, v.middle, v.minor);
            EXPECT_STREQ(text, c.text);
        }
    }
    std::string long_line = "major=1" + std::string(57, ' ') + "\nmiddle=5\nminor=0\n";  // 64 characters
    EXPECT_EQ(Kel_FwPackage_ParseVersion(long_line, nullptr), -1);
    // Taking out one of the 57 spaces brings the line from 64 to 63 characters, the longest
    // accepted. A null version pointer is allowed: the text is then only checked.
    long_line.erase(7, 1);
    EXPECT_EQ(Kel_FwPackage_ParseVersion(long_line, nullptr), 0);
}

TEST(FwVersionFuzz, ComesThroughCutAndDamagedFiles) {
    for (const auto& seed : VersionFuzzSeeds()) {
        // Every prefix is tried, from no bytes at all to the whole seed, so the text may end
        // inside a key, a number or a line.
        for (size_t n = 0; n <= seed.size(); n++) VersionFuzzOne(seed.data(), n);
        std::vector<uint8_t> damaged = seed;
        for (size_t i = 0; i < damaged.size(); i++) {
            // The four values end a C string, split a line, lengthen a number, and give a byte
            // that is negative where char is signed.
            for (uint8_t b : {uint8_t(0), uint8_t('\n'), uint8_t('9'), uint8_t(0xFF)}) {
                uint8_t was = damaged[i];
                damaged[i] = b;
                VersionFuzzOne(damaged.data(), damaged.size());
                // Put back before the next value, so each input differs from its seed in one byte
                // at most.
                damaged[i] = was;
            }
        }
    }
    // Ten bytes more than kFwSmallMember, to go past that size with nothing but empty lines.
    std::vector<uint8_t> big(kFwSmallMember + 10, '\n');
    VersionFuzzOne(big.data(), big.size());
}

TEST_F(FwUpdate, TheCopyStagesThePackageWholeWithItsSizeLineLast) {
    const std::string package =
        Bytes(ZipArchive({Marker(), Version(), {"dvs/app", std::string(20000, 'z')}}));
    const std::string source = OnDisk("a b.tar.gz", package);
    // Cleared so that the 100 below is this copy's own progress.
    gpersent = 0;
    ASSERT_EQ(Copy(source.c_str()), 0);
    EXPECT_EQ(g_fw_copy_state, kFwCopyDone);
    EXPECT_EQ(gpersent, 100);
    EXPECT_EQ(root_.read("/update/update.zip"), package);
    EXPECT_EQ(root_.read("/update/size.txt"), "update = " + std::to_string(package.size()) + "\n");
    // Exactly two entries, the package and its size line: no working file of the copy may stay
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path("/update")), fs::directory_iterator()), 2);
}

TEST_F(FwUpdate, AFailedCopyStagesNothing) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.tar.gz", ""},
        {"foreign.tar.gz", Bytes(ZipArchive({Version()}))},  // changed on the disk after its test
        {"folder.tar.gz", ""},
        {"missing.tar.gz", ""},
    };
    const auto staged = Tree(root_.path("/update"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = OnDisk(c.name, c.bytes);
        // The file OnDisk wrote is replaced by a folder of the same name. Linux lets a folder be
        // opened for reading and fails only at the read, so this reaches a later error than the
        // missing file does.
        if (std::string(c.name) == "folder.tar.gz") {
            fs::remove(source);
            fs::create_directories(source);
        } else if (std::string(c.name) == "missing.tar.gz") {
            fs::remove(source);
        }
        EXPECT_EQ(Copy(source.c_str()), -1);
        EXPECT_EQ(g_fw_copy_state, kFwCopyFailed);
        // The older package and its "update=7" line must both survive, not just the absence of the
        // new one.
        EXPECT_EQ(Tree(root_.path("/update")), staged);
    }
    EXPECT_EQ(Copy(nullptr), -1);
}

TEST_F(FwUpdate, ADiskPulledDuringTheCopyFailsItAndStagesNothing) {
    std::string reply;
    // The disk is inserted again with slow reads, so a package with a megabyte of content is still
    // being copied when the disk goes.
    ASSERT_EQ(board_control_call({"disk", "insert", "1", "--read-kbps", "16"}, reply), 0);
    const std::string source = OnDisk(
        "big.tar.gz", Bytes(ZipArchive({Marker(), Version(), {"dvs/app", std::string(1 << 20, 'q')}})));
    const auto staged = Tree(root_.path("/update"));
    gpersent = 0;
    int rc = 0;
    // Copy blocks until it ends, so it needs its own thread. It writes rc by reference, which is
    // why rc is read only after the join.
    std::thread copy([&] { rc = Copy(source.c_str()); });
    // Waits for the first percent, which proves the copy is under way; the 60 second limit keeps a
    // copy that never starts from hanging the test.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         gpersent == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(gpersent, 0);
    ASSERT_EQ(board_control_call({"disk", "remove", "1"}, reply), 0);
    copy.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(g_fw_copy_state, kFwCopyFailed);
    EXPECT_LT(gpersent, 100);
    EXPECT_EQ(Tree(root_.path("/update")), staged);
}

// ---- The pages' keys

class FwPages : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        board_disk_start();
        board_unzip_start();
        CaptureOutput([] {
            KelOsdCreat_Setup_FwUpdateListBox();
            KelOsdCreat_Setup_FwUpdateProgressBar();
            KelOsdCreat_Caution_Frame();
        });
        gCtrlDesktop.power = 1;
        // The list's row and page are globals that outlive a test, so each one starts at the top
        // of the first page.
        gCtlFwUpdateList.row = 0;
        gCtlFwUpdateList.page = 0;
    }
    void TearDown() override {
        Destroy_Both_DirLists();
        ResetMenu();
    }
    // Packages named p00.tar.gz .. on disk 1, listed as the setup menu lists them.
    void List(int count, const std::string& bytes) {
        // Adding 100 and dropping the first digit pads to two places: 7 gives 107, then "07". This
        // holds for up to 100 packages.
        for (int i = 0; i < count; i++)
            root.write("/mnt/disk_1/p" + std::to_string(100 + i).substr(1) + ".tar.gz", bytes);
        CaptureOutput([] { FwUpdate_Open_List(); });
    }
    static void Press(int id, int code) {
        // Calls the procedure without moving the focus, so a test that depends on the focus sets
        // it first.
        const OsdControl& c = gOsdControl[id];
        CaptureOutput([&] { c.proc(id, code, c.data, nullptr); });
    }
    MenuQueue queue;
};

TEST_F(FwPages, TheListPagesTenPackagesAtATimeAndItsRowsWrapWithinThePage) {
    List(23, "x");
    ASSERT_EQ(g_struDir_ListHead.count, 23);
    // 23 packages make pages of 10, 10 and 3. UP from row 0 wraps to row 9, but on the last page
    // DOWN wraps from row 2. A page change goes to row 0, while LEFT on the first page leaves the
    // row at 1 and RIGHT on the last page stays there.
    const struct {
        int key, page, row;
    } steps[] = {
        {KEY_UP, 0, 9},    {KEY_DOWN, 0, 0},  {KEY_DOWN, 0, 1}, {KEY_LEFT, 0, 1},
        {KEY_RIGHT, 1, 0}, {KEY_RIGHT, 2, 0}, {KEY_DOWN, 2, 1}, {KEY_DOWN, 2, 2},
        {KEY_DOWN, 2, 0},  {KEY_RIGHT, 2, 0}, {KEY_LEFT, 1, 0}, {KEY_UP, 1, 9},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << s.key << " to " << s.page << "/" << s.row);
        Press(38, s.key);
        EXPECT_EQ(gCtlFwUpdateList.page, s.page);
        EXPECT_EQ(gCtlFwUpdateList.row, s.row);
    }
    // MENU: back to the setup menu's item, the lists emptied.
    Press(38, KEY_MENU);
    EXPECT_EQ(OsdFocus_Current(), kFwUpdateItem);
    EXPECT_EQ(g_struDir_ListHead.count, 0);
}

TEST_F(FwPages, AFailedCopyEndsTheUpdateThreadAndShowsTheFailureNotice) {
    // A package that changed after its test: the copy reads it all, then refuses what it staged.
    List(1, Bytes(ZipArchive({Version(), {"dvs/app", std::string(300000, 'f')}})));
    // Taken before the update, so a thread left unjoined would show as one more.
    const int threads = Kel_PthreadMng_Count();
    OsdFocus_Set(kFwProgressBar);
    Press(39, KEY_OK);
    // Read without waiting: the key press returns only when the update has ended.
    EXPECT_EQ(g_fw_copy_state, kFwCopyFailed);
    EXPECT_EQ(g_fw_update_running, 0);
    EXPECT_EQ(Kel_PthreadMng_Count(), threads);  // the "FwUpdate" thread ended and was joined
    EXPECT_EQ(OsdFocus_Current(), kCautionUpdateFailed);
    EXPECT_FALSE(fs::exists(root.path("/update/update.zip")));
    // The notice's OK goes back to the list, which MENU leaves again.
    Press(84, KEY_OK);
    EXPECT_EQ(OsdFocus_Current(), kFwPackageList);
}

}  // namespace
