// Main menu pages: the clock page's OK moves the board clock by the change of zone without the
// menu's time-out counting it, the language lists with a stored language beyond their two entries,
// and where the default-language page's OK sends the keys.
#include "osd/kel_ctl_main_menu.h"

#include <string>

#include "board/board.h"
#include "menu_support.h"
#include "net/kel_dev_search.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "system/kel_sys.h"

namespace {

constexpr uint16_t kClear = kOsdKeyColour;

class MainMenuPages : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
    }
    void TearDown() override {
        ResetMenu();
        iniparser_freedict(CONFIG_CHN_INI);
        iniparser_freedict(NET_WAY_INI);
        gOsdLanguage = 0;
        g_locak_null_source = 0;
        gCtrlDesktop.first_config = 0;
        board_set_time(time(nullptr));
    }
    // Writes the two settings files and creates the pages from them, as a start-up does.
    void Start(const std::string& language, const std::string& zone_lines) {
        root.write("/dvs/config_chn.ini", "[language]\nosd_language = " + language + "\ndef_language = 0\n");
        root.write("/dvs/net_way.ini", "[time]\n" + zone_lines);
        iniparser_freedict(CONFIG_CHN_INI);
        iniparser_freedict(NET_WAY_INI);
        ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
        ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
        CaptureOutput([] {
            KelOsdCreat_Desktop_Ctl();
            KelOsdCreat_Main_Lev0();
            KelOsdCreat_Setup_Lev1();
            KelOsdCreat_Setup_Lan_ListBox();
            KelOsdCreat_Setup_ClkSetTimeZoneSWBox();
            KelOsdCreat_Default_Lan_ListBox();
            KelOsdCreat_OK_Buttion();
        });
        gCtrlDesktop.power = 1;
    }
    static std::string Press(int id, int code) {
        const OsdControl& c = gOsdControl[id];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    static std::string Get(int file, const char* key) { return iniparser_getstring(file, key, "(missing)"); }
    static CtlListBox* List(int id) { return static_cast<CtlListBox*>(gOsdControl[id].data); }
    uint16_t At(int x, int y) const { return Screen(0, x + 3, y + 3); }

    MenuQueue queue;
};

