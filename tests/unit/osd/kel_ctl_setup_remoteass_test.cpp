// Remote-assistance pages: where each key sends the focus, by the choice and the unknown-account
// tick, and the page drawn for the stored choice and the tick.
#include "osd/kel_ctl_setup_remoteass.h"

#include <string>

#include "menu_support.h"
#include "osd/kel_ctl_keyboard.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "system/kel_sys.h"

namespace {

class RemoteAssPages : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
        CaptureOutput([] {
            KelOsdCreat_Setup_RemoteAss_Lev2();
            KelOsdCreat_Setup_RemoteAss_EnableLev3();
            KelOsdCreat_Setup_RemoteAss_UnknowCheckBox();
            KelOsdCreat_Keyboard_ListBox();
            KelOsdCreat_OK_Buttion();
        });
    }
    void TearDown() override {
        ResetMenu();
        iniparser_freedict(NET_WAY_INI);
    }
    static std::string Press(int id, int code) {
        OsdFocus_Set(id);
        const OsdControl& c = gOsdControl[id];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    static CtlRadioBox* Radio() { return static_cast<CtlRadioBox*>(gOsdControl[kRemoteAssRadio].data); }
    static CtlCheckBox* Unknown() {
        return static_cast<CtlCheckBox*>(gOsdControl[kRemoteAssUnknownBox].data);
    }
    uint16_t At(int x, int y) const { return Screen(0, x + 3, y + 3); }

    MenuQueue queue;
};

// Each row: the chosen item, the radio's highlight, the tick, the control and key, then the
// control that has the focus and the radio's highlight.
TEST_F(RemoteAssPages, KeysMoveTheFocusByTheChoiceAndTheTick) {
    const struct {
        int selected, current, ticked, id, key, focus, a_current;
    } cases[] = {
        {1, 1, 0, 40, KEY_DOWN, 46, 1},  // the no-assistance page has only its OK button
        {0, 0, 0, 40, KEY_DOWN, 41, 0},  {0, 0, 0, 40, KEY_RIGHT, 40, 1}, {0, 1, 0, 40, KEY_RIGHT, 41, 1},
        {1, 1, 0, 40, KEY_RIGHT, 46, 1}, {0, 1, 0, 40, KEY_LEFT, 40, 0},  {0, 0, 0, 40, KEY_LEFT, 29, 0},
        {0, 0, 0, 40, KEY_UP, 40, 0},    {0, 1, 0, 41, KEY_LEFT, 40, 0},  {0, 1, 0, 41, KEY_UP, 40, 1},
        {0, 0, 1, 42, KEY_DOWN, 45, 0},  // the router boxes are covered and skipped
        {0, 0, 0, 42, KEY_DOWN, 43, 0},  {0, 0, 1, 45, KEY_UP, 42, 0},    {0, 0, 0, 45, KEY_LEFT, 44, 0},
        {0, 0, 0, 44, KEY_RIGHT, 45, 0}, {0, 0, 0, 45, KEY_DOWN, 46, 0},  {0, 1, 0, 43, KEY_MENU, 40, 0},
        {0, 0, 0, 46, KEY_UP, 45, 0},    {1, 1, 0, 46, KEY_UP, 40, 1},    {0, 0, 0, 46, KEY_RIGHT, 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " key " << c.key << " row " << (&c - cases));
        Radio()->selected = uint8_t(c.selected);
        Radio()->current = uint8_t(c.current);
        Unknown()->items[0].ticked = uint8_t(c.ticked);
        Press(c.id, c.key);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(Radio()->current, c.a_current);
    }
}

// A stored "Yes" opens the no-assistance page; OK on the check box ticks it and covers the router
// boxes; OK on a box opens the keyboard with the box's text.
TEST_F(RemoteAssPages, PagesFollowTheStoredChoiceAndTheTick) {
    root.write("/dvs/net_way.ini",
               "[proxy_cms]\nishelped = Yes\nproxy_sn = 77\nusrphone = 5\n"
               "route_usrname = admin\nroute_usrpassword = pw\nunknowaccpsw = 0\n");
    iniparser_freedict(NET_WAY_INI);
    ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
    CaptureOutput([] { Init_Disp_SetupRemoteAss_Page(); });
    EXPECT_EQ(At(gPosition2.x, gPosition2.y), PictureAt("/diff/ctl_setup_remoteass_dis_ini.jpg"));
    EXPECT_EQ(Radio()->selected, 1);

    Radio()->selected = 0;
    Press(kRemoteAssUnknownBox, KEY_OK);
    EXPECT_EQ(Unknown()->items[0].ticked, 1);
    EXPECT_EQ(At(gPosition2.x, gPosition2.y), PictureAt("/diff/ctl_setup_remoteass_en_ini.jpg"));
    EXPECT_EQ(At(460, 246), PictureAt("/comm/ctl_setup_remoteass_unknownaccpwd_icon.jpg"));
    EXPECT_EQ(At(460, 324), PictureAt("/comm/ctl_week_checkbox_focus_select.jpg"));

    Press(kRemoteAssNumberBox, KEY_OK);
    EXPECT_EQ(OsdFocus_Current(), kKeyboardCtl);
    EXPECT_EQ(OsdFocus_Previous(), kRemoteAssNumberBox);
    EXPECT_STREQ(gCtlKeyboardListBox.line, "77");
}

}  // namespace
