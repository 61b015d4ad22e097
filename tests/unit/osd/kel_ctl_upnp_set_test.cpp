// UPnP pages: the port boxes' entry and wrap-around, the stored values as the pages show them,
// the mode list with a PPPoE line, equal ports refused with nothing saved, and where the OK
// button's arrows lead.
#include "osd/kel_ctl_upnp_set.h"

#include <regex>

#include "menu_support.h"
#include "net/kel_dev_search.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "system/kel_iniparser.h"

namespace {

// Key codes go straight to the control procedures of the UPnP pages, and the tests read back the
// boxes, the mode list, the focus and the settings file. Load comes first in each test, because it
// rewrites and loads the settings and creates the controls whose data Box and List return. The two
// port pages have three boxes each, and the list's selected mode decides which three the OK button
// compares. The loaded settings are global, so they are freed before another load and at the end
// of a test.
class UpnpPage : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        gCtrlDesktop.power = 1;
        // Any line but PPPoE offers all three modes. The name is global, so it is set again for
        // each test.
        snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "eth0");
    }
    void TearDown() override {
        iniparser_freedict(NET_WAY_INI);
        ResetMenu();
    }
    // The shipped net_way.ini with `key` (of [netconfig]) set to each value, loaded; the pages made.
    void Load(const std::map<std::string, std::string>& values = {}) {
        std::string file = root.read("/dvs/net_way.ini");
        // The pattern starts at a line end, so "upnp" cannot match in the middle of another key,
        // and the replacement puts that line end back. A key the file lacks is not added.
        for (const auto& [key, value] : values)
            file = std::regex_replace(file, std::regex("\n" + key + " *=[^\n]*"), "\n" + key + " = " + value);
        root.write("/dvs/net_way.ini", file);
        CaptureOutput([] {
            ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
            KelOsdCreat_Upnp_Set_ListBox();
            KelOsdCreat_Upnp_Set_CustomLev3();
            KelOsdCreat_Upnp_Set_DisableLev3();
            KelOsdCreat_OK_Buttion();
        });
    }
    static std::string Press(int id, int code) {
        const OsdControl& c = gOsdControl[id];
        return CaptureOutput([&] { c.proc(id, code, c.data, nullptr); });
    }
    // Control data is untyped, so the id must be that of an edit box whose control Load has
    // created.
    static CtlEdit* Box(int id) { return static_cast<CtlEdit*>(gOsdControl[id].data); }
    static CtlListBox* List() { return static_cast<CtlListBox*>(gOsdControl[kUpnpModeList].data); }

    MenuQueue queue;
};

TEST_F(UpnpPage, PortBoxesTakeDigitsAndWrapWithinOneTo65535) {
    Load();
    // Five nines make 99999, held at 65535, and a lone 0 becomes 1. Yet 0, 0, 8, 0 gives 80, so
    // the digits typed so far count on their own and not from the raised 1. In the row with an
    // arrow, 5 goes up to 6 and the 4 then starts afresh.
    const struct {
        int start;
        std::vector<int> keys;
        int value;
    } cases[] = {
        {65535, {KEY_UP}, 1},
        {1, {KEY_DOWN}, 65535},
        {500, {KEY_9, KEY_9, KEY_9, KEY_9, KEY_9}, 65535},
        {500, {KEY_0}, 1},
        {500, {KEY_0, KEY_0, KEY_8, KEY_0}, 80},
        {500, {KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6}, 6},  // the sixth digit starts a new number
        {500, {KEY_5, KEY_UP, KEY_4}, 4},                      // an arrow ends the typing
        {554, {KEY_UP, KEY_DOWN, KEY_DOWN}, 553},
    };
    for (int id : {106, 107, 59, 60, 61, 62}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << id << " from " << c.start);
            Box(id)->value = c.start;
            // The message a control gets with the focus comes first, so a case does not go on with
            // the digits typed in the one before.
            Press(id, kOsdFocusCode);
            for (int key : c.keys) Press(id, key);
            EXPECT_EQ(Box(id)->value, c.value);
        }
    }
}

