// On-screen keyboard: the arrow keys over wide keys and the empty cell, editing at the cursor with
// the caller's limit and capitals, what reaches the caller at the end, and the masked password.
#include "osd/kel_ctl_keyboard.h"

#include <cstring>
#include <string>
#include <vector>

#include "menu_support.h"
#include "net/kel_wcp_setting.h"
#include "osd/kel_ctl_network_set.h"
#include "osd/kel_ctl_setup_remoteass.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"

namespace {

class Keyboard : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
        g_caps_flag = 0;
        CaptureOutput([] {
            KelOsdCreat_Keyboard_ListBox();
            KelOsdCreat_Network_Set_DhcpLev3();
            KelOsdCreat_Network_Set_PppoeLev3();
            KelOsdCreat_Network_Set_WifiLev3();
            KelOsdCreat_Setup_RemoteAss_Lev2();
            KelOsdCreat_Setup_RemoteAss_EnableLev3();
            KelOsdCreat_Setup_RemoteAss_UnknowCheckBox();
            KelOsdCreat_OK_Buttion();
        });
    }
    void TearDown() override {
        ResetMenu();
        g_caps_flag = 0;
        memset(wifies, 0, kWifiListSize);
    }
    static CtlEdit* Box(int id) { return static_cast<CtlEdit*>(gOsdControl[id].data); }
    static void Open(int caller, const char* text) {
        OsdFocus_Set(caller);
        CaptureOutput([&] { Keyboard_Open(caller, text); });
    }
    static std::string Press(int code) {
        const OsdControl& c = gOsdControl[kKeyboardCtl];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    // Puts the focus on the key that types `letter` (or acts as it) and presses OK.
    static std::string Choose(char letter) {
        for (int cell = 0; cell < kKeyboardRows * kKeyboardCols; cell++) {
            if (gCtlKeyboardListBox.table[cell]->letter != letter) continue;
            g_virtual_keyboard_x = uint8_t(cell % kKeyboardCols);
            g_virtual_keyboard_y = uint8_t(cell / kKeyboardCols);
            return Press(KEY_OK);
        }
        ADD_FAILURE() << "no key " << letter;
        return "";
    }
    static void Type(const std::string& text) {
        for (char c : text) Choose(c);
    }
    static std::string Line() { return gCtlKeyboardListBox.line; }
    // The pixels of the keyboard's edit line on the screen.
    std::vector<uint16_t> EditLinePixels() const {
        std::vector<uint16_t> pixels;
        for (int y = gPosPlayBackList.y + 10; y < gPosPlayBackList.y + 36; y++)
            for (int x = gPosPlayBackList.x + 8; x < gPosPlayBackList.x + 260; x++)
                pixels.push_back(Screen(0, x, y));
        return pixels;
    }

    MenuQueue queue;
};

// Each row: the arrow keys pressed from the caps key, and the cell the focus ends on.
TEST_F(Keyboard, ArrowsSkipTheOtherCellsOfAWideKeyAndTheEmptyCell) {
    const struct {
        std::vector<int> keys;
        int x, y;
    } cases[] = {
        {{KEY_RIGHT}, 2, 0},                                              // caps to backspace
        {{KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, 8, 0},             // cursor right
        {{KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, 0, 0},  // wraps to caps
        {{KEY_LEFT}, 8, 0},
        {{KEY_UP}, 1, 5},                                                      // empty cell: on to space
        {{KEY_DOWN, KEY_UP}, 0, 0},                                            // '1' up to caps
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, 1, 5},            // 'z' down to space
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_LEFT, KEY_DOWN}, 9, 4},            // '@' down to '-'
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_LEFT, KEY_DOWN, KEY_DOWN}, 8, 5},  // '-' down to cancel
        {{KEY_UP, KEY_RIGHT}, 6, 5},                                           // space to OK
        {{KEY_UP, KEY_LEFT}, 8, 5},                                            // space over the empty cell
        {{KEY_UP, KEY_RIGHT, KEY_UP}, 6, 4},                                   // OK up to 'm'
        {{KEY_RIGHT, KEY_DOWN}, 2, 1},                                         // backspace down to '3'
    };
    for (const auto& c : cases) {
        Open(kNetHostNameBox, "");
        for (int key : c.keys) Press(key);
        EXPECT_EQ(std::pair(int(g_virtual_keyboard_x), int(g_virtual_keyboard_y)), std::pair(c.x, c.y))
            << testing::PrintToString(c.keys);
    }
}

