// Control kinds: what each draws where, by its default procedure's code, and the key rules the
// pages share, probed on the menu layer and the composed TV screen.
#include "osd/kel_dvs_ctl.h"

#include <cstring>

#include "devices/board_devices.h"
#include "devices/kel_led.h"
#include "devices/led.h"
#include "menu_support.h"
#include "osd_support.h"

namespace {

// The drawing routines are judged by the pixels they leave on the menu layer. Cases that expect an
// empty place wipe the layer first, since a picture left by an earlier case would otherwise be
// found there.
class Kinds : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
    }
    void TearDown() override { ResetMenu(); }
    // The pixel a picture leaves 2 px inside its top-left corner at (x, y).
    bool Has(const char* picture, int x, int y) { return Screen(0, x + 2, y + 2) == PictureAt(picture); }
    // True while the pixel has the key colour, which is what Wipe fills the layer with.
    bool Empty(int x, int y) { return Screen(0, x + 2, y + 2) == kOsdKeyColour; }
    void Wipe() { DrawBox(0, 0, kOsdWidth, kOsdHeight, kOsdLineBytes, gDvsOsd.fb[0].screen, kOsdKeyColour); }
};

constexpr const char* kOkFocus = "/diff/ctl_ok_focus.jpg";
constexpr const char* kOkNormal = "/diff/ctl_ok_normal.jpg";
constexpr const char* kUp = "/comm/arrow_item_switch_up.jpg";
constexpr const char* kDown = "/comm/arrow_item_switch_down.jpg";
// Stands in both arrow places while a control is without the focus.
constexpr const char* kNo = "/comm/arrow_item_switch_no.jpg";

// Code 0 gives the control the focus and its focus picture, code 1 takes them away. Another code,
// here 7, leaves the picture and the flag of the step before.
TEST_F(Kinds, AStaticControlDrawsItsFocusOrNormalPictureAndIgnoresOtherCodes) {
    CtlStatic ok{0, {0, 460, 330, 81, 27}, kOkFocus, kOkNormal, nullptr};
    const struct {
        int code;
        const char* picture;
        int focus;
    } steps[] = {{0, kOkFocus, 1}, {1, kOkNormal, 0}, {0, kOkFocus, 1}, {7, kOkFocus, 1}};
    for (const auto& s : steps) {
        // The output is captured to show that a static control passes over an unknown code in
        // silence, where the number box prints a message.
        std::string out = CaptureOutput([&] { EXPECT_EQ(CtlStaticDefaultProc(37, s.code, &ok), 0); });
        EXPECT_TRUE(Has(s.picture, 460, 330)) << s.code;
        EXPECT_EQ(ok.focus, s.focus) << s.code;
        EXPECT_EQ(out, "") << s.code;
    }
    // Drawn at once on the TV screen over the video.
    tv_screen_set_background(0x000000);
    // Three bytes a pixel, so the pixel at (x, y) starts at (y * width + x) * 3.
    std::vector<uint8_t> tv(size_t(kTvWidth) * kTvHeight * 3);
    tv_screen_compose(tv.data());
    const Rgb expected = MenuPictures().at(std::string("en") + kOkFocus).colour;
    auto near = [](int a, int b) { return std::abs(a - b) <= 8; };  // 5-bit colour on the layer
    // The point (462, 332), 2 px inside the button's corner at (460, 330).
    const uint8_t* p = &tv[size_t(332 * kTvWidth + 462) * 3];
    EXPECT_TRUE(near(p[0], expected[0]) && near(p[1], expected[1]) && near(p[2], expected[2]));
    EXPECT_EQ(tv[size_t(332 * kTvWidth + 458) * 3], 0);  // beside it the video shows
}

