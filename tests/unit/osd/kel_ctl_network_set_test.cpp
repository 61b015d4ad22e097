// Network pages: the static-IP entry step as a table of key sequences, the mode list's way into a
// Wi-Fi list, and the OK button refusing a form it cannot save.
#include "osd/kel_ctl_network_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "menu_support.h"
#include "net/kel_wcp_setting.h"
#include "osd/kel_ctl_keyboard.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "system/kel_sys.h"

namespace {

// Each row: box, the address text (blanks written as _) with the group, column and selection
// before, the keys, and the text, group, column and selection after.
TEST(StaticIpEntry, KeysEditTheGroupsAsTheBoxShowsThem) {
    const struct {
        int box;
        const char* text;
        int group, column, selected;
        std::vector<int> keys;
        const char* after;
        int a_group, a_column, a_selected;
    } cases[] = {
        // 1 9 2 fill group 0 and select group 1, 1 6 8 fill it, the last 1 starts group 2.
        {53,
         "___.___.___.___",
         0,
         3,
         1,
         {KEY_1, KEY_9, KEY_2, KEY_1, KEY_6, KEY_8, KEY_1},
         "192.168.__1.___",
         2,
         3,
         0},
        // A group's value is held to its limit: 223 in group 0 of the IP box, 255 in the mask's.
        {53, "___.___.___.___", 0, 3, 1, {KEY_2, KEY_5, KEY_6}, "223.___.___.___", 1, 3, 1},
        {54, "___.___.___.___", 0, 3, 1, {KEY_2, KEY_5, KEY_6}, "255.___.___.___", 1, 3, 1},
        {55, "___.___.___.___", 2, 3, 1, {KEY_9, KEY_9, KEY_9}, "___.___.255.___", 3, 3, 1},
        {56, "___.___.___.___", 3, 3, 1, {KEY_9, KEY_9, KEY_9}, "___.___.___.255", 3, 3, 0},
        // A fourth digit in a full group that is not selected is refused.
        {53, "192.168.__1._10", 0, 3, 0, {KEY_5}, "192.168.__1._10", 0, 3, 0},
        // A selected group: a digit starts it afresh, BACKSPACE empties it.
        {53, "192.168.__1._10", 1, 3, 1, {KEY_7}, "192.__7.__1._10", 1, 3, 0},
        {53, "192.168.__1._10", 0, 3, 1, {KEY_BACKSPACE}, "___.168.__1._10", 0, 3, 0},
        // BACKSPACE at the start of group 2 takes the last digit of group 1.
        {53, "192.168.100._10", 2, 0, 0, {KEY_BACKSPACE}, "192._16.100._10", 1, 3, 0},
        {53, "192.168.__1._10", 0, 2, 0, {KEY_BACKSPACE}, "_12.168.__1._10", 0, 2, 0},
        {53, "192.168.__1._10", 0, 0, 0, {KEY_BACKSPACE}, "192.168.__1._10", 0, 0, 0},
        // A digit goes in at the cursor, the digits before it move left.
        {53, "_12.___.___.___", 0, 2, 0, {KEY_5}, "152.___.___.___", 1, 3, 1},
        // LEFT and RIGHT: the selection ends at the group's end, LEFT at the very start and RIGHT at
        // the very end change nothing, and a group's edge selects the neighbour.
        {53, "192.168.__1._10", 0, 3, 1, {KEY_RIGHT}, "192.168.__1._10", 0, 3, 0},
        {53, "192.168.__1._10", 0, 3, 1, {KEY_LEFT}, "192.168.__1._10", 0, 2, 0},
        {53, "192.168.__1._10", 0, 0, 0, {KEY_LEFT}, "192.168.__1._10", 0, 0, 0},
        {53, "192.168.__1._10", 3, 3, 0, {KEY_RIGHT}, "192.168.__1._10", 3, 3, 0},
        {53, "192.168.__1._10", 0, 3, 0, {KEY_RIGHT}, "192.168.__1._10", 1, 3, 1},
        {53, "192.168.__1._10", 2, 2, 0, {KEY_LEFT}, "192.168.__1._10", 1, 3, 1},
        {53, "192.168.__1._10", 2, 0, 0, {KEY_RIGHT}, "192.168.__1._10", 2, 2, 0},
        // The box's example: 1 0 RIGHT 7 7 RIGHT 0 RIGHT 7 7 over a stored address.
        {53,
         "_10._77.__0.__2",
         0,
         3,
         1,
         {KEY_1, KEY_0, KEY_RIGHT, KEY_7, KEY_7, KEY_RIGHT, KEY_0, KEY_RIGHT, KEY_7, KEY_7},
         "_10._77.__0._77",
         3,
         3,
         0},
        // Letters from a damaged file fill their group: no digit gets in.
        {53, "abc.___.___.___", 0, 3, 0, {KEY_1}, "abc.___.___.___", 0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " -> " + c.after);
        StaticIpEntry e{};
        snprintf(e.buffer, sizeof e.buffer, "%s.", c.text);
        std::replace(e.buffer, e.buffer + 16, '_', ' ');
        e.group = c.group;
        e.column = c.column;
        e.selected = c.selected;
        for (int key : c.keys) StaticIp_EntryStep(&e, c.box, key);
        std::string after(e.buffer, 15);
        std::replace(after.begin(), after.end(), ' ', '_');
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(e.buffer[15], '.');
        EXPECT_EQ(std::tuple(e.group, e.column, e.selected), std::tuple(c.a_group, c.a_column, c.a_selected));
    }
}

constexpr const char* kNetWay =
    "[netconfig]\nnetway = dhcp\n"
    "[wifi]\nwifi_type = dhcp\nessid = Home\nenctype = AES\nauth = WPAPSK\nnetworktype = Infra\nwifipwd = "
    "old\n"
    "[pppoe]\npppoe_user = who\npppoe_pw = secret\n"
    "[static_ip]\naddress = 10.0.0.2\nsubnetmask = 255.255.255.0\ngateway = 10.0.0.1\ndns1 = 10.0.0.1\n"
    "[dhcp]\nhostname = dvs\n";

class NetworkPages : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
        root.write("/dvs/net_way.ini", kNetWay);
        iniparser_freedict(NET_WAY_INI);
        ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
        CaptureOutput([] {
            KelOsdCreat_Main_Lev0();
            KelOsdCreat_Network_SetListBox();
            KelOsdCreat_Network_Set_DhcpLev3();
            KelOsdCreat_Network_Set_PppoeLev3();
            KelOsdCreat_Network_Set_StaticIPLev3();
            KelOsdCreat_Network_Set_WifiLev3();
            KelOsdCreat_Network_Set_WifiStaticipLev3();
            KelOsdCreat_Keyboard_ListBox();
            KelOsdCreat_OK_Buttion();
            Init_Disp_Network_List_Page();
        });
    }
    void TearDown() override {
        ResetMenu();
        iniparser_freedict(NET_WAY_INI);
        memset(wifies, 0, kWifiListSize);
    }
    static std::string Press(int id, int code) {
        OsdFocus_Set(id);
        const OsdControl& c = gOsdControl[id];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    static CtlListBox* List(int id) { return static_cast<CtlListBox*>(gOsdControl[id].data); }
    std::string File() const { return root.read("/dvs/net_way.ini"); }
    // A key as the file holds it after a fresh load.
    static std::string Get(const char* key) {
        iniparser_freedict(NET_WAY_INI);
        EXPECT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
        return iniparser_getstring(NET_WAY_INI, key, "(missing)");
    }

    MenuQueue queue;
};