// Stored "GMT+00:00"; the chosen zone 27 ("GMT-08:00") puts the clock 8 hours later. The clear
// timer's own clock does not move, so an open menu stays open. Without a stored zone there is
// nothing to move from: the clock stays, and the zone's id is stored.
TEST_F(MainMenuPages, ClockOkMovesTheClockByTheZoneChangeWhichTheMenuTimeOutDoesNotCount) {
    const struct {
        const char* stored;
        long hours;
    } cases[] = {{"time_zone = GMT+00:00\ntimezone_id = 14\n", 8}, {"timezone_id = 14\n", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ResetMenu();
        Start("0", c.stored);
        ASSERT_EQ(board_set_time(1'000'000'000), 0);
        ClearOsdTimer timer;
        OsdFocus_Set(37);
        gDispStatus[kDispMenu] = kDispRestart;
        Clear_Osd_Timer_Pass(&timer, Clear_Osd_Timer_Clock(), false);
        static_cast<CtlSwitchBox*>(gOsdControl[31].data)->current = 27;
        time_t before = board_time();
        Press(37, KEY_OK);
        EXPECT_GE(board_time() - before, c.hours * 3600);
        EXPECT_LT(board_time() - before, c.hours * 3600 + 60);
        EXPECT_EQ(Get(NET_WAY_INI, "time:timezone_id"), "27");
        EXPECT_EQ(OsdFocus_Current(), kClockItem);
        Clear_Osd_Timer_Pass(&timer, Clear_Osd_Timer_Clock(), false);
        EXPECT_EQ(OsdFocus_Current(), kClockItem) << "the menu closed";
        EXPECT_NE(gDispStatus[kDispMenu], kDispIdle);
    }
}

// The switch's stored index beyond the table shows the last zone; UP after it the first.
TEST_F(MainMenuPages, ZoneSwitchWrapsAndAStoredIndexOutsideTheTableShowsTheLast) {
    for (const char* stored : {"40", "-1"}) {
        SCOPED_TRACE(stored);
        ResetMenu();
        Start("0", std::string("time_zone = GMT+00:00\ntimezone_id = ") + stored + "\n");
        auto* sw = static_cast<CtlSwitchBox*>(gOsdControl[31].data);
        EXPECT_EQ(sw->current, 33);
        Press(31, KEY_UP);
        EXPECT_EQ(sw->current, 0);
        Press(31, KEY_DOWN);
        EXPECT_EQ(sw->current, 33);
    }
}

// A stored language of 2 (the third picture folder) keeps its folder and marks no entry; UP moves
// the highlight to an entry, and OK then chooses it.
TEST_F(MainMenuPages, AStoredLanguageBeyondTheListMarksNothingAndKeepsItsFolder) {
    Start("2", "");
    EXPECT_EQ(gOsdLanguage, 2);
    CaptureOutput([] { Init_Disp_Lan_Page(); });
    CtlListBox* list = List(30);
    EXPECT_EQ(list->current, 2);
    for (int y : {93, 124}) EXPECT_NE(At(474 - 20, y), PictureAt("/comm/ctl_listitem_select.jpg", "cs"));
    Press(30, KEY_UP);
    EXPECT_EQ(list->current, 0);
    Press(30, KEY_DOWN);
    Press(30, KEY_OK);
    EXPECT_EQ(list->selected, 1);
    EXPECT_EQ(gOsdLanguage, 1);
    EXPECT_EQ(Get(CONFIG_CHN_INI, "language:osd_language"), "1");
    EXPECT_EQ(At(gPosMain.x, gPosMain.y), PictureAt("/diff/ctl_setup_lan_effect.jpg", "ct"));
}

// The default-language page's OK stores the choice and the flag, then opens the caution the
// desktop held back; without one, the first-configuration page while that is pending.
TEST_F(MainMenuPages, DefaultLanguageOkOpensTheHeldBackCautionOrTheFirstConfiguration) {
    const struct {
        int held, first_config, focus;
    } cases[] = {{1, 1, 89}, {96, 1, 96}, {97, 0, 97}, {0, 1, 0}, {0, 0, 86}, {55, 0, 86}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " " << c.first_config);
        ResetMenu();
        Start("0", "");
        gCtrlDesktop.first_config = c.first_config;
        kel_SetDefLanLocalNullSource(c.held);
        Press(104, KEY_MENU);
        EXPECT_EQ(kel_GetDefOSD_Language(), 0);
        Press(104, KEY_DOWN);
        Press(104, KEY_OK);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(kel_GetDefOSD_Language(), 1);
        EXPECT_EQ(Get(CONFIG_CHN_INI, "language:def_language"), "1");
        EXPECT_EQ(Get(CONFIG_CHN_INI, "language:osd_language"), "1");
        EXPECT_EQ(List(30)->selected, 1);
        EXPECT_EQ(At(gDefLanPosition.x, gDefLanPosition.y), kClear);
    }
}

// The system-information page shows the network way in capitals, which gSystemInfo keeps.
TEST_F(MainMenuPages, SystemInformationShowsTheNetworkWayInCapitals) {
    Start("0", "");
    snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "wifi dhcp");
    CaptureOutput([] { Disp_Setup_SysInfo(); });
    EXPECT_STREQ(gSystemInfo.netway, "WIFI DHCP");
    EXPECT_EQ(At(gPosition2.x, gPosition2.y), PictureAt("/diff/ctl_setup_sysinfo_ini.jpg"));
}

// The widest lines the box can show: a MAC address of wide digits takes 173 px, more than the page
// (x 445 to 618) holds. Nothing is written beside or below the page, and a usual MAC address whole.
TEST_F(MainMenuPages, SystemInformationStaysWithinItsPage) {
    Start("0", "");
    auto ink_in = [this](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (Screen(0, x, y) != kClear) return true;
        return false;
    };
    snprintf(gSystemInfo.ip, sizeof gSystemInfo.ip, "255.255.255.255");
    snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "WIFI STATICIP");
    for (const char* mac : {"DC:DD:DD:DD:DD:DD", "76:32:81:72:E4:02"}) {
        SCOPED_TRACE(mac);
        snprintf(gSystemInfo.mac, sizeof gSystemInfo.mac, "%s", mac);
        DrawBox(0, 0, kOsdWidth, kOsdHeight, kOsdLineBytes, gDvsOsd.fb[0].screen, kClear);
        CaptureOutput([] { Disp_Setup_SysInfo(); });
        const int right = gPosition2.x + gPosition2.width, bottom = gPosition2.y + gPosition2.height;
        EXPECT_FALSE(ink_in(right, kOsdWidth, 0, kOsdHeight));
        EXPECT_FALSE(ink_in(0, kOsdWidth, bottom, kOsdHeight));
    }
    // The usual address's last digit, 150 px on from the first (its line is the third, 48 px apart).
    bool last_digit = false;
    for (int y = 223; y < 242; y++)
        for (int x = 592; x < 602; x++) last_digit = last_digit || Screen(0, x, y) == 0;
    EXPECT_TRUE(last_digit);
}

}  // namespace
