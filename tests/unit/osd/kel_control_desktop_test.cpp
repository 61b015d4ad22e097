// Desktop: the keys of control 0 on the screen, the decoder chip, the tuners and the recorder's
// task queue; the overlays' pictures where the areas put them; the restore of volume and channel at
// start-up; power, source and picture-in-picture on the real media platform.
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_record_list.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_disk.h"
#include "devices/board_devices.h"
#include "devices/kel_led.h"
#include "devices/kel_set_tv.h"
#include "devices/kel_tuner.h"
#include "devices/led.h"
#include "devices/tuner.h"
#include "fake_avchip.h"
#include "media/record.h"
#include "menu_support.h"
#include "mpp/mpp_sys.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_dev_search.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_ctl_playback.h"
#include "osd_support.h"
#include "pass_through.h"

namespace {

constexpr uint16_t kClear = kOsdKeyColour;

int Control(const std::vector<std::string>& words) {
    std::string reply;
    return board_control_call(words, reply);
}

// Caution pages and the other pages the desktop hands the keys to; none of them is built here, so
// each gets a stand-in procedure for the focus to move to.
constexpr int kPages[] = {3, 89, 92, 93, 96, 97, 98, 99, 100, 101, 102, 103, 104};

// `name` was taken from the board clock set to the time in `expected` a moment (at most 2 s) before;
// the times here end in a second digit of 7 or less, so the last digit alone may have moved on.
bool NamedAt(const std::string& name, const std::string& expected) {
    size_t n = expected.size();
    return name.size() == n && name.compare(0, n - 1, expected, 0, n - 1) == 0 &&
           name[n - 1] >= expected[n - 1] && name[n - 1] <= expected[n - 1] + 2;
}

class Desktop : public OsdScreen {
  protected:
    static void SetUpTestSuite() {
        board_devices_start();
        board_disk_start();
    }

    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
        gCtrlDesktop.volume = 10;
        gCtrlDesktop.mute = 0;
        gCtrlDesktop.source = 0;
        gCtrlDesktop.pip_open = 0;
        gCtrlDesktop.pip_source = -1;
        SetRecorder(0, 0, 0, -1);
        record_flag = 0;
        task_queue_init();
        g_tranfile_stats = 0;
        kel_SetDefOSD_Language(1);
        g_locak_null_source = 0;
    }

    void TearDown() override {
        for (int disk = 0; disk < 3; disk++) Control({"disk", "remove", std::to_string(disk)});
        ResetMenu();
        task_queue_init();
        SetRecorder(0, 0, 0, -1);
        board_set_time(time(nullptr));
    }

    static void SetRecorder(int state, int reserved, int waiting, int channel) {
        g_record_info.state = state;
        g_record_info.reserved = reserved;
        g_record_info.waiting = waiting;
        g_record_info.channel = channel;
    }

    // Tuner 0 on channel 64 (frequency 6400), tuner 1 on channel 7 (2804).
    static void SetTuners() {
        gTVCtrl.tc_tuner[0].tt_chn_no = 64;
        gTVCtrl.tc_tuner[0].tt_freq = 6400;
        gTVCtrl.tc_tuner[1].tt_chn_no = 7;
        gTVCtrl.tc_tuner[1].tt_freq = 2804;
    }
    // The board's clock, which holds local time.
    static void SetBoardClock(int year, int month, int day, int hour, int minute, int second) {
        struct tm when {};
        when.tm_year = year - 1900;
        when.tm_mon = month - 1;
        when.tm_mday = day;
        when.tm_hour = hour;
        when.tm_min = minute;
        when.tm_sec = second;
        board_set_time(timegm(&when));
    }

    static void AddPages() {
        for (int id : kPages) AddControl(id);
    }

    // Presses a key on the desktop; what it printed.
    static std::string Key(int code) {
        return CaptureOutput([code] { EXPECT_EQ(Default_CtrlProc_Desktop(code, &gCtrlDesktop), 0); });
    }