// A Wi-Fi mode whose list found nothing keeps the keys on the mode list: nothing is chosen.
TEST_F(NetworkPages, RightOnAWifiModeWithoutNetworksDoesNothing) {
    CtlListBox* modes = List(kNetModeList);
    modes->current = 3;
    modes->selected = 0;
    Press(kNetModeList, KEY_RIGHT);
    EXPECT_EQ(OsdFocus_Current(), kNetModeList);
    EXPECT_EQ(std::tuple(modes->current, modes->selected), std::tuple(3, 0));

    modes->current = 1;
    Press(kNetModeList, KEY_RIGHT);
    EXPECT_EQ(OsdFocus_Current(), kNetPppoeAccountBox);
    EXPECT_EQ(modes->selected, 1);
}

// OK with a Wi-Fi mode but no network chosen, or with an address group left empty, shows the
// form-error notice and saves nothing; the button keeps the focus.
TEST_F(NetworkPages, OkRefusesAFormItCannotSave) {
    const std::string before = File();
    for (int mode : {3, 4, 2}) {
        SCOPED_TRACE(mode);
        List(kNetModeList)->selected = uint8_t(mode);
        if (mode == 2) memcpy(static_cast<CtlEdit*>(gOsdControl[55].data)->text, " 10.   .  0.  1", 15);
        std::string out = Press(kNetOkButton, KEY_OK);
        EXPECT_EQ(OsdFocus_Current(), kNetOkButton);
        EXPECT_EQ(out.find("System reboot!!"), std::string::npos) << out;
        EXPECT_EQ(File(), before);
    }
}

