// Directory lists and playback pages: the sorted lists, the rows of a page, what the control
// thread does after a file, the next-file test, and what the delete and play keys refuse.
#include "osd/kel_ctl_playback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/kel_mp4_play.h"
#include "osd/kel_dvs_osd.h"
#include "test_support.h"

namespace {

// The members' paths in list order.
std::vector<std::string> Paths(const DirListHead& list) {
    std::vector<std::string> out;
    for (const DirListMember* m = list.first; m; m = m->next) out.push_back(m->path);
    return out;
}

// The member and its path come from malloc and strdup and are not released here: the list holds
// them until Destroy_DirList. Kind 8 is what Read_Dir_New gives a plain file in the folder test
// below.
void Add(DirListHead* list, const std::string& path) {
    auto* m = static_cast<DirListMember*>(malloc(sizeof(DirListMember)));
    m->kind = 8;
    m->path = strdup(path.c_str());
    m->next = nullptr;
    Bin_Insert_To_List(m, list);
}

// A failed ASSERT returns from the test body at once, so the list is torn down in a destructor.
// Tests that fill g_struDir_ListHead also use a guard to park the global's former contents while
// they run.
struct ListGuard {
    DirListHead list{0, nullptr};
    ~ListGuard() { Destroy_DirList(&list); }
};

// Only the part after the last slash of a file's path decides the order:
// /mnt/disk_1/record/a_001.mp4 comes before /mnt/disk_0/record/b_000.mp4 although disk_0 is the
// smaller folder. A new member goes behind all members of the same name, so /d2/b added to a, b, c
// lands between /d1/b and /d1/c.
TEST(DirList, SortsByBaseNameWhateverTheDiskAndKeepsEqualNamesInArrivalOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> added, listed;
    } cases[] = {
        {"two disks",
         {"/mnt/disk_0/record/b_000.mp4", "/mnt/disk_1/record/a_001.mp4", "/mnt/disk_0/record/a_000.mp4"},
         {"/mnt/disk_0/record/a_000.mp4", "/mnt/disk_1/record/a_001.mp4", "/mnt/disk_0/record/b_000.mp4"}},
        // The same recording on both disks: the one found first plays first, in a list of any length.
        {"equal to one", {"/d1/b", "/d2/b"}, {"/d1/b", "/d2/b"}},
        {"equal in the middle", {"/d1/a", "/d1/b", "/d1/c", "/d2/b"}, {"/d1/a", "/d1/b", "/d2/b", "/d1/c"}},
        {"equal to the first", {"/d1/a", "/d1/b", "/d1/c", "/d2/a"}, {"/d1/a", "/d2/a", "/d1/b", "/d1/c"}},
        {"equal to the last", {"/d1/a", "/d1/b", "/d2/b"}, {"/d1/a", "/d1/b", "/d2/b"}},
        // Bytes compare unsigned: a name with a byte above 127 sorts after plain letters.
        {"high bytes",
         {"/d/\xC3\xA9t\xC3\xA9.mp4", "/d/zz.mp4", "/d/A.mp4"},
         {"/d/A.mp4", "/d/zz.mp4", "/d/\xC3\xA9t\xC3\xA9.mp4"}},
        {"directories by their name", {"disk_1/", "disk_0/", "a"}, {"a", "disk_0/", "disk_1/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListGuard g;
        for (const std::string& p : c.added) Add(&g.list, p);
        EXPECT_EQ(Paths(g.list), c.listed);
        // The count is a field of its own beside the chain of next pointers that Paths walks, so
        // an insert has to keep both in step.
        EXPECT_EQ(g.list.count, int(c.listed.size()));
    }
}

// Added as c, a, b, the list reads a, b, c, so position 1 is /a and position 3 is /c. Positions 0,
// 4 and -1 give a null pointer instead of the nearest member.
TEST(DirList, MembersCountFromOneAndNoneOutsideTheList) {
    ListGuard g;
    for (const char* p : {"/c", "/a", "/b"}) Add(&g.list, p);
    EXPECT_EQ(Get_DirList_Member(0, &g.list), nullptr);
    EXPECT_STREQ(Get_DirList_Member(1, &g.list)->path, "/a");
    EXPECT_STREQ(Get_DirList_Member(3, &g.list)->path, "/c");
    EXPECT_EQ(Get_DirList_Member(4, &g.list), nullptr);
    EXPECT_EQ(Get_DirList_Member(-1, &g.list), nullptr);
}

// Pages count from 0 and a page holds what is left after the earlier ones, at most the given rows:
// page 4 of 45 entries has 45 - 40 = 5. A page past the end, such as page 1 of 10 entries, and a
// negative page have 0 rows, not a negative number.
TEST(DirList, RowsOnAPage) {
    struct Case {
        int page, count, rows, expected;
    } cases[] = {
        {0, 0, 10, 0},      {0, 1, 10, 1},      {0, 10, 10, 10}, {1, 10, 10, 0},
        {0, 11, 10, 10},    {1, 11, 10, 1},     {2, 11, 10, 0},  {1, 20, 10, 10},
        {99, 1000, 10, 10}, {100, 1000, 10, 0}, {4, 45, 10, 5},  {-1, 5, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCurPageItemNum(c.page, c.count, c.rows), c.expected)
            << "page " << c.page << " of " << c.count << " entries";
}

// Files of every odd kind in a record folder: all listed, with their full paths, none left out.
TEST(DirList, ReadsEveryEntryEndingWithTheSuffixWithItsFullPath) {
    TempBoardRoot root;
    const std::string folder = root.path("/mnt/disk_0/record");
    // One call makes the record folder and, inside it, a directory whose own name ends with the
    // suffix, which has to be listed like a file.
    std::filesystem::create_directories(folder + "/dir.mp4");
    const std::string long_name(200, 'x');
    // Quotes, spaces and $(...) would change or split a name that went through a shell, and %s or
    // %n one that was used as a format string. The byte FF is not valid UTF-8, so names must be
    // handled as plain bytes. Only notes.txt lacks the suffix and stays out.
    const std::vector<std::string> names = {"it's \"q\".mp4", "100%d%s%n.mp4",    "$(reboot).mp4",
                                            "a b.mp4",        "\xC3\xA9\xFF.mp4", long_name + ".mp4",
                                            "notes.txt"};
    for (const std::string& n : names) std::ofstream(folder + "/" + n) << "x";
    symlink((folder + "/a b.mp4").c_str(), (folder + "/link.mp4").c_str());
    ListGuard g;
    ASSERT_EQ(Read_Dir_New(folder.c_str(), &g.list, "mp4"), 0);
    EXPECT_EQ(g.list.count, 8);  // the six files, the folder and the link named x.mp4
    for (const DirListMember* m = g.list.first; m; m = m->next) {
        // With a start position of 0, rfind can match only at the beginning, so this asks whether
        // the path starts with the folder.
        EXPECT_EQ(std::string(m->path).rfind(folder + "/", 0), 0u) << m->path;
        std::string name = std::string(m->path).substr(folder.size() + 1);
        // The kind describes the entry itself and not what it leads to: link.mp4 points to a plain
        // file of kind 8 and is still listed as 0, while the directory is 4.
        EXPECT_EQ(m->kind, name == "dir.mp4" ? 4 : name == "link.mp4" ? 0 : 8) << name;
    }
    // A folder reached through a link lists nothing.
    const std::string linked = root.path("/mnt/disk_1/record");
    // Only the parent is created here, because symlink makes the last part, record, itself and
    // fails if that name already exists.
    std::filesystem::create_directories(root.path("/mnt/disk_1"));
    symlink(folder.c_str(), linked.c_str());
    ListGuard none;
    EXPECT_EQ(Read_Dir_New(linked.c_str(), &none.list, "mp4"), -1);
    EXPECT_EQ(none.list.count, 0);
    ListGuard disks;
    // Unlike Read_Dir_New, Read_Dir stores the bare name with a slash at the end, not the full
    // path.
    ASSERT_EQ(Read_Dir(root.path("/mnt").c_str(), &disks.list), 0);
    EXPECT_EQ(Paths(disks.list), (std::vector<std::string>{"disk_0/", "disk_1/"}));
    EXPECT_EQ(Read_Dir(root.path("/none").c_str(), &disks.list), -1);
}

// The control thread's turn after a file, by the page's words, from the cursor it was at.
TEST(PlaybackTurn, FollowsThePlayModeAndTheKeysToTheEndsOfTheList) {
    // The words are, in order: disk present, stop from outside, stop key, request (0 none, 1
    // previous, 2 next) and play mode. Earlier words win: with the disk gone, a waiting request 2
    // is ignored, and a stop from outside comes before the stop key. With ten rows a page, row 9
    // of page 0 in 11 files is followed by entry 10, which is row 0 of page 1.
    struct Case {
        const char* name;
        PlaybackWords words;
        int count, row, page;
        PlaybackTurn turn;
        int row_after, page_after;
    } cases[] = {
        {"disk gone", {false, 0, 0, 2, 0}, 5, 1, 0, kPlaybackNoDisk, 1, 0},
        {"stopped from outside", {true, 1, 1, 2, 0}, 5, 1, 0, kPlaybackExit, 1, 0},
        {"stop key", {true, 0, 1, 2, 0}, 5, 1, 0, kPlaybackStopKey, 1, 0},
        {"mode 0 next row", {true, 0, 0, 0, 0}, 5, 1, 0, kPlaybackPlayOn, 2, 0},
        {"mode 0 next page", {true, 0, 0, 0, 0}, 11, 9, 0, kPlaybackPlayOn, 0, 1},
        {"mode 0 last file", {true, 0, 0, 0, 0}, 11, 0, 1, kPlaybackAllPlayed, 0, 1},
        {"mode 0 ten files, last", {true, 0, 0, 0, 0}, 10, 9, 0, kPlaybackAllPlayed, 9, 0},
        {"mode 1 repeats", {true, 0, 0, 0, 1}, 5, 3, 0, kPlaybackPlayOn, 3, 0},
        {"mode 1 next", {true, 0, 0, 2, 1}, 5, 3, 0, kPlaybackPlayOn, 4, 0},
        {"mode 1 next at the end", {true, 0, 0, 2, 1}, 5, 4, 0, kPlaybackAllPlayed, 4, 0},
        {"mode 2 once", {true, 0, 0, 0, 2}, 5, 3, 0, kPlaybackOnceDone, 3, 0},
        {"mode 2 previous", {true, 0, 0, 1, 2}, 5, 3, 0, kPlaybackPlayOn, 2, 0},
        {"previous page", {true, 0, 0, 1, 0}, 15, 0, 1, kPlaybackPlayOn, 9, 0},
        {"previous at the first file", {true, 0, 0, 1, 0}, 15, 0, 0, kPlaybackListEnd, 0, 0},
        {"next in mode 2", {true, 0, 0, 2, 2}, 5, 3, 0, kPlaybackPlayOn, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtlSlipList l{1, 1, uint8_t(c.row), 0, uint16_t(c.page), 0, 10, 26, 30, 138, 116};
        EXPECT_EQ(Playback_NextTurn(c.words, &l, c.count), c.turn);
        EXPECT_EQ(int(l.row), c.row_after);
        EXPECT_EQ(int(l.page), c.page_after);
        // The entry and the rows on the page are checked only when another file plays. For "mode 0
        // next page" that is entry 0 + 10 * 1 = 10, with 1 row on page 1 of 11 files.
        if (c.turn == kPlaybackPlayOn) {
            EXPECT_EQ(int(l.entry), c.row_after + 10 * c.page_after);
            EXPECT_EQ(int(l.on_page), GetCurPageItemNum(c.page_after, c.count, 10));
        }
    }
}

// What the player tells the page when a file ends: whether another file of the list follows.
TEST(PlaybackTurn, TheNextFileTestAgreesWithTheTurnTaken) {
    ListGuard saved;
    // The guard's empty list trades places with the global one, so the test starts from no members
    // whatever an earlier test left there.
    std::swap(saved.list, g_struDir_ListHead);
    // Counting from 100 gives each name three digits, so byte order is also number order; a plain
    // f10 would sort before f2.
    for (int i = 0; i < 11; i++) Add(&g_struDir_ListHead, "/r/f" + std::to_string(100 + i));
    struct Case {
        int mode, request, row, page, expected;
    } cases[] = {
        {0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 9, 0, 1}, {1, 0, 3, 0, 0}, {2, 0, 3, 0, 0},
        {1, 2, 3, 0, 1}, {2, 2, 0, 1, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 1, 1}, {2, 1, 2, 0, 1},
    };
    const CtlSlipList kept = gCtlPlaybackList;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " request " + std::to_string(c.request) + " row " +
                     std::to_string(c.row) + " page " + std::to_string(c.page));
        g_video_play_mode = c.mode;
        g_last_or_next_mp4 = c.request;
        gCtlPlaybackList.row = uint8_t(c.row);
        gCtlPlaybackList.page = uint16_t(c.page);
        // Cleared first, so that a 1 can come only from this case's call and not from the case
        // before it.
        g_playback_flg = 0;
        CheckNextPlayList();
        EXPECT_EQ(g_playback_flg, c.expected);
        // The control thread goes on exactly when the player was told a file follows.
        CtlSlipList l = gCtlPlaybackList;
        PlaybackTurn t = Playback_NextTurn({true, 0, 0, c.request, c.mode}, &l, 11);
        // Mode 1 without a request is left out because the two answers differ there by design:
        // CheckNextPlayList reports 0, no following file, while Playback_NextTurn returns
        // kPlaybackPlayOn to repeat the same one.
        if (c.mode != 1 || c.request != 0) {
            EXPECT_EQ(t == kPlaybackPlayOn, c.expected == 1);
        }
    }
    gCtlPlaybackList = kept;
    g_video_play_mode = 0;
    g_last_or_next_mp4 = 0;
    // The test's own members go before the swap; after it, this call would destroy the list that
    // was set aside. The guard's destructor then finds the emptied list.
    Destroy_DirList(&g_struDir_ListHead);
    std::swap(saved.list, g_struDir_ListHead);
}

// The delete question works on the focused row's entry: its full path as listed.
TEST(PlaybackDelete, TheFocusedPathIsTheFocusedRowsEntry) {
    TempBoardRoot root;
    const std::string folder = root.path("/mnt/disk_0/record");
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.mp4", "b.mp4"}) std::ofstream(folder + "/" + name) << "x";
    ListGuard saved;
    std::swap(saved.list, g_struDir_ListHead);
    // With no entries there is no focused file, and the answer is an empty string.
    EXPECT_EQ(Playback_FocusedPath(), "");
    ASSERT_EQ(Read_Dir_New(folder.c_str(), &g_struDir_ListHead, "mp4"), 0);
    const CtlSlipList kept = gCtlPlaybackList;
    gCtlPlaybackList.page = 0;
    for (int row : {0, 1}) {
        gCtlPlaybackList.row = uint8_t(row);
        EXPECT_EQ(Playback_FocusedPath(), folder + (row ? "/b.mp4" : "/a.mp4"));
    }
    gCtlPlaybackList = kept;
    Destroy_DirList(&g_struDir_ListHead);
    std::swap(saved.list, g_struDir_ListHead);
}

// The playback bar's keys step the player through its states; a stand-in player records the calls.
std::vector<int> g_calls;
// The calls go into a global because a plain function cannot capture the test's variables.
int RecordCall(int n) {
    g_calls.push_back(n);
    return 0;
}

// The steps form one run, each starting from the item the previous one left. PLAY_PAUSE switches
// between 0 and 1, PIP_POSITION goes round 2, 3, 4 and PIP_SWAP round 5, 6, 7; leaving a round for
// another starts at its first item, and PLAY_PAUSE returns to 0. The number sent to the player is
// the item's own. After 8, PLAY_PAUSE and NEXT send 8 again.
TEST(PlaybackBar, KeysStepThroughTheSpeedsAndPauseStopAndSkip) {
    const PlaybackPlayer kept = gPlaybackPlayer;
    gPlaybackPlayer.control = RecordCall;
    struct Case {
        int key;
        int item_after;
        std::vector<int> calls;
    } steps[] = {
        {KEY_PLAY_PAUSE, 1, {1}},   {KEY_PLAY_PAUSE, 0, {0}},   {KEY_PIP_POSITION, 2, {2}},
        {KEY_PIP_POSITION, 3, {3}}, {KEY_PIP_POSITION, 4, {4}}, {KEY_PIP_POSITION, 2, {2}},
        {KEY_PIP_SWAP, 5, {5}},     {KEY_PIP_SWAP, 6, {6}},     {KEY_PIP_SWAP, 7, {7}},
        {KEY_PIP_SWAP, 5, {5}},     {KEY_PLAY_PAUSE, 0, {0}},   {KEY_PIP, 8, {8}},
        {KEY_PLAY_PAUSE, 8, {8}},  // stopped: stop again
        {KEY_NEXT, 8, {8}},
    };
    CaptureOutput([&] {
        for (const Case& c : steps) {
            SCOPED_TRACE(c.key);
            g_calls.clear();
            suremp4timerhasstopped = 1;  // the position display has ended: NEXT need not wait
            OsdCtl_PlayBack_Status_Ctl_Porc(66, c.key, &gPlaybackCtlSWBox, nullptr);
            EXPECT_EQ(int(gPlaybackCtlSWBox.current), c.item_after);
            EXPECT_EQ(g_calls, c.calls);
        }
    });
    EXPECT_EQ(g_stop_keycommand_flag, 1);
    EXPECT_EQ(g_playback_stop_flg, 1);
    EXPECT_EQ(g_last_or_next_mp4, 2);
    EXPECT_EQ(dispreturnflag, 1);
    // These words are globals, so a stop or a request for the next file left here would reach
    // whichever test runs afterwards.
    g_stop_keycommand_flag = g_playback_stop_flg = g_last_or_next_mp4 = dispreturnflag = 0;
    gPlaybackPlayer = kept;
}

}  // namespace
