// Start-up pieces: working directory, reboot timing, version banner.
#include <unistd.h>

#include <climits>

#include "net/kel_dev_search.h"
#include "net/kel_server_state.h"
#include "system/kel_sys.h"
#include "test_support.h"

namespace {
// Gives an empty string when getcwd fails, and chdir("") then fails too, so KeepCwd reports a
// directory it could not save.
std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The working directory belongs to the whole process, so a test that moves it has to put it back.
// The directory is saved at construction, so declare this before the first call that may change
// it.
struct KeepCwd {
    std::string saved = cwd();
    ~KeepCwd() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};
}  // namespace

TEST(ChangetoPath, MovesToTheProgramsDirectory) {
    KeepCwd keep;
    EXPECT_EQ(Kel_Changeto_Path("/tmp/dvsd"), 0);
    EXPECT_EQ(cwd(), "/tmp");
}

TEST(ChangetoPath, PathsWithoutSlashOrTooLongLeaveTheDirectoryUnchanged) {
    KeepCwd keep;
    std::string before = cwd();
    EXPECT_EQ(Kel_Changeto_Path("dvsd"), 0);
    EXPECT_EQ(cwd(), before);
    // 5 + 130 + 5 = 140 characters. The call returns 0 here as well, so only the working directory
    // shows that the path was not used.
    std::string longer = "/tmp/" + std::string(130, 'd') + "/dvsd";
    CaptureOutput([&] { EXPECT_EQ(Kel_Changeto_Path(longer.c_str()), 0); });
    EXPECT_EQ(cwd(), before);
}

TEST(ChangetoPath, APathOf127CharactersIsUsedAndOneOf128IsNot) {
    KeepCwd keep;
    // The folder is 5 + 117 = 122 characters long, so "/dvsd" makes 127 and "/dvsdx" makes 128.
    std::string dir = "/tmp/" + std::string(127 - 5 - 5, 'p');  // "/tmp/ppp.../dvsd" is 127 long
    std::filesystem::create_directories(dir);
    EXPECT_EQ(Kel_Changeto_Path((dir + "/dvsd").c_str()), 0);
    EXPECT_EQ(cwd(), dir);
    // Leave the folder first: the call above already moved there, so a wrongly accepted second
    // path would otherwise go unnoticed.
    ASSERT_EQ(chdir("/"), 0);
    CaptureOutput([&] { Kel_Changeto_Path((dir + "/dvsdx").c_str()); });
    EXPECT_EQ(cwd(), "/");
    std::filesystem::remove(dir);
}

TEST(RebootBox, FirstWaitFollowsTheHourTable) {
    // Before hour 6 the wait is a full day. In the later rows hour and wait add up to 27, which is
    // 03:00 the next day: 6 + 21, 12 + 15, 23 + 4.
    const std::pair<int, unsigned> cases[] = {{0, 86400},     {2, 86400},      {5, 86400},
                                              {6, 21 * 3600}, {12, 15 * 3600}, {23, 4 * 3600}};
    for (const auto& [hour, seconds] : cases) EXPECT_EQ(Kel_Reboot_FirstWait(hour), seconds) << hour;
}

TEST(RebootBox, ALoggedInClientOrARunningRecordingPostponesTheReboot) {
    const struct { int users, recording; } postponed[] = {{1, 0}, {0, 1}, {2, 1}};
    for (const auto& c : postponed) {
        g_dvs_server.user_count = uint8_t(c.users);
        g_dvs_server.recording = c.recording;
        EXPECT_EQ(CaptureOutput([] { Kel_Reboot_Check(); }),
                  ">Info     : There is somebody online, reboot later\n");
    }
    g_dvs_server.user_count = 0;
    g_dvs_server.recording = 2;  // only a recording flag of exactly 1 holds the reboot back
    // The check runs in a child process, which has to end with code 75. If nothing ends it within
    // the sleep, _exit(1) fails the test instead of letting it hang.
    EXPECT_EXIT(
        {
            Kel_Reboot_Check();
            sleep(60);  // the board goes down a moment after the command
            _exit(1);
        },
        testing::ExitedWithCode(75), "");
    // g_dvs_server is shared by the whole process, so a flag left set would reach later tests.
    g_dvs_server.recording = 0;
}

TEST(Version, BannerShowsTheProjectVersionAndFillsTheTexts) {
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Dvs_GetVersion(), 0); });
    EXPECT_EQ(
        out.rfind("\n" + std::string(65, '+') + "\n--------------Version Information--------------\n", 0),
        0u);
    EXPECT_NE(out.find(">Info     : MPP Version  : "), std::string::npos);
    EXPECT_NE(
        out.find(">Info     : Project Ver  : 1.4.2\n\n---------------Time Information----------------\n"),
        std::string::npos);
    EXPECT_NE(out.find(">Info     : KelDV07A7 Project Build Time: " + std::string(__DATE__) + ", "),
              std::string::npos);
    // The closing rule has 64 plus signs, one fewer than the opening one, and nothing may follow
    // its line feed.
    EXPECT_EQ(out.substr(out.size() - 65), std::string(64, '+') + "\n");
    EXPECT_STREQ(g_version_str[1], "1.4.2");
    EXPECT_STREQ(gSystemInfo.version, "1.4.2");
}

TEST(DevStateInit, MissingUserListStopsStartUpWithItsMessage) {
    TempBoardRoot root;
    root.write("/dvs/config_chn.ini", "[tv]\ncountry = 39\n");
    root.write("/dvs/net_way.ini", "[netconfig]\nnetway = dhcp\n");
    KeepCwd keep;
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_DevState_Init("/tmp/dvsd"), -1); });
    EXPECT_NE(out.find(">File     : src/app/kel_dvs_init\n>Function : Kel_DevState_Init\n"),
              std::string::npos);
    EXPECT_NE(out.find(">Error    : Load user_list.ini error\n"), std::string::npos);
    // The two files that did load stay in the store after the failure, so they are released here.
    for (int i = 1; i <= 9; i++) iniparser_freedict(i);
}