    // The screen at 3 px inside (x, y): the colour of a picture drawn with its corner there.
    uint16_t At(int x, int y) const { return Screen(0, x + 3, y + 3); }
    std::vector<uint8_t> WholeScreen() const {
        const uint8_t* s = gDvsOsd.fb[0].screen;
        return {s, s + kOsdBufferBytes};
    }
    // The recording overlay at gPosRecord with the time `text` ("hh:mm:ss") and the source mark.
    void ExpectRecordOverlay(const std::string& text, const char* mark) const {
        const OsdArea& r = gPosRecord;
        EXPECT_EQ(At(r.x, r.y), PictureAt("/comm/ctl_desktop_record_area.jpg"));
        EXPECT_EQ(At(r.x + 16, r.y + 6), PictureAt("/comm/record_flag.jpg"));
        EXPECT_EQ(At(r.x + 46, r.y + 6), PictureAt(std::string("/comm/") + mark)) << mark;
        for (size_t i = 0; i < 8; i++) {
            std::string picture = text[i] == ':' ? "recordchar58" : std::string("recordnum") + text[i];
            EXPECT_EQ(At(r.x + 10 + 10 * int(i), r.y + 26), PictureAt("/comm/" + picture + ".jpg"))
                << text << " position " << i;
        }
    }
    // The time the recording overlay shows, '?' for a position that shows no time picture.
    std::string ShownTime() const {
        std::string text;
        for (int i = 0; i < 8; i++) {
            uint16_t pixel = At(gPosRecord.x + 10 + 10 * i, gPosRecord.y + 26);
            char c = pixel == PictureAt("/comm/recordchar58.jpg") ? ':' : '?';
            for (char d = '0'; d <= '9'; d++)
                if (pixel == PictureAt(std::string("/comm/recordnum") + d + ".jpg")) c = d;
            text += c;
        }
        return text;
    }
    // Waits (generously) until `done` holds; true when it did.
    template <typename Fn>
    static bool WaitFor(Fn done) {
        for (int i = 0; i < 1000; i++) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Runs a scheduled recording's time display through start, pause and end.
    void RunRecordTimer();
    // The queued immediate task, if any.
    static std::optional<RecordTaskNode> QueuedTask() {
        RecordTaskNode front{};
        if (get_record_task(&front) != 0) return std::nullopt;
        return front;
    }

    MenuQueue queue;
    FakeAvchip chip;
};

// ---- Volume and mute

TEST_F(Desktop, VolumeKeysStepWithinTheScaleDrawTheBarAndSetTheChip) {
    struct Case {
        int from, code, to;
    } cases[] = {{10, KEY_RIGHT, 11}, {19, KEY_RIGHT, 20}, {20, KEY_RIGHT, 20},
                 {1, KEY_LEFT, 0},    {0, KEY_LEFT, 0},    {7, KEY_LEFT, 6}};
    const OsdArea& v = gPosVoice;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " key " << c.code);
        gCtrlDesktop.volume = c.from;
        Clear_Osd_Area(&gPosVoice);
        gDispStatus[kDispVoice] = kDispIdle;
        chip.clear();
        Key(c.code);
        EXPECT_EQ(gCtrlDesktop.volume, c.to);
        EXPECT_EQ(root.read("/dvs/lastAudio"), std::to_string(c.to));
        EXPECT_EQ(chip.commands(), std::vector<std::string>{"15 " + std::to_string(c.to)});
        // The board, then one bar a step every 15 pixels from x + 80; the board shows after the last.
        EXPECT_EQ(At(v.x, v.y), PictureAt("/comm/vol_board.jpg"));
        for (int i = 0; i < c.to; i++)
            EXPECT_EQ(At(v.x + 80 + 15 * i, v.y + 4), PictureAt("/comm/vol_bar.jpg")) << "bar " << i;
        EXPECT_EQ(At(v.x + 80 + 15 * c.to, v.y + 4), PictureAt("/comm/vol_board.jpg"));
        EXPECT_EQ(gDispStatus[kDispVoice], kDispRestart);
    }
}

TEST_F(Desktop, AVolumeKeyWhileMutedRemovesTheSymbolAndTheNextMuteSetsTheVolumeAgain) {
    const OsdArea& m = gPosMute;
    Key(KEY_RIGHT);
    chip.clear();
    Key(KEY_MUTE);
    EXPECT_EQ(gCtrlDesktop.mute, 1);
    EXPECT_EQ(chip.commands(), std::vector<std::string>{"16"});
    EXPECT_EQ(At(m.x, m.y), PictureAt("/comm/mute.jpg"));
    EXPECT_EQ(At(gPosVoice.x, gPosVoice.y), kClear);  // the volume bar gives way

    chip.clear();
    Key(KEY_RIGHT);
    EXPECT_EQ(gCtrlDesktop.mute, 1);
    EXPECT_EQ(gCtrlDesktop.volume, 12);
    EXPECT_EQ(chip.commands(), std::vector<std::string>{"15 12"});
    EXPECT_EQ(At(m.x, m.y), kClear);
    EXPECT_EQ(At(gPosVoice.x, gPosVoice.y), PictureAt("/comm/vol_board.jpg"));

    chip.clear();
    Key(KEY_MUTE);
    EXPECT_EQ(gCtrlDesktop.mute, 0);
    EXPECT_EQ(chip.commands(), std::vector<std::string>{"15 12"});
    EXPECT_EQ(At(m.x, m.y), kClear);
    EXPECT_EQ(root.read("/dvs/lastAudio"), "12");
}

// ---- Start-up

// The channel table written byte for byte: count u32, a 32-byte name, then 40-byte records of
// channel u32, frequency u32 and a 32-byte name, little-endian.
std::string Le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}
std::string Field(const std::string& text, size_t size) {
    return (text + std::string(size, '\0')).substr(0, size);
}

TEST_F(Desktop, TvInitRestoresAVolumeOnTheScaleAndTunesBothTunersToALimitedChannel) {
    std::string table = Le32(3) + Field("Cable", 32);
    for (auto [chn, freq] : {std::pair{1u, 1100u}, {64u, 6400u}, {125u, 12500u}})
        table += Le32(chn) + Le32(freq) + Field("CH" + std::to_string(chn), 32);
    root.write("/dvs/TVChNo_table", table);
    struct Case {
        const char* last_audio;  // null: no file
        int volume;
        const char* last_chn;  // null: no file
        int channel, freq;
    } cases[] = {
        {nullptr, 10, nullptr, 1, 1100}, {"junk", 10, "64", 64, 6400},   {"-3", 10, "300", 125, 12500},
        {"25", 20, "0", 1, 1100},        {"255", 20, "125", 125, 12500}, {"0", 0, "-7", 1, 1100},
        {"7\n", 7, "64", 64, 6400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.last_audio ? c.last_audio : "(none)") << " / "
                                        << (c.last_chn ? c.last_chn : "(none)"));
        std::filesystem::remove(root.path("/dvs/lastAudio"));
        std::filesystem::remove(root.path("/dvs/lastChn"));
        if (c.last_audio) root.write("/dvs/lastAudio", c.last_audio);
        if (c.last_chn) root.write("/dvs/lastChn", c.last_chn);
        EXPECT_EQ(Desktop_LastVolume(), c.volume);
        for (int tuner = 0; tuner < 2; tuner++) {
            ASSERT_EQ(Kel_Driver_SetFreq(tuner, 100), 0);
            gTVCtrl.tc_tuner[tuner].tt_chn_no = 3;
        }
        chip.clear();
        CaptureOutput([] { EXPECT_EQ(TV_Init(), 0); });
        EXPECT_EQ(chip.commands(), std::vector<std::string>{"15 " + std::to_string(c.volume)});
        EXPECT_EQ(root.read("/dvs/lastAudio"), std::to_string(c.volume));
        for (int tuner = 0; tuner < 2; tuner++) {
            EXPECT_EQ(gTVCtrl.tc_tuner[tuner].tt_chn_no, c.channel) << tuner;
            EXPECT_EQ(board_tuner_frequency(tuner), c.freq) << tuner;
        }
        EXPECT_EQ(root.read("/dvs/lastChn"), std::to_string(c.channel));
    }
}