// The focus field has three states here: 0 normal, 1 focused, 2 showing the stop picture. Code 0
// goes from 0 to 1 and then switches between 1 and 2; code 1 returns to 0, so the next focus
// begins with the start picture again.
TEST_F(Kinds, TheScanButtonShowsItsStopPictureOnASecondFocus) {
    CtlStatic scan{0,
                   {0, 458, 208, 122, 24},
                   "/diff/start_scan_button_f.jpg",
                   "/diff/start_scan_button.jpg",
                   "/diff/stop_scan_button.jpg"};
    const struct {
        int code;
        const char* picture;
        int state;
    } steps[] = {{0, "/diff/start_scan_button_f.jpg", 1},
                 {0, "/diff/stop_scan_button.jpg", 2},
                 {0, "/diff/start_scan_button_f.jpg", 1},
                 {1, "/diff/start_scan_button.jpg", 0},
                 {0, "/diff/start_scan_button_f.jpg", 1}};
    for (const auto& s : steps) {
        // The same record goes through the steps, because the picture for code 0 depends on the
        // state left by the call before.
        CtlStaticTristateDefaultProc(87, s.code, &scan);
        EXPECT_TRUE(Has(s.picture, 458, 208)) << s.picture;
        EXPECT_EQ(scan.focus, s.state);
    }
}

TEST_F(Kinds, AStaticControlWithItemsDrawsThemOnlyOverItsFocusPicture) {
    // The first item is a picture, the second a text; "12" comes out as digit pictures, with that
    // of the 1 at the item's own corner.
    CtlItem items[] = {{1, 1, {0, 200, 200, 15, 15}, "/comm/network_wifi_pw.jpg", nullptr},
                       {0, 0, {0, 300, 200, 50, 30}, "12", nullptr}};
    CtlStaticItems page{0, gPosCaution, "/diff/userfull_cancelrec.jpg", "/diff/userfull_background.jpg",
                        2, items};
    // The order of drawing is what counts: the items are found on top of the focus picture, so
    // they must come after it.
    CtlStaticADataDefaultProc(89, 0, &page);
    EXPECT_TRUE(Has("/diff/userfull_cancelrec.jpg", 160, 120));
    EXPECT_TRUE(Has("/comm/network_wifi_pw.jpg", 200, 200));
    EXPECT_TRUE(Has("/comm/h1.jpg", 300, 200));  // a text item is picture text
    CtlStaticADataDefaultProc(89, 1, &page);
    EXPECT_TRUE(Has("/diff/userfull_background.jpg", 160, 120));
    EXPECT_TRUE(Has("/diff/userfull_background.jpg", 198, 198));
    // The place where the first item stood now has the colour found near the page's corner, so the
    // normal picture has covered it and the item was not drawn again.
    EXPECT_EQ(Screen(0, 202, 202), Screen(0, 162, 122));  // the items went with the focus picture
}

// Value 7 with length 2 is shown as 07: the 0 at x = 400 and the 7 one digit width further at 410,
// both 1 px below the top of the box. The lower arrow is at 108 + 23 + 1 = 132.
TEST_F(Kinds, ANumberBoxShowsItsArrowsByFocusAndItsDigitsInTheHighlightedPictures) {
    CtlEdit box{};
    box.digit_style = 1;
    box.length = 2;
    box.value = 7;
    box.x = 400, box.y = 108, box.width = 10, box.height = 23;
    // Arrows at x + (10 x 2 - 14) / 2 = 403, 10 above the box and 1 below it.
    for (int code : {0, 1}) {
        CtlEditDefaultProc(6, code, &box);
        EXPECT_TRUE(Has(code == 0 ? kUp : kNo, 403, 98)) << code;
        EXPECT_TRUE(Has(code == 0 ? kDown : kNo, 403, 132)) << code;
        EXPECT_TRUE(Has("/comm/b0.jpg", 400, 109)) << code;
        EXPECT_TRUE(Has("/comm/b7.jpg", 410, 109)) << code;
        EXPECT_EQ(box.focus, code == 0);
    }
    // A key code is no drawing code for this procedure: it prints the message and leaves the focus
    // at 0 from the last round.
    std::string out = CaptureOutput([&] { CtlEditDefaultProc(6, KEY_OK, &box); });
    EXPECT_EQ(out, "(default) the 6 msg type error!!!!\n");
    EXPECT_EQ(box.focus, 0);
}