// Each row: the caller, its text, the choices (a letter, or 'C' caps, 'B' backspace, 'E' clear,
// 'L' and 'R' cursor) and remote keys (as negative numbers), the line and edit position after.
TEST_F(Keyboard, EditingWorksAtTheCursorWithinTheCallersLimit) {
    const struct {
        int caller;
        const char* text;
        std::vector<int> steps;
        const char* line;
        int position;
    } cases[] = {
        {kNetHostNameBox, "abc", {'L', 'L', 'x'}, "axbc", 2},
        {kNetHostNameBox, "abc", {'L', 'B'}, "ac", 1},
        {kNetHostNameBox, "abc", {'L', 'L', 'L', 'L', 'B', 'R'}, "abc", 1},
        {kNetHostNameBox, "abc", {'R', 'E', 'z'}, "z", 1},
        {kNetHostNameBox, "", {'C', 'q', '1', '@', 'C', 'q'}, "Q1@q", 4},
        {kNetHostNameBox, "", {-KEY_0, 'd', -KEY_0, 'v', -KEY_BACKSPACE, -KEY_5, 's'}, "Ds", 2},
        {kNetPppoePasswordBox, "123456789012345", {'x'}, "123456789012345", 15},
        {kRemoteAssPhoneBox, "12345678901234", {'5', '6'}, "123456789012345", 15},
        {kNetHostNameBox, "1234567890123456789012345678", {'9', '0'}, "12345678901234567890123456789", 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_caps_flag = 0;
        Open(c.caller, c.text);
        for (int step : c.steps) step < 0 ? void(Press(-step)) : void(Choose(char(step)));
        EXPECT_EQ(Line(), c.line);
        EXPECT_EQ(g_light_flag_location, c.position);
        EXPECT_EQ(gCtlKeyboardListBox.length, strlen(c.line));
        EXPECT_EQ(OsdFocus_Current(), kKeyboardCtl);
        Press(KEY_MENU);
    }
}

// OK gives the line to the box that opened the keyboard only when one of its first 20 characters
// is not a blank; cancel and MENU give nothing. Each time the caller's page comes back and the
// caller has the focus, and the line is emptied.
TEST_F(Keyboard, TheLineReachesTheCallerOnlyWhenAccepted) {
    const struct {
        std::string typed;
        char end;  // 'O' OK, 'A' cancel, 'M' the MENU key
        std::string text;
    } cases[] = {
        {"dvs-box_1", 'O', "dvs-box_1"},
        {"   ", 'O', "old"},
        {"", 'O', "old"},
        {std::string(20, ' ') + "a", 'O', "old"},
        {std::string(19, ' ') + "a", 'O', std::string(19, ' ') + "a"},
        {"new", 'A', "old"},
        {"new", 'M', "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + c.end);
        snprintf(Box(kNetHostNameBox)->text, kCtlTextSize, "old");
        Open(kNetHostNameBox, "");
        Type(c.typed);
        if (c.end == 'M')
            Press(KEY_MENU);
        else
            Choose(c.end);
        EXPECT_EQ(std::string(Box(kNetHostNameBox)->text), c.text);
        EXPECT_EQ(OsdFocus_Current(), kNetHostNameBox);
        EXPECT_EQ(Line(), "");
        EXPECT_EQ(Screen(0, gPosMain.x + 3, gPosMain.y + 3),
                  PictureAt("/diff/ctl_net_dhcp_from_keyboard_page.jpg"));
    }
}

// The keyboard answers the control that opened it even when another thread moved the focus while
// it was open (a recorder's question, a scheduled recording); a keyboard nobody opened gives the
// keys back to the desktop.
TEST_F(Keyboard, TheResultGoesToTheControlThatOpenedIt) {
    Open(kRemoteAssNumberBox, "12");
    SendSoftMsg(90, kOsdFocusCode);
    SendSoftMsg(kKeyboardCtl, kOsdFocusCode);
    EXPECT_EQ(OsdFocus_Previous(), 90);
    Choose('3');
    Choose('O');
    EXPECT_STREQ(Box(kRemoteAssNumberBox)->text, "123");
    EXPECT_EQ(OsdFocus_Current(), kRemoteAssNumberBox);

    OsdFocus_Set(kKeyboardCtl);
    Choose('O');
    EXPECT_EQ(OsdFocus_Current(), 0);
}

// A Wi-Fi password goes into the chosen network's entry, and the network OK button is handed KEY_OK.
TEST_F(Keyboard, AnAcceptedWifiPasswordGoesToTheChosenNetworkAndOnToTheOkButton) {
    auto* list = static_cast<CtlListBox*>(gOsdControl[kNetWifiList].data);
    wifies[0] = 2;
    list->count = 2;
    list->selected = 1;
    Open(kNetWifiList, nullptr);
    Type("pass word");
    Choose('O');
    EXPECT_STREQ(reinterpret_cast<const char*>(wifies + 1 + kWifiEntrySize + WIFI_PASSWORD), "pass word");
    EXPECT_EQ(wifies[1 + WIFI_PASSWORD], 0);
    EXPECT_EQ(OsdFocus_Current(), kNetOkButton);
    OsdMsg msg{};
    int type = 0;
    ASSERT_EQ(msgque_recv(&msg, &type), 0);
    EXPECT_EQ(msg.code, KEY_OK);
}

// The password callers show one '*' per character: two lines of equal length look alike there,
// and differ for the account box. The caps mark stays from one opening to the next.
TEST_F(Keyboard, PasswordsShowAsAsterisksAndCapitalsStayOn) {
    for (const auto& [caller, alike] :
         {std::pair(kNetPppoePasswordBox, true), std::pair(kNetPppoeAccountBox, false)}) {
        Open(caller, "abcd");
        const auto first = EditLinePixels();
        Press(KEY_MENU);
        Open(caller, "wxyz");
        EXPECT_EQ(EditLinePixels() == first, alike) << caller;
        Press(KEY_MENU);
    }
    Open(kNetHostNameBox, "");
    Press(KEY_0);
    Press(KEY_MENU);
    Open(kNetHostNameBox, "");
    const int x = gPosPlayBackList.x + 4 + 3, y = gPosPlayBackList.y + 47 + 3;
    EXPECT_EQ(Screen(0, x, y), PictureAt("/comm/kb/kb_caps_focus_select.jpg"));
    Press(KEY_DOWN);
    EXPECT_EQ(Screen(0, x, y), PictureAt("/comm/kb/kb_caps_normal_select.jpg"));
    EXPECT_EQ(Screen(0, x, y + 38), PictureAt("/comm/kb/kb_num_1_focus.jpg"));
}

}  // namespace