TEST_F(Desktop, TheCreatorRegistersControl0WithItsStartValuesAndALimitedChannel) {
    struct Case {
        const char* last_chn;
        int channel;
    } cases[] = {
        {"200", 125}, {"0", 1}, {"124", 124}, {"1", 1}, {nullptr, 1}};  // none: the first, as TV_Init tunes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_chn ? c.last_chn : "none");
        ResetMenu();
        if (c.last_chn)
            root.write("/dvs/lastChn", c.last_chn);
        else
            std::filesystem::remove(root.path("/dvs/lastChn"));
        gCtrlDesktop.volume = 3;
        gCtrlDesktop.mute = 1;
        CaptureOutput([] { KelOsdCreat_Desktop_Ctl(); });
        EXPECT_EQ(gCtrlDesktop.tv_channel, c.channel);
        EXPECT_EQ(gCtrlDesktop.power, 0);
        EXPECT_EQ(gCtrlDesktop.mute, 0);
        EXPECT_EQ(gCtrlDesktop.volume, kDesktopDefaultVolume);  // no /dvs/lastAudio
        EXPECT_EQ(gOsdControl[kDesktop].proc, &CtrlProc_Desktop);
        EXPECT_EQ(gOsdControl[kDesktop].data, &gCtrlDesktop);
    }
    // The procedure with its data, and without.
    gCtrlDesktop.power = 1;
    CaptureOutput([] { CtrlProc_Desktop(0, KEY_RIGHT, gOsdControl[kDesktop].data, nullptr); });
    EXPECT_EQ(gCtrlDesktop.volume, 11);
    std::string out = CaptureOutput([] { EXPECT_EQ(CtrlProc_Desktop(0, KEY_RIGHT, nullptr, nullptr), -1); });
    EXPECT_NE(out.find(">File     : src/app/kel_control_desktop\n>Function : Default_CtrlProc_Desktop\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(">Error    : OSD Desktop ctrl ctrlData NULL\n"), std::string::npos) << out;
    EXPECT_EQ(gCtrlDesktop.volume, 11);
}

// ---- Keys that do nothing, the information panel and the menu

TEST_F(Desktop, DigitsOkAndUpDownDoNothing) {
    AddPages();
    gsystimestopflag = 0;
    std::vector<uint8_t> before = WholeScreen();
    for (int code :
         {int(KEY_1), int(KEY_5), int(KEY_9), int(KEY_0), int(KEY_OK), int(KEY_UP), int(KEY_DOWN), 0}) {
        EXPECT_EQ(Key(code), "") << code;
        EXPECT_EQ(gCtrlDesktop.volume, 10);
        EXPECT_EQ(gCtrlDesktop.power, 1);
        EXPECT_EQ(gCtrlDesktop.mute, 0);
    }
    EXPECT_TRUE(WholeScreen() == before);
    EXPECT_TRUE(chip.commands().empty());
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(queue.Waiting(), 0u);
    for (auto& byte : gDispStatus) EXPECT_EQ(byte, kDispIdle);
    EXPECT_EQ(gsystimestopflag, 0);
}

TEST_F(Desktop, ThePanelBlocksEveryKeyButInfoAndGoesWithItsTimeOut) {
    AddPages();
    const OsdArea& p = gPosPlayBackList;
    SystemInfo saved = gSystemInfo;
    snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "wifi dhcp");
    Key(KEY_INFO);
    EXPECT_EQ(dispinfoflag, 1);
    EXPECT_EQ(gDispStatus[kDispInfo], kDispRestart);
    EXPECT_EQ(At(p.x, p.y), PictureAt("/diff/ctl_setup_sysinfo_fastkey_ini.jpg"));
    EXPECT_STREQ(gSystemInfo.netway, "WIFI DHCP");  // the panel shows the way in capitals
    gSystemInfo = saved;

    // Blocked, with a disk and an idle recorder, so that RECORD would start a recording.
    ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", "500"}), 0);
    gDispStatus[kDispInfo] = kDispCounting;
    gsystimestopflag = 0;
    chip.clear();
    std::vector<uint8_t> before = WholeScreen();
    for (int code : {KEY_RIGHT, KEY_LEFT, KEY_MUTE, KEY_RECORD, KEY_PIP, KEY_SOURCE, KEY_PLAY_PAUSE,
                     KEY_RECORD_LIST, KEY_PIP_SWAP, KEY_PIP_POSITION, KEY_MENU}) {
        Key(code);
        EXPECT_EQ(gCtrlDesktop.volume, 10) << code;
        EXPECT_EQ(gCtrlDesktop.mute, 0) << code;
        EXPECT_EQ(gCtrlDesktop.pip_open, 0) << code;
    }
    EXPECT_TRUE(WholeScreen() == before);
    EXPECT_TRUE(chip.commands().empty());
    EXPECT_FALSE(QueuedTask());
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(gsystimestopflag, 0);
    for (int byte : {kDispVoice, kDispChn, kDispMenu, kDispRecErr})
        EXPECT_EQ(gDispStatus[byte], kDispIdle) << byte;
    EXPECT_EQ(gDispStatus[kDispInfo], kDispCounting);
    EXPECT_EQ(dispinfoflag, 1);

    // INFO again hides it and ends its time-out, which must not clear a page opened meanwhile.
    Key(KEY_INFO);
    EXPECT_EQ(dispinfoflag, 0);
    EXPECT_EQ(gDispStatus[kDispInfo], kDispIdle);
    EXPECT_EQ(At(p.x, p.y), kClear);
}