// Digits are appended until the number has its full length; the next digit then starts a new one.
// With two places 1, 2, 3 gives 1, 12, 3. A leading 0 counts as a place, so 0, 5, 7 gives 0, 5, 7.
TEST_F(Kinds, TheNumberEntryRuleTypesStepsAndWraps) {
    const struct {
        // Results are held to lo and hi after each key: 7000 followed by 0 would be 70000 and
        // becomes 65535. That was the fifth place, so the 3 after it starts afresh. With lo = 1 a
        // typed 0 becomes 1.
        int lo, hi, length, start;
        std::vector<int> keys;
        std::vector<int> values;
    } cases[] = {
        {0, 99, 2, 50, {KEY_1, KEY_2, KEY_3}, {1, 12, 3}},  // a third digit starts a new number
        {0, 99, 2, 50, {KEY_9, KEY_9}, {9, 99}},
        {0, 99, 2, 50, {KEY_0, KEY_5, KEY_7}, {0, 5, 7}},
        {0, 99, 2, 99, {KEY_UP, KEY_UP, KEY_DOWN, KEY_DOWN}, {0, 1, 0, 99}},
        {0, 99, 2, 50, {KEY_1, KEY_UP, KEY_2}, {1, 2, 2}},  // an arrow ends the typing
        {1, 65535, 5, 554, {KEY_7, KEY_0, KEY_0, KEY_0, KEY_0, KEY_3}, {7, 70, 700, 7000, 65535, 3}},
        {1, 65535, 5, 554, {KEY_0}, {1}},
        {0, 99, 2, 150, {KEY_UP}, {0}},  // a value beyond the bounds steps from the bound
    };
    for (const auto& c : cases) {
        CtlEdit box{};
        box.length = uint8_t(c.length);
        box.value = c.start;
        std::vector<int> values;
        for (int key : c.keys) {
            // 1 says that the key was used. Digits and the up and down arrows are used; for the
            // other keys tried below the rule returns 0 and does not touch the value, which leaves
            // them to the caller.
            EXPECT_EQ(CtlEdit_NumberKey(&box, key, c.lo, c.hi), 1);
            values.push_back(box.value);
        }
        EXPECT_EQ(values, c.values) << c.keys.size() << " keys from " << c.start;
        for (int other : {int(KEY_OK), int(KEY_LEFT), int(KEY_MENU), 0, 11})
            EXPECT_EQ(CtlEdit_NumberKey(&box, other, c.lo, c.hi), 0) << other;
        EXPECT_EQ(box.value, c.values.back());
    }
}

// Leaving ends the typing, moves the focus to the next control and redraws the old box without it.
TEST_F(Kinds, ABoxThatLeavesHandsOnTheFocusThenDrawsItselfNormal) {
    MenuQueue queue;
    CtlEdit box{};
    // The box starts focused and in the middle of an entry, so both fields have something to lose.
    box.focus = 1, box.entry = 1, box.length = 2, box.value = 42;
    box.x = 400, box.y = 108, box.width = 10, box.height = 23;
    OsdFocus_Set(6);
    CtlEdit_Leave(6, &box, 7);
    EXPECT_EQ(std::tuple(OsdFocus_Previous(), OsdFocus_Current()), std::tuple(6, 7));
    EXPECT_EQ(std::tuple(int(box.entry), int(box.focus)), std::tuple(0, 0));
    EXPECT_TRUE(Has(kNo, 403, 98));
    OsdMsg msg{};
    int type = 0;
    // The move has queued one message for the new control. Its code 0 is the one the default
    // procedures answer by drawing themselves focused.
    ASSERT_EQ(Kel_Osd_MsgRcv(&msg, &type), 0);
    EXPECT_EQ(std::tuple(msg.kind, msg.code), std::tuple(OSD_MSG_SOFT, 0));
}