TEST_F(UpnpPage, StoredValuesOutsideTheirRangesAreShownWithinThem) {
    // A mode of 7 or -1 falls back to 0. Ports are pulled to the nearer end: 0 and -5 to 1, 70000
    // and 65536 to 65535; text without a number also shows as 1.
    const struct {
        std::map<std::string, std::string> stored;
        int mode, rtsp, control, av;
    } cases[] = {
        {{{"upnp", "1"}, {"rtsp_port", "554"}, {"wcp_port", "5002"}, {"avdt_port", "5001"}},
         1,
         554,
         5002,
         5001},
        {{{"upnp", "7"}, {"rtsp_port", "0"}, {"wcp_port", "70000"}, {"avdt_port", "0"}}, 0, 1, 65535, 1},
        {{{"upnp", "-1"}, {"rtsp_port", "x"}, {"wcp_port", "-5"}, {"avdt_port", "65536"}}, 0, 1, 1, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.at("upnp"));
        Load(c.stored);
        CaptureOutput([] { Init_Disp_Upnp_List_Page(); });
        EXPECT_EQ(List()->selected, c.mode);
        EXPECT_EQ(List()->current, c.mode);
        // Both pages are filled from the same stored ports, whichever mode is selected.
        for (const auto& ids : {std::array{106, 107, 59}, std::array{60, 61, 62}}) {
            EXPECT_EQ(Box(ids[0])->value, c.rtsp);
            EXPECT_EQ(Box(ids[1])->value, c.control);
            EXPECT_EQ(Box(ids[2])->value, c.av);
        }
        // Freed here because the next round loads the file again with other values.
        iniparser_freedict(NET_WAY_INI);
    }
}

TEST_F(UpnpPage, APppoeLineOffersOnlyTheTwoUpnpModes) {
    Load();
    // "ppp0" is there to show that only the exact text "PPPoE" shortens the list.
    for (const char* way : {"eth0", "PPPoE", "ppp0"}) {
        SCOPED_TRACE(way);
        snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "%s", way);
        const bool pppoe = std::string(way) == "PPPoE";
        List()->current = 0;
        std::vector<int> down, up;
        for (int i = 0; i < 4; i++) {
            Press(58, KEY_DOWN);
            down.push_back(List()->current);
        }
        // Starts where the DOWN run ended: at 1 with three modes, giving 0, 2, 1, 0, and at 0 with
        // two.
        for (int i = 0; i < 4; i++) {
            Press(58, KEY_UP);
            up.push_back(List()->current);
        }
        EXPECT_EQ(down, pppoe ? std::vector<int>({1, 0, 1, 0}) : std::vector<int>({1, 2, 0, 1}));
        EXPECT_EQ(up, pppoe ? std::vector<int>({1, 0, 1, 0}) : std::vector<int>({0, 2, 1, 0}));
    }
}

TEST_F(UpnpPage, EqualPortsAreRefusedWithTheTwoLinesAndNothingSaved) {
    Load();
    const std::string before = root.read("/dvs/net_way.ini");
    // Each row makes a different pair equal: first and third, second and third, first and second.
    // Together they cover both pages.
    const struct {
        uint8_t mode;
        std::array<int, 3> ids, values;
    } cases[] = {
        {1, {106, 107, 59}, {554, 564, 554}},
        {1, {106, 107, 59}, {554, 564, 564}},
        {2, {60, 61, 62}, {600, 600, 601}},
    };
    for (const auto& c : cases) {
        List()->selected = c.mode;
        for (int i = 0; i < 3; i++) Box(c.ids[i])->value = c.values[i];
        // The focus starts on the button, so finding it there afterwards shows that the refusal
        // did not leave the page.
        OsdFocus_Set(63);
        EXPECT_EQ(Press(63, KEY_OK),
                  "[error]you has same port, please change it \nmay be you have some same port num !!\n");
        EXPECT_EQ(OsdFocus_Current(), 63);
        EXPECT_EQ(queue.Waiting(), 0u);
    }
    EXPECT_EQ(root.read("/dvs/net_way.ini"), before);
    // Three different ports are the counterpart: no clash.
    EXPECT_FALSE(Upnp_Ports_Clash(554, 564, 574));
}

TEST_F(UpnpPage, TheButtonsArrowsGoBackToThePageItCameFrom) {
    Load();
    // RIGHT and DOWN lead to the first box of the 60 to 62 page when the button was reached from
    // it, while LEFT returns to the very box left. From 58, or from no page's control, the focus
    // goes to the mode list, as it does with MENU.
    const struct {
        int previous, key, focus;
    } cases[] = {
        {62, KEY_RIGHT, 60}, {61, KEY_DOWN, 60}, {59, KEY_RIGHT, 59}, {58, KEY_RIGHT, 58}, {0, KEY_DOWN, 58},
        {62, KEY_LEFT, 62},  {59, KEY_UP, 59},   {58, KEY_UP, 58},    {62, KEY_MENU, 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " key " << c.key);
        OsdFocus_Set(c.previous);
        // Set and then Move, so that the control under test becomes the previous one, which the
        // button's arrows go by.
        OsdFocus_Move(63);
        Press(63, c.key);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
    }
}

}  // namespace