TEST(PanelText, StringToUpperChangesOnlyTheLettersAToZ) {
    const std::pair<const char*, const char*> cases[] = {
        {"wifi static ip", "WIFI STATIC IP"}, {"PPPoE-1\xe4z", "PPPOE-1\xe4Z"}, {"", ""}};
    for (auto [in, out] : cases) {
        char text[32];
        snprintf(text, sizeof text, "%s", in);
        EXPECT_EQ(StringToUpper(text), int(strlen(in)));
        EXPECT_STREQ(text, out);
    }
}

TEST_F(Desktop, MenuOpensOverTheDesktopAndEndsItsNotices) {
    AddControl(3);  // the setup item takes the focus
    Key(KEY_RIGHT);
    gDispStatus[kDispRecErr] = kDispCounting;  // a recording notice still counts down
    gDispStatus[kDispInfo] = kDispCounting;
    Key(KEY_MENU);
    EXPECT_EQ(OsdFocus_Current(), kSetupItem);
    EXPECT_EQ(queue.Waiting(), 1u);
    EXPECT_EQ(gDispStatus[kDispMenu], kDispRestart);
    EXPECT_EQ(gDispStatus[kDispRecErr], kDispIdle);
    EXPECT_EQ(gDispStatus[kDispInfo], kDispIdle);
    EXPECT_EQ(At(gPosVoice.x, gPosVoice.y), kClear);

    // During an immediate recording MENU only says so, also over the information panel.
    ResetMenu();
    AddControl(3);
    SetRecorder(4, 0, 0, 0);
    EXPECT_EQ(Key(KEY_MENU), "recording...\n");
    dispinfoflag = 1;
    EXPECT_EQ(Key(KEY_MENU), "recording...\n");
    dispinfoflag = 0;
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(gDispStatus[kDispMenu], kDispIdle);

    // RECORD_LIST ends the notices as well.
    SetRecorder(0, 0, 0, -1);
    AddControl(67);
    gDispStatus[kDispRecErr] = kDispCounting;
    gDispStatus[kDispInfo] = kDispCounting;
    Key(KEY_RECORD_LIST);
    EXPECT_EQ(gDispStatus[kDispMenu], kDispRestart);
    EXPECT_EQ(gDispStatus[kDispRecErr], kDispIdle);
    EXPECT_EQ(gDispStatus[kDispInfo], kDispIdle);
    // The page it opened has its clock running: it ends before the screen goes.
    CaptureOutput([] {
        Stop_ShowSystemTime();
        Reset_RecList();
    });
}

// The menu region's clears cut the bottom rows of the mute symbol; while the box is muted the symbol
// comes back, and once a volume key removed it (the mute flag stays on) it does not.
TEST_F(Desktop, ClearsOfTheMenuRegionKeepTheMuteSymbolWhileItIsShown) {
    const OsdArea& m = gPosMute;
    const OsdArea& list = gPosRecList;
    ASSERT_GT(m.y + m.height, list.y);  // the areas share rows: the probe below lies in them
    auto bottom = [&] { return Screen(0, m.x + 3, m.y + m.height - 3); };
    ClearOsdTimer timer;
    time_t t = 1000;
    const std::pair<const char*, std::function<void()>> clears[] = {
        {"recording notice", [] { DispRecordError(1, 0); }},
        {"panel hidden by INFO",
         [] {
             Key(KEY_INFO);
             Key(KEY_INFO);
         }},
        {"panel's time-out",
         [&] {
             Key(KEY_INFO);
             for (int i = 0; i < 16; i++) Clear_Osd_Timer_Pass(&timer, t += 1, false);
         }},
        {"menu's time-out",
         [&] {
             Key(KEY_MENU);
             for (int i = 0; i < 121; i++) Clear_Osd_Timer_Pass(&timer, t += 1, false);
         }},
    };
    for (const auto& [what, clear] : clears) {
        SCOPED_TRACE(what);
        ResetMenu();
        AddControl(3);  // the setup item, for the menu to open
        gCtrlDesktop.power = 1;
        gCtrlDesktop.mute = 0;
        Key(KEY_MUTE);
        ASSERT_EQ(bottom(), PictureAt("/comm/mute.jpg"));
        clear();
        EXPECT_EQ(At(list.x, list.y), kClear);
        EXPECT_EQ(bottom(), PictureAt("/comm/mute.jpg"));
        EXPECT_EQ(At(m.x, m.y), PictureAt("/comm/mute.jpg"));

        Key(KEY_RIGHT);
        ASSERT_EQ(gCtrlDesktop.mute, 1);
        clear();
        EXPECT_EQ(At(m.x, m.y), kClear);
        EXPECT_EQ(bottom(), kClear);
    }
}