TEST_F(Kinds, ATextBoxCutsALongTextAndShowsItsFocusByItsBackground) {
    // The text as the box should show it, drawn by hand at the same place for comparison.
    auto row_of = [this](int y) {
        // Goes on to x = 719, well past the right end of the box at 634, so text that runs out of
        // the box would show up in the comparison.
        std::vector<uint16_t> row;
        for (int x = 460; x < 720; x++) row.push_back(Screen(0, x, y));
        return row;
    };
    auto expect_shows = [&](const char* shown, int background, int proportional) {
        // The rows the box has drawn are copied before the layer is wiped and the same text is
        // drawn directly for comparison. Afterwards the layer holds that second drawing, so the
        // caller has to wipe before its next case.
        std::vector<std::vector<uint16_t>> drawn;
        for (int y = 129; y < 148; y++) drawn.push_back(row_of(y));
        Wipe();
        b_VIDEO_SetTextColor(0);
        b_VIDEO_SetTextBgColor(background);
        b_TextOut(0, 460, 129, shown, 1, proportional);
        // The assertion ends the lambda at the first row that differs, not the whole test, so the
        // remaining cases still run.
        for (int y = 129; y < 148; y++) ASSERT_EQ(row_of(y), drawn[size_t(y - 129)]) << shown << " row " << y;
    };
    CtlEdit box{};
    // Up to 16 characters are shown as they are. A longer text is cut to its first 14 and three
    // dots: 16 letters stay whole, 17 are already shortened.
    box.length = 16;
    box.x = 460, box.y = 129, box.width = 174, box.height = 31;
    const struct {
        const char* text;
        int code;
        const char* shown;
        int background;
    } cases[] = {
        {"abcdefghijklmnopqrst", 0, "abcdefghijklmn...", kCtlFocusColour},
        {"abcdefghijklmnop", 1, "abcdefghijklmnop", kCtlWhite},
        {"abcdefghijklmnopq", 1, "abcdefghijklmn...", kCtlWhite},
    };
    for (const auto& c : cases) {
        Wipe();
        snprintf(box.text, sizeof box.text, "%s", c.text);
        CtlEditTextDefaultProc(50, c.code, &box);
        EXPECT_EQ(box.focus, c.code == 0);
        expect_shows(c.shown, c.background, 1);
    }
    // An address box shows its whole text at fixed width.
    Wipe();
    snprintf(box.text, sizeof box.text, "%s", "192.168.  1. 10");
    // An address has 15 characters, far more than this length, and must still appear whole: the
    // address box does not cut by it.
    box.length = 4;
    CtlStaticIPEditTextDefaultProc(53, 0, &box);
    expect_shows("192.168.  1. 10", kCtlFocusColour, 0);
}

TEST_F(Kinds, SwitchBoxesShowTheCurrentPictureBetweenTheirArrows) {
    static const char* const kCountries[] = {"/diff/country_0.jpg", "/diff/country_1.jpg",
                                             "/diff/country_2.jpg"};
    // Three pictures with the second one current, as items count from 0.
    CtlSwitchBox sw{0, 3, 1, {0, 458, 131, 122, 24}, kCountries};
    // Vertical: arrows at x + (122 - 14) / 2 = 512, 10 above and right below; horizontal: 12 px
    // left and 1 px right of the box, at y + (24 - 26) / 2 = 130.
    for (int code : {0, 1}) {
        // Both layouts are drawn at the same place, so the layer is wiped before each of them;
        // arrows of one must not be left over when the other is checked.
        Wipe();
        CtlSWitchBoxDefaultProc(31, code, &sw);
        EXPECT_TRUE(Has(kCountries[1], 458, 131));
        EXPECT_TRUE(Has(code == 0 ? kUp : kNo, 512, 121)) << code;
        EXPECT_TRUE(Has(code == 0 ? kDown : kNo, 512, 155)) << code;
        Wipe();
        CtlSWitchBoxHorDefaultProc(11, code, &sw);
        EXPECT_TRUE(Has(kCountries[1], 458, 131));
        EXPECT_TRUE(Has(code == 0 ? "/comm/arrow_item_switch_left.jpg" : "/comm/arrow_item_switch_hor_no.jpg",
                        446, 130));
        EXPECT_TRUE(
            Has(code == 0 ? "/comm/arrow_item_switch_right.jpg" : "/comm/arrow_item_switch_hor_no.jpg", 581,
                130));
    }
    // An item beyond the pictures is not drawn; the arrows are.
    Wipe();
    // The first index past the three pictures, 0 to 2. It must not be used to look up a picture.
    sw.current = 3;
    CtlSWitchBoxDefaultProc(31, 0, &sw);
    EXPECT_TRUE(Empty(458, 131));
    EXPECT_TRUE(Has(kUp, 512, 121));
}