// The survey's networks fill the list with their signal and lock pictures and the configured one
// (wifi:essid "Home") chosen; a survey that found nothing shows the not-found page, a missing survey
// file an empty page; either way RIGHT on a Wi-Fi mode keeps the keys on the mode list.
TEST_F(NetworkPages, TheWifiPageShowsTheSurveyWithTheConfiguredNetworkChosen) {
    const std::string heading = "rausb0    get_site_survey:\nNo  Signal  SSID\n";
    root.write("/dvs/wifi/wifilist", heading + "1 -45 Cafe 00:1c:10:5a:00:01 NONE OPEN Infra\n" +
                                         "2 -85 Home 00:1c:10:5a:00:02 AES WPA-PSK Infra\n\n");
    CaptureOutput([] { Init_Disp_Network_Wifi_Page(); });
    CtlListBox* list = List(kNetWifiList);
    EXPECT_EQ(std::tuple(list->count, list->selected, list->current), std::tuple(2, 1, 0));
    const OsdArea second = list->wifi_items[1].area;
    EXPECT_EQ(Screen(0, second.x + 125 + 3, second.y + 6 + 3), PictureAt("/comm/network_wifi_signal_0.jpg"));
    EXPECT_EQ(Screen(0, second.x + 145 + 3, second.y + 6 + 3), PictureAt("/comm/network_wifi_pw.jpg"));
    EXPECT_EQ(list->wifi_items[0].lock_pic, nullptr);
    EXPECT_EQ(std::string(list->wifi_items[0].signal_pic), "/comm/network_wifi_signal_4.jpg");

    const struct {
        bool file;
        const char* page;
    } empty[] = {{true, "/diff/ctl_lev3_wifi_notfound.jpg"}, {false, "/comm/ctl_lev2_no_page.jpg"}};
    for (const auto& c : empty) {
        SCOPED_TRACE(c.page);
        if (c.file)
            root.write("/dvs/wifi/wifilist", heading + "\n");
        else
            std::remove(root.path("/dvs/wifi/wifilist").c_str());
        CaptureOutput([] { Init_Disp_Network_Wifi_Page(); });
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(Screen(0, gPosition2.x + 3, gPosition2.y + 3), PictureAt(c.page));
        List(kNetModeList)->current = 3;
        Press(kNetModeList, KEY_RIGHT);
        EXPECT_EQ(OsdFocus_Current(), kNetModeList);
    }
}

// A long network name is drawn shortened but saved whole, with the typed password; an open network
// keeps the stored password.
TEST_F(NetworkPages, TheChosenNetworkIsSavedWholeWithItsPassword) {
    const char* names[] = {"A network with a long name", "Open"};
    const char* types[] = {"AES", "NONE"};
    wifies[0] = 2;
    for (int k = 0; k < 2; k++) {
        uint8_t* e = wifies + 1 + k * kWifiEntrySize;
        strcpy(reinterpret_cast<char*>(e + WIFI_NAME), names[k]);
        strcpy(reinterpret_cast<char*>(e + WIFI_ENCRYPTION), types[k]);
        strcpy(reinterpret_cast<char*>(e + WIFI_AUTH), "WPAPSK");
        strcpy(reinterpret_cast<char*>(e + WIFI_TYPE), "Infra");
    }
    CtlListBox* list = List(kNetWifiList);
    list->count = 2;
    list->selected = 0;
    Network_Wifi_SetChosenPassword("typed");
    Osd_Para_Save(kNetWifiList);
    EXPECT_EQ(Get("wifi:essid"), names[0]);
    EXPECT_EQ(Get("wifi:wifipwd"), "typed");

    list->selected = 1;
    Osd_Para_Save(kNetWifiList);
    EXPECT_EQ(Get("wifi:essid"), "Open");
    EXPECT_EQ(Get("wifi:enctype"), "NONE");
    EXPECT_EQ(Get("wifi:wifipwd"), "typed");
}

}  // namespace