TEST_F(Desktop, PlayPauseActsOnTheImmediateRecordingElseOpensThePlaybackList) {
    AddPages();
    struct Case {
        const char* name;
        int state, reserved, waiting, channel;
        int state_after;
        const char* printed;  // part of the output; null: nothing printed
        int focus;
    } cases[] = {
        {"recording", 4, 0, 0, 0, 7, "To pause\n", 0},
        {"paused", 7, 0, 0, 0, 4, "To recording\n", 0},
        {"scheduled task waits", 0, 1, 1, 0, 0, nullptr, 93},
        {"scheduled", 4, 1, 0, 1, 4, nullptr, 93},
        {"idle", 0, 0, 0, -1, 0, "", 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetMenu();
        AddPages();
        SetRecorder(c.state, c.reserved, c.waiting, c.channel);
        gDispStatus[kDispRecErr] = kDispCounting;
        std::string out = Key(KEY_PLAY_PAUSE);
        EXPECT_EQ(g_record_info.state, c.state_after);
        if (c.printed)
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        // Only the playback list ends the notices.
        EXPECT_EQ(gDispStatus[kDispRecErr], std::string(c.name) == "idle" ? kDispIdle : kDispCounting);
    }
}

// ---- Immediate recording

TEST_F(Desktop, RecordWithoutAUsbDiskShowsOnlyTheNoDeviceNotice) {
    gsystimestopflag = 0;
    Key(KEY_RECORD);
    const OsdArea& c = gPosCaution;
    EXPECT_EQ(At(c.x, c.y), PictureAt("/diff/notice_no_device_page.jpg"));
    EXPECT_EQ(gDispStatus[kDispRecErr], kDispRestart);
    EXPECT_EQ(gsystimestopflag, 1);
    EXPECT_FALSE(QueuedTask());
    EXPECT_EQ(At(gPosRecord.x, gPosRecord.y), kClear);
}

TEST_F(Desktop, RecordWithoutRoomOnTheDisksShowsTheDiskFullNotice) {
    ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", "100"}), 0);
    std::string out = Key(KEY_RECORD);
    EXPECT_NE(out.find("all disk has no space !!\n"), std::string::npos) << out;
    EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), PictureAt("/diff/notice_disk_full_page.jpg"));
    EXPECT_EQ(gDispStatus[kDispRecErr], kDispRestart);
    EXPECT_FALSE(QueuedTask());
    EXPECT_EQ(At(gPosRecord.x, gPosRecord.y), kClear);
}

TEST_F(Desktop, TheRecordingDiskIsTheFirstWithMoreThan100MiBFree) {
    struct Case {
        std::vector<std::pair<int, const char*>> disks;  // number, free MiB
        int found;                                       // -1: none
        const char* printed;
    } cases[] = {
        {{{0, "50"}, {1, "100"}, {2, "101"}}, 2, "Ok find disk2 free space is 101\n"},
        {{{0, "4000"}, {1, "4000"}}, 0, "Ok find disk0 free space is 4000\n"},
        {{{1, "100"}}, -1, "all disk has no space !!\n"},
        {{}, -1, "all disk has no space !!\n"},
    };
    for (const Case& c : cases) {
        for (int disk = 0; disk < 3; disk++) Control({"disk", "remove", std::to_string(disk)});
        for (auto [disk, free_mb] : c.disks)
            ASSERT_EQ(Control({"disk", "insert", std::to_string(disk), "--free-mb", free_mb}), 0);
        uint8_t disk = 99;
        std::string out = CaptureOutput([&] { EXPECT_EQ(FindRecordDiskId(&disk), c.found < 0 ? -1 : 0); });
        EXPECT_EQ(out, c.printed);
        if (c.found >= 0) {
            EXPECT_EQ(disk, c.found);
        }
    }
}