// Stepping past either end goes to the other: 44 of 45 steps up to 0, 0 steps down to 44. A
// current item already out of range comes back at an end, so 50 gives 0 upwards and 44 downwards.
// A count of 0 gives 0.
TEST(CtlKeyRules, SwitchBoxesAndListsStepWithWrapAround) {
    const struct {
        int current, count, step, next;
    } cases[] = {{0, 45, 1, 1}, {44, 45, 1, 0}, {0, 45, -1, 44}, {20, 45, -1, 19}, {1, 2, 1, 0},
                 {0, 1, 1, 0},  {0, 1, -1, 0},  {50, 45, 1, 0},  {50, 45, -1, 44}, {0, 0, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Ctl_StepItem(uint8_t(c.current), uint8_t(c.count), c.step), c.next)
            << c.current << " of " << c.count << " step " << c.step;

    // Selecting takes the current entry 1 as the choice and keeps the old choice 0 as the previous
    // one, which the drawing needs to erase its mark.
    CtlListBox list{0, 2, 1, 0, kCtlNone, nullptr, nullptr};
    CtlListBox_Select(&list);
    EXPECT_EQ(std::tuple(int(list.selected), int(list.prev_selected)), std::tuple(1, 0));
}

// Not const: drawing a list writes the focus flag of the entry it draws, as the list test checks.
// The array is shared by the lists that use it.
CtlStatic kLanguages[] = {
    {0,
     {0, 474, 93, 144, 31},
     "/diff/ctl_lan_english_focus.jpg",
     "/diff/ctl_lan_english_normal.jpg",
     nullptr},
    {0,
     {0, 474, 124, 144, 31},
     "/diff/ctl_lan_chinese_tra_focus.jpg",
     "/diff/ctl_lan_chinese_tra_normal.jpg",
     nullptr},
};

// A draw touches the current entry and the two marks, nothing else. The marks sit 20 px left of
// the entries, at 474 - 20 = 454: first the erasing one at the previous choice, then the selecting
// one at the present choice.
TEST_F(Kinds, AListShowsItsFocusedEntryAndMarksTheChoiceLeftOfIt) {
    constexpr const char* kSelect = "/comm/ctl_listitem_select.jpg";
    constexpr const char* kErase = "/comm/ctl_listitem_normal.jpg";
    const struct {
        // kCtlNone and numbers past the two entries, such as 2 and 7, draw no mark.
        int selected, prev;
        const char* mark0;  // left of entry 0, null for none
        const char* mark1;
    } cases[] = {
        {1, 0, kErase, kSelect},
        {1, 1, nullptr, kSelect},  // the erasing mark goes first: the choice stays marked
        {0, kCtlNone, kSelect, nullptr},
        {kCtlNone, 0, kErase, nullptr},
        {2, 7, nullptr, nullptr},  // a stored choice beyond the entries marks none
    };
    for (const auto& c : cases) {
        Wipe();
        CtlListBox list{0, 2, 1, uint8_t(c.selected), uint8_t(c.prev), kLanguages, nullptr};
        CtlListBoxDefaultProc(30, 0, &list);
        // Entries are probed at their right end: the marks cover their left edge.
        EXPECT_TRUE(Has("/diff/ctl_lan_chinese_tra_focus.jpg", 612, 124));
        EXPECT_TRUE(Empty(612, 93));  // only the focused entry is drawn
        EXPECT_TRUE(c.mark0 ? Has(c.mark0, 454, 93) : Empty(454, 93)) << c.selected << "/" << c.prev;
        EXPECT_TRUE(c.mark1 ? Has(c.mark1, 454, 124) : Empty(454, 124)) << c.selected << "/" << c.prev;
        // The same entry drawn without the focus: its normal picture, and its flag back at 0.
        CtlListBoxDefaultProc(30, 1, &list);
        EXPECT_TRUE(Has("/diff/ctl_lan_chinese_tra_normal.jpg", 612, 124));
        EXPECT_EQ(kLanguages[1].focus, 0);
    }
    // The current entry 5 is past the two there are. The call still returns 0 and draws nothing.
    CtlListBox beyond{0, 2, 5, 0, kCtlNone, kLanguages, nullptr};
    Wipe();
    EXPECT_EQ(CtlListBoxDefaultProc(30, 0, &beyond), 0);
    EXPECT_TRUE(Empty(612, 93) && Empty(612, 124));
}

// The second entry is current and starts at y = 92 + 23 = 115. Its signal and lock pictures lie 6
// px lower, at 125 and 145 px from its left edge.
TEST_F(Kinds, AWifiEntryShowsItsShortenedNameSignalAndLock) {
    CtlWifiItem entries[2] = {};
    for (int k = 0; k < 2; k++)
        entries[k] = {1,
                      0,
                      {0, 472, 92 + 23 * k, 161, 23},
                      "/comm/network_wifi_item_focus.jpg",
                      "/comm/net_wifi_item_normal.jpg",
                      "",
                      "/comm/network_wifi_signal_3.jpg",
                      "/comm/network_wifi_pw.jpg"};
    // Twelve letters are too many: the drawing shortens the name in the record itself to eight
    // letters and two dots.
    strcpy(entries[1].name, "ABCDEFGHIJKL");
    CtlListBox list{0, 2, 1, 0, 0, nullptr, entries};
    CtlListBoxWifiDefaultProc(94, 0, &list);
    EXPECT_STREQ(entries[1].name, "ABCDEFGH..");
    EXPECT_TRUE(Has("/comm/network_wifi_item_focus.jpg", 627, 115));
    EXPECT_TRUE(Has("/comm/network_wifi_signal_3.jpg", 597, 121));
    EXPECT_TRUE(Has("/comm/network_wifi_pw.jpg", 617, 121));
    // The mark belongs to the chosen entry 0, not to the focused one, 20 px left of its edge at
    // 472.
    EXPECT_TRUE(Has("/comm/ctl_listitem_select.jpg", 452, 92));
    // Counts pixels in text colour 0 inside the name's part of the row. A lower bound is enough to
    // prove that a name was drawn, without tying the test to the letter shapes.
    int ink = 0;
    for (int x = 474; x < 560; x++)
        for (int y = 119; y < 134; y++) ink += Screen(0, x, y) == 0;
    EXPECT_GT(ink, 20);  // the name in the text colour

    // An empty entry shows its normal picture alone; without a choice no mark is drawn.
    Wipe();
    // The long name is put back to show that an entry which is not shown is left uncut, so its
    // name is not handled at all.
    entries[1].shown = 0;
    strcpy(entries[1].name, "ABCDEFGHIJKL");
    list.selected = kCtlNone;
    CtlListBoxWifiDefaultProc(94, 0, &list);
    EXPECT_STREQ(entries[1].name, "ABCDEFGHIJKL");
    EXPECT_TRUE(Has("/comm/net_wifi_item_normal.jpg", 472, 115));
    // Probes (597, 121), where the signal picture would begin.
    EXPECT_TRUE(Has("/comm/net_wifi_item_normal.jpg", 595, 119));
    EXPECT_TRUE(Empty(452, 92));
}

const char* const kChecks[4] = {
    "/comm/ctl_week_checkbox_focus_select.jpg", "/comm/ctl_week_checkbox_focus_nor.jpg",
    "/comm/ctl_week_checkbox_normal_select.jpg", "/comm/ctl_week_checkbox_normal_nor.jpg"};
// The order matters: the test of the radio box uses the CtlMarkPicture values as indices into this
// array. The check box pictures above are in the same order of focus and tick.
const char* const kRadios[4] = {
    "/comm/ctl_week_radiobox_focus_select.jpg", "/comm/ctl_week_radiobox_focus_nor.jpg",
    "/comm/ctl_week_radiobox_normal_select.jpg", "/comm/ctl_week_radiobox_normal_nor.jpg"};

// The second of two items is current. The place of the first stays empty, so moving through a
// check box has to redraw the item left and the item reached one by one.
TEST_F(Kinds, ACheckBoxDrawsOnlyItsCurrentItemByFocusAndTick) {
    CtlCheckItem items[2] = {{0, 0, {0, 460, 324, 13, 13}}, {0, 0, {0, 480, 324, 13, 13}}};
    CtlCheckBox box{2, 1, {kChecks[0], kChecks[1], kChecks[2], kChecks[3]}, items};
    const struct {
        int code, ticked;
        const char* picture;
    } cases[] = {{0, 1, kChecks[0]}, {0, 0, kChecks[1]}, {1, 1, kChecks[2]}, {1, 0, kChecks[3]}};
    for (const auto& c : cases) {
        Wipe();
        items[1].ticked = uint8_t(c.ticked);
        CtlCheckBoxDefaultProc(45, c.code, &box);
        EXPECT_TRUE(Has(c.picture, 480, 324)) << c.code << c.ticked;
        EXPECT_TRUE(Empty(460, 324));
    }
}

// Every item is drawn on each call, which is why no wipe is needed between cases. The focus
// picture goes to the current item and only with code 0; the mark goes to the selected one, and a
// selection of 9 marks none of the three.
TEST_F(Kinds, ARadioBoxMarksItsChoiceAndItsFocusedItem) {
    const OsdArea items[3] = {{0, 458, 101, 15, 15}, {0, 548, 101, 15, 15}, {0, 600, 101, 15, 15}};
    const struct {
        int code, current, selected;
        int expected[3];  // CtlMarkPicture of each item
    } cases[] = {
        {0, 1, 1, {CTL_NORMAL_OFF, CTL_FOCUS_ON, CTL_NORMAL_OFF}},
        {0, 1, 0, {CTL_NORMAL_ON, CTL_FOCUS_OFF, CTL_NORMAL_OFF}},
        {1, 2, 2, {CTL_NORMAL_OFF, CTL_NORMAL_OFF, CTL_NORMAL_ON}},
        {1, 0, 2, {CTL_NORMAL_OFF, CTL_NORMAL_OFF, CTL_NORMAL_ON}},
        {0, 0, 9, {CTL_FOCUS_OFF, CTL_NORMAL_OFF, CTL_NORMAL_OFF}},  // a choice beyond the items
    };
    for (const auto& c : cases) {
        CtlRadioBox box{0,
                        3,
                        uint8_t(c.current),
                        uint8_t(c.selected),
                        {kRadios[0], kRadios[1], kRadios[2], kRadios[3]},
                        items};
        CtlRadioBoxDefaultProc(40, c.code, &box);
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(Has(kRadios[c.expected[i]], items[i].x, items[i].y))
                << "code " << c.code << " current " << c.current << " selected " << c.selected << " item "
                << i;
    }
}

// The kind picks the set of pictures and the code the focus. The play mode counts only for a
// focused row of kind 1, where 7 is shown like 2; without the focus the mode makes no difference.
TEST_F(Kinds, AFileListDrawsTheRowPictureOfItsKindAndPlayMode) {
    const struct {
        int kind, code, mode;
        const char* picture;
    } cases[] = {
        {0, 1, 0, "/comm/ctl_update_listitem_normal.jpg"},
        {0, 0, 0, "/comm/ctl_update_listitem_focus.jpg"},
        {1, 1, 2, "/comm/ctl_playback_listitem_normal.jpg"},
        {1, 0, 0, "/comm/ctl_playback_listitem_focus0.jpg"},
        {1, 0, 1, "/comm/ctl_playback_listitem_focus1.jpg"},
        {1, 0, 2, "/comm/ctl_playback_listitem_focus2.jpg"},
        {1, 0, 7, "/comm/ctl_playback_listitem_focus2.jpg"},
        {2, 1, 0, "/comm/ctl_record_listitem_normal.jpg"},
        {2, 0, 0, "/comm/ctl_record_listitem_focus.jpg"},
    };
    for (const auto& c : cases) {
        // The mode is a global that the drawing reads, so it has to be set before the call and is
        // put back to 0 after the loop.
        g_video_play_mode = c.mode;
        CtlSlipList list{uint8_t(c.kind), 1, 2, 12, 1, 10, 10, 26, 20, 100, 100};
        EXPECT_EQ(CtlDllSlipListBoxDefaultProc(65, c.code, &list), 0);
        // With rows 26 px high the picture is expected at y = 100 + 52 - 2 = 150, and 6 px left of
        // x = 100.
        EXPECT_TRUE(Has(c.picture, 94, 100 + 26 * 2 - 2)) << c.picture;
    }
    g_video_play_mode = 0;
}

// The filled part is width * percent / 100 without the fraction: 287 * 33 / 100 = 94.71 gives 94
// columns, 57 percent gives 163. Percentages below 0 and above 100 are held to an empty and a full
// bar.
TEST_F(Kinds, AProgressBarAlwaysFillsItsWholeWidth) {
    const int x = 275, y = 299, width = 287, height = 21;
    const struct {
        int focus, percent, done;
    } cases[] = {{1, 0, 0}, {1, 100, 287}, {1, 33, 94}, {0, 33, 94}, {1, 57, 163}, {1, 150, 287}, {1, -4, 0}};
    for (const auto& c : cases) {
        Wipe();
        CtlProgressBar bar{uint8_t(c.focus), 0,      {0, 72, 80, 287, 21}, c.percent, x, y, height, width,
                           nullptr,          nullptr};
        CtlChnScanProgressBarDefaultProc(88, c.focus ? 0 : 1, &bar);
        const uint16_t done = c.focus ? kCtlFocusColour : kCtlWhite;
        // Checks each column on the middle row. The part not yet done must have the empty colour
        // instead of being left undrawn, or a bar that goes back would keep its old length.
        for (int k = 0; k < width; k++)
            ASSERT_EQ(Screen(0, x + k, y + height / 2), k < c.done ? done : kCtlBarEmpty)
                << c.percent << "% col " << k;
        // The first column to the right and the first row below are untouched, so the bar keeps to
        // its area.
        EXPECT_EQ(Screen(0, x + width, y), kOsdKeyColour);
        EXPECT_EQ(Screen(0, x, y + height), kOsdKeyColour);
    }
    // One draws its items over the bar, the other the bar over its items.
    CtlItem item{0, 1, {0, x, y, 220, 26}, "/diff/chn_scan_getchn.jpg", "/diff/chn_scan_getchn.jpg"};
    // At 50 percent 143 columns are filled, and the item starts at the bar's own corner. The pixel
    // probed there therefore belongs to whichever of the two was drawn last.
    CtlProgressBar bar{1, 1, {0, 72, 80, 287, 21}, 50, x, y, height, width, nullptr, &item};
    Update_PB(&bar);
    EXPECT_TRUE(Has("/diff/chn_scan_getchn.jpg", x, y));
    Update_PBV2(&bar);
    EXPECT_EQ(Screen(0, x + 2, y + 2), kCtlFocusColour);
}

// The procedures leave the null check to the routine that draws, so both static procedures print
// the same line. The -1 and the exact text are expected together.
TEST_F(Kinds, ANullRecordIsReportedByItsDrawingRoutine) {
    const struct {
        std::function<int()> call;
        const char* line;
    } cases[] = {
        {[] { return CtlStaticDefaultProc(1, 0, nullptr); },
         "[drawstaticframe] the picture infomation is null\n"},
        {[] { return CtlStaticTristateDefaultProc(87, 0, nullptr); },
         "[drawstaticframe] the picture infomation is null\n"},
        {[] { return DrawDllSlipItem(0, nullptr); }, "[draw sliplist] the list infomation is null\n"},
        {[] { return CtlDllSlipListBoxDefaultProc(65, 0, nullptr); },
         "[draw sliplist] the list infomation is null\n"},
        {[] { return Drew_UPItem(nullptr); }, "[Drew_UPItem] the pointer is null\n"},
        {[] { return DrawEditFrame(nullptr); }, "[DrawEditFrame] the box infomation is null\n"},
        {[] { return DrawListBox(nullptr); }, "[DrawListBox] the list infomation is null\n"},
        {[] { return Update_PB(nullptr); }, "[Update_PB] the bar infomation is null\n"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        std::string out = CaptureOutput([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1) << c.line;
        EXPECT_EQ(out, c.line);
    }
}

TEST(PowerOff, DarkensTheFourLedsAndSaysTheBoxReboots) {
    board_devices_start();
    // All four are lit first, so that finding them dark afterwards is the work of
    // PowerOffDealwith. The call returns to the test; the message is all it prints.
    for (int led = 0; led < 4; led++) Kel_Driver_SetLed_Light(led);
    std::string out = CaptureOutput([] { PowerOffDealwith(); });
    for (int led = 0; led < 4; led++) EXPECT_EQ(board_led_state(led), BOARD_LED_OFF) << led;
    EXPECT_EQ(out, "System reboot!!\n");
}

}  // namespace