TEST_F(Desktop, RecordRefusedOrStoppedByWhatTheRecorderDoes) {
    AddPages();
    ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", "500"}), 0);
    struct Case {
        const char* name;
        int state, reserved, waiting, transfer;
        int state_after, focus;
        bool overlay_cleared;
    } cases[] = {
        {"scheduled recording", 4, 1, 0, 0, 4, 92, false},
        {"scheduled task waits", 0, 1, 1, 0, 0, 92, false},
        {"file transfer", 0, 0, 0, 1, 0, 103, false},
        {"immediate recording", 4, 0, 0, 0, 6, 0, true},
        {"paused immediate recording", 7, 0, 0, 0, 6, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetMenu();
        AddPages();
        SetRecorder(c.state, c.reserved, c.waiting, 0);
        g_tranfile_stats = c.transfer;
        Kel_Osd_Display("/comm/ctl_desktop_record_area.jpg", 0, gPosRecord.x, gPosRecord.y, 0, 0, 1, 1);
        std::string out = Key(KEY_RECORD);
        EXPECT_EQ(g_record_info.state, c.state_after);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(At(gPosRecord.x, gPosRecord.y),
                  c.overlay_cleared ? kClear : PictureAt("/comm/ctl_desktop_record_area.jpg"));
        EXPECT_EQ(out.find("Stop the immediate record\n") != std::string::npos, c.overlay_cleared) << out;
        EXPECT_FALSE(QueuedTask());
    }
}

TEST_F(Desktop, RecordOnAnIdleRecorderDrawsTheOverlayAndQueuesAnImmediateTask) {
    ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", "50"}), 0);
    ASSERT_EQ(Control({"disk", "insert", "1", "--free-mb", "500"}), 0);
    SetTuners();
    SetBoardClock(2027, 3, 4, 5, 6, 7);
    std::string out = Key(KEY_RECORD);
    EXPECT_NE(out.find("Ok find disk1 free space is 500\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Begin to immediate record\n"), std::string::npos) << out;
    ExpectRecordOverlay("00:00:00", "record_picmain.jpg");

    std::optional<RecordTaskNode> queued = QueuedTask();
    ASSERT_TRUE(queued);
    const RecordTask& t = queued->task;
    EXPECT_EQ(queued->kind, RECORD_IMMEDIATE);
    EXPECT_EQ(t.disk_id, 1);
    EXPECT_EQ(t.video_source, 0);  // the TV output's source
    EXPECT_TRUE(NamedAt(t.filename, "AV-270304-050607")) << t.filename;
    EXPECT_EQ(time_atoi(t.end_time) - time_atoi(t.start_time), 6 * 3600);
    EXPECT_EQ(record_flag, 1);
}

TEST_F(Desktop, RecordTaskSetFillsTheTaskFromTheSourcesTunerAndTheClock) {
    SetTuners();
    SetBoardClock(2031, 12, 31, 23, 59, 0);
    struct Case {
        int source, channel;
        uint32_t freq;
        const char* name;
    } cases[] = {{0, 64, 6400, "AV-311231-235900"}, {1, 7, 2804, "CAM-311231-235900"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RecordTask task{};
        RecordTaskSet(&task, c.source);
        EXPECT_STREQ(task.end_time, "forever");
        EXPECT_EQ(task.dayorweek, 1);
        EXPECT_EQ(task.channel, c.channel);
        EXPECT_EQ(task.tv_freq, c.freq);
        EXPECT_EQ(task.video_source, c.source);
        EXPECT_TRUE(NamedAt(task.filename, c.name)) << task.filename;
    }
}

TEST_F(Desktop, ARecordingTheRecorderRefusesLeavesNoOverlay) {
    ASSERT_EQ(Control({"disk", "insert", "0", "--free-mb", "500"}), 0);
    // A scheduled recording is being stopped: the recorder reports idle but takes no task yet.
    SetRecorder(6, 1, 0, 1);
    Key(KEY_RECORD);
    EXPECT_FALSE(QueuedTask());
    EXPECT_EQ(At(gPosRecord.x, gPosRecord.y), kClear);
    EXPECT_EQ(At(gPosRecord.x + 10, gPosRecord.y + 26), kClear);

    // Without an AV channel on the TV output there is nothing to record.
    SetRecorder(0, 0, 0, -1);
    gCtrlDesktop.source = -1;
    Key(KEY_RECORD);
    EXPECT_FALSE(QueuedTask());
    EXPECT_EQ(At(gPosRecord.x, gPosRecord.y), kClear);
}

TEST_F(Desktop, RecordTimeShowsHoursMinutesSecondsAndTheSourceMark) {
    struct Case {
        int seconds, recorded, shown;
        const char* text;
        const char* mark;
    } cases[] = {
        {3725, 0, 0, "01:02:05", "record_picmain.jpg"},
        {3725, 1, 0, "01:02:05", "record_picsub.jpg"},
        {0, 1, 0, "00:00:00", "record_picmain.jpg"},
        {21599, 1, 1, "05:59:59", "record_picmain.jpg"},
        {36000 + 60 * 48 + 36, 0, 1, "10:48:36", "record_picsub.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Kel_Osd_Display("/comm/ctl_desktop_record_area.jpg", 0, gPosRecord.x, gPosRecord.y, 0, 0, 1, 1);
        g_record_info.channel = c.recorded;
        gCtrlDesktop.source = c.shown;
        PrintRecordTime(c.seconds);
        ExpectRecordOverlay(c.text, c.mark);
    }
}

// The time display of a scheduled recording: the notice that it starts, the desktop taking the keys,
// then the elapsed time on the board clock, kept over a pause, and the overlay's end with the
// recording.
TEST_F(Desktop, RecordTimerCountsOnTheBoardClockKeepsThePausedTimeAndEndsWithTheRecording) {
    OsdFocus_Move(kRecordList);  // the record list has the keys
    SetRecorder(4, 1, 0, 0);
    // The thread prints from its start to its end.
    std::string out = CaptureOutput([&] { RunRecordTimer(); });
    EXPECT_NE(out.find("record task comming!!\n"), std::string::npos);
    if (HasFailure()) fputs(out.c_str(), stdout);  // with the failures' own messages
}

// Threads of this process.
int ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

void Desktop::RunRecordTimer() {
    ASSERT_EQ(Record_Timer_thread_creat(1), 0);
    // Counted once it runs: a sanitizer may have started a helper thread of its own with it.
    int threads = ThreadCount() - 1;
    EXPECT_TRUE(WaitFor(
        [&] { return At(gPosCaution.x, gPosCaution.y) == PictureAt("/diff/notice_rectask_come.jpg"); }));
    EXPECT_TRUE(WaitFor([&] { return ShownTime().starts_with("00:00:0"); })) << ShownTime();
    EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), kClear);
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(queue.Waiting(), 1u);
    EXPECT_EQ(At(gPosRecord.x, gPosRecord.y), PictureAt("/comm/ctl_desktop_record_area.jpg"));
    EXPECT_EQ(board_led_state(LED_ACTIVITY), BOARD_LED_FLASHING);

    board_set_time(board_time() + 3600);
    EXPECT_TRUE(WaitFor([&] { return ShownTime().starts_with("01:00:0"); })) << ShownTime();

    // Paused: the LED stops flashing and the time shown becomes the base.
    g_record_info.state = 7;
    EXPECT_TRUE(WaitFor(
        [] { return board_led_state(LED_ACTIVITY) == BOARD_LED_ON && gCtrlDesktop.record_base >= 3600; }));
    std::string paused = ShownTime();
    board_set_time(board_time() + 1800);  // time while paused does not count
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    g_record_info.state = 4;
    EXPECT_TRUE(WaitFor([&] { return ShownTime() != paused; })) << paused;
    EXPECT_TRUE(ShownTime().starts_with("01:00:")) << ShownTime();

    // The clock set back by two hours: the time goes on from what it showed.
    std::string before = ShownTime();
    board_set_time(board_time() - 7200);
    EXPECT_TRUE(WaitFor([&] { return ShownTime() != before; })) << before;
    EXPECT_TRUE(ShownTime().starts_with("01:00:")) << ShownTime();

    board_led_take_commands();
    SetRecorder(0, 0, 0, -1);
    EXPECT_TRUE(WaitFor([&] { return At(gPosRecord.x, gPosRecord.y) == kClear; }));
    // Its last step lights the LED steadily: then the thread has ended.
    std::string commands;
    EXPECT_TRUE(WaitFor([&] {
        return (commands += board_led_take_commands()).find("0:3") != std::string::npos;
    })) << commands;
    // Joined before the test ends: the devices it used go with the program.
    Record_Timer_Join();
    EXPECT_EQ(ThreadCount(), threads);
}

// A notice that waits for OK hands the focus to its button (control 81); the other goes with its
// time-out, which gives the keys back to the desktop.
TEST_F(Desktop, RecordErrorNoticeGoesWithItsTimeOutOrWaitsForOk) {
    struct Case {
        int disk_full, wait_ok;
        const char* picture;
        uint8_t byte5;
        int focus;
    } cases[] = {{0, 1, "/diff/notice_no_device_page.jpg", kDispIdle, 81},
                 {1, 1, "/diff/notice_disk_full_page.jpg", kDispIdle, 81},
                 {1, 0, "/diff/notice_disk_full_page.jpg", kDispRestart, 0}};
    const OsdArea& list = gPosRecList;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture << " wait_ok " << c.wait_ok);
        ResetMenu();
        g_stop_keycommand_flag = 1;
        // Something of a menu page on the record list's region, outside the notice.
        Kel_Osd_Display("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", 0, list.x, list.y, 0, 0, 1, 1);
        unsigned long waiting = queue.Waiting();
        DispRecordError(c.disk_full, c.wait_ok);
        EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), PictureAt(c.picture));
        EXPECT_EQ(At(list.x, list.y), kClear);
        EXPECT_EQ(gDispStatus[kDispRecErr], c.byte5);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(queue.Waiting() - waiting, c.focus == 81 ? 1u : 0u);
        EXPECT_EQ(g_stop_keycommand_flag, 0);
        EXPECT_EQ(gsystimestopflag, 1);
    }
    ClearOsdTimer timer;
    for (time_t t = 1000; t < 1006; t++) Clear_Osd_Timer_Pass(&timer, t, false);
    EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), kClear);
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
}

// ---- Power, source and picture-in-picture on the media platform

class DesktopTv : public Desktop {
  protected:
    void SetUp() override {
        Desktop::SetUp();
        std::filesystem::create_directories(root.path("/run"));
        gCtrlDesktop.power = 0;
        gCtrlDesktop.source = gCtrlDesktop.pip_source = -1;
        gCtrlDesktop.first_config = 1;  // a configured box, unless a test says otherwise
        StartMedia();
        AddPages();
    }
    void TearDown() override {
        StopMedia();
        HI_MPI_VB_Exit();
        Desktop::TearDown();
    }
    // From standby; what it printed.
    std::string PowerOn() {
        gCtrlDesktop.power = 0;
        return Key(KEY_POWER);
    }
    void PowerOff() {
        if (gCtrlDesktop.power == 1) Key(KEY_POWER);
    }
    bool OutputOpened() {
        std::vector<std::string> c = chip.commands();
        return std::find(c.begin(), c.end(), "14") != c.end();
    }
};

TEST_F(DesktopTv, PowerOnShowsTheLastSourceAndItsCautionOrKeepsItForTheLanguagePage) {
    struct Case {
        int language_chosen;
        const char* last_source;
        bool signal;
        int focus, remembered;  // remembered: g_locak_null_source afterwards (55: left alone)
    } cases[] = {
        {1, "1", true, 0, 55},    {1, "0", false, 96, 55}, {1, "1", false, 97, 55},
        {0, "1", false, 104, 97}, {0, "0", true, 104, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language_chosen << " " << c.last_source << " " << c.signal);
        ResetMenu();
        AddPages();
        int source = c.last_source[0] - '0';
        root.write("/dvs/lastSource", c.last_source);
        kel_SetDefOSD_Language(c.language_chosen);
        g_locak_null_source = 55;
        chip.set_signal(3, true);
        chip.set_signal(4, true);
        chip.set_signal(source + 3, c.signal);
        chip.clear();
        Clear_Osd_Area(&gPosChn);
        PowerOn();
        EXPECT_EQ(gCtrlDesktop.power, 1);
        EXPECT_EQ(gCtrlDesktop.source, source);
        EXPECT_TRUE(OutputOpened());
        EXPECT_EQ(At(gPosChn.x, gPosChn.y),
                  PictureAt(source == 0 ? "/comm/sourceCV.jpg" : "/comm/sourceCAM.jpg"));
        EXPECT_EQ(gDispStatus[kDispChn], kDispRestart);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(g_locak_null_source, c.remembered);
        PowerOff();
        EXPECT_EQ(gCtrlDesktop.power, 0);
        EXPECT_EQ(root.read("/dvs/lastSource"), c.last_source);
    }
}

// While the first configuration is pending, a power-on that shows neither a caution nor the
// language page gives the keys to its page with its code 0, so the viewer sees the one key that
// acts; a configured box stays on the desktop. The power key reaches the desktop after the main
// menu's first item has given the desktop the focus.
TEST_F(DesktopTv, PowerOnShowsTheFirstConfigurationPageLeftInCharge) {
    struct Case {
        int first_config, language_chosen;
        bool signal;
        int focus;
    } cases[] = {{0, 1, true, 86}, {0, 0, true, 104}, {0, 1, false, 96}, {1, 1, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_config << " " << c.language_chosen << " " << c.signal);
        ResetMenu();
        AddPages();
        AddControl(86);
        gCtrlDesktop.first_config = c.first_config;
        root.write("/dvs/lastSource", "0");
        kel_SetDefOSD_Language(c.language_chosen);
        chip.set_signal(3, c.signal);
        unsigned long waiting = queue.Waiting();
        PowerOn();
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        // One message: the page's own, the language page's or the caution's.
        EXPECT_EQ(queue.Waiting() - waiting, c.focus == 0 ? 0u : 1u);
        PowerOff();
        chip.set_signal(3, true);
    }
}

TEST_F(DesktopTv, PowerOnWithoutAFreeChannelStillOpensTheOutput) {
    AVEnc_CB_Reg(0, AVENC_CB_LIVE, nullptr, 0);
    AVEnc_CB_Reg(1, AVENC_CB_LIVE, nullptr, 0);
    for (int chosen : {1, 0}) {
        SCOPED_TRACE(chosen);
        ResetMenu();
        AddPages();
        kel_SetDefOSD_Language(chosen);
        g_locak_null_source = 55;
        chip.clear();
        PowerOn();
        EXPECT_EQ(gCtrlDesktop.power, 1);
        EXPECT_EQ(gCtrlDesktop.source, -1);
        EXPECT_TRUE(OutputOpened());
        EXPECT_EQ(OsdFocus_Current(), chosen ? 89 : 104);
        EXPECT_EQ(g_locak_null_source, chosen ? 55 : 1);  // 1 stands for caution 89
        EXPECT_EQ(At(gPosChn.x, gPosChn.y), kClear);
    }
}

TEST_F(DesktopTv, PowerOffEndsMuteWindowScanAndTheImmediateRecording) {
    PowerOn();
    ASSERT_EQ(gCtrlDesktop.source, 0);
    Key(KEY_MUTE);
    Key(KEY_PIP);
    ASSERT_EQ(gCtrlDesktop.pip_open, 1);
    SetRecorder(4, 0, 0, 0);
    gTVCtrl.tc_scanning = 1;
    gsystimestopflag = 0;
    dispinfoflag = 1;  // the information panel does not hold POWER back
    Key(KEY_POWER);
    EXPECT_EQ(gCtrlDesktop.power, 0);
    EXPECT_EQ(gCtrlDesktop.mute, 0);
    EXPECT_EQ(At(gPosMute.x, gPosMute.y), kClear);
    EXPECT_EQ(gCtrlDesktop.pip_open, 0);
    EXPECT_EQ(gCtrlDesktop.pip_source, -1);
    EXPECT_EQ(gCtrlDesktop.source, -1);
    EXPECT_EQ(AVEnc_Schu_GetUsedChn(AVENC_CB_LOCAL), -1);
    EXPECT_EQ(g_record_info.state, 6);  // asked to stop
    EXPECT_EQ(gTVCtrl.tc_scanning, 0);
    EXPECT_EQ(gsystimestopflag, 1);
    EXPECT_EQ(isPIPOpen(nullptr), 0);
    EXPECT_EQ(Control_Desktop_IsPowerOn(), 0);

    // A scheduled recording goes on in standby.
    PowerOn();
    SetRecorder(4, 1, 0, 1);
    Key(KEY_POWER);
    EXPECT_EQ(g_record_info.state, 4);
}

TEST_F(DesktopTv, PipOpensMovesSwapsAndKeepsARecordedChannel) {
    PowerOn();
    int channel = 99;
    EXPECT_EQ(isPIPOpen(&channel), 0);
    EXPECT_EQ(channel, -1);
    Key(KEY_PIP_POSITION);  // closed: nothing moves
    Key(KEY_PIP_SWAP);
    EXPECT_FALSE(std::filesystem::exists(root.path("/dvs/pipPosition")));
    EXPECT_EQ(gCtrlDesktop.source, 0);

    Key(KEY_PIP);
    EXPECT_EQ(isPIPOpen(&channel), 1);
    EXPECT_EQ(channel, 1);
    Key(KEY_PIP_POSITION);
    EXPECT_EQ(root.read("/dvs/pipPosition"), "2");
    Key(KEY_PIP_SWAP);
    EXPECT_EQ(gCtrlDesktop.source, 1);
    EXPECT_EQ(gCtrlDesktop.pip_source, 0);

    // SOURCE does nothing while the window is open.
    Key(KEY_SOURCE);
    EXPECT_EQ(gCtrlDesktop.source, 1);

    // The window's channel is being recorded: caution 102, the window stays.
    SetRecorder(4, 0, 0, 0);
    Key(KEY_PIP);
    EXPECT_EQ(OsdFocus_Current(), kCautionPipRecorded);
    EXPECT_EQ(gCtrlDesktop.pip_open, 1);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(0, AVENC_CB_LOCAL), 1);

    // The recording is of the main picture's channel: the window closes.
    ResetMenu();
    AddPages();
    gCtrlDesktop.power = 1;
    SetRecorder(4, 0, 0, 1);
    Key(KEY_PIP);
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(gCtrlDesktop.pip_open, 0);
    EXPECT_EQ(AVEnc_Schu_CheckUsedChn(0, AVENC_CB_LOCAL), 0);
}

TEST_F(DesktopTv, SourceAndPipRefusedByTheOtherChannelsUseShowTheirCaution) {
    PowerOn();
    ASSERT_EQ(gCtrlDesktop.source, 0);
    struct Case {
        int code, slot, focus;
    } cases[] = {{KEY_SOURCE, AVENC_CB_LIVE, 98},
                 {KEY_SOURCE, AVENC_CB_LIVEPHONE, 98},
                 {KEY_SOURCE, AVENC_CB_SAVE, 99},
                 {KEY_PIP, AVENC_CB_LIVE, 100},
                 {KEY_PIP, AVENC_CB_SAVE, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " slot " << c.slot);
        ResetMenu();
        AddPages();
        gCtrlDesktop.power = 1;
        AVEnc_CB_Reg(1, c.slot, nullptr, 0);
        Key(c.code);
        AVEnc_CB_Remove(1, c.slot);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(gCtrlDesktop.source, 0);
        EXPECT_EQ(gCtrlDesktop.pip_open, 0);
    }

    // Free again: the source changes, with the caution for the new source when it has no signal.
    ResetMenu();
    AddPages();
    gCtrlDesktop.power = 1;
    chip.set_signal(4, false);
    Clear_Osd_Area(&gPosChn);
    Key(KEY_SOURCE);
    EXPECT_EQ(gCtrlDesktop.source, 1);
    EXPECT_EQ(OsdFocus_Current(), kCautionNoSignalCam);
    EXPECT_EQ(At(gPosChn.x, gPosChn.y), PictureAt("/comm/sourceCAM.jpg"));
    EXPECT_EQ(gDispStatus[kDispChn], kDispRestart);

    // Not during an immediate recording.
    ResetMenu();
    gCtrlDesktop.power = 1;
    SetRecorder(4, 0, 0, 1);
    Key(KEY_SOURCE);
    EXPECT_EQ(gCtrlDesktop.source, 1);
    PowerOff();
}

}  // namespace
