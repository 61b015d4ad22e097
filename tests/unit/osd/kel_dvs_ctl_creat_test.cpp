// Menu controls: the clear timer's time-outs on the board clock, the OK buttons and the settings
// bridge between the controls' records and the configuration files.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "menu_support.h"
#include "osd/kel_ctl_ids.h"
#include "osd_support.h"
#include "system/kel_sys.h"

namespace {

// ---- Clear timer

class ClearTimer : public OsdScreen {
  protected:
    // The base fixture is set up first and the menu state reset on top of it; TearDown resets
    // again, so neither a failed test nor a finished one hands its menu state on.
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
    }
    void TearDown() override { ResetMenu(); }

  public:
    // Runs passes at the given board times.
    void Passes(std::initializer_list<time_t> times, bool scanning = false) {
        // One timer pass is run for each listed time, in the given order and on the same timer, so
        // a count begun in one call goes on in the next until the test assigns a fresh timer.
        for (time_t t : times) Clear_Osd_Timer_Pass(&timer, t, scanning);
    }
    // Something drawn in the area, to see it cleared.
    void Fill(const OsdArea& a) { Kel_Osd_Display("/comm/vol_board.jpg", 0, a.x, a.y, 0, 0, 1, 1); }
    // Probes one pixel 2 px inside the area's corner. A pixel in another colour than the key
    // colour counts as drawn, so the area has to be filled first for a later "not shown" to mean
    // anything.
    bool Shown(const OsdArea& a) { return Screen(0, a.x + 2, a.y + 2) != kOsdKeyColour; }

    // Carries the counts from pass to pass. The tests that loop over cases set it back to {} for
    // each case, or the last case's start times would leak into the next.
    ClearOsdTimer timer;
    // The base for the board times. It is large enough that setting the clock back an hour (T -
    // 3600) still gives a positive time.
    static constexpr time_t T = 1000000;
};

// A request is kDispRestart in the overlay's status byte. The pass that sees it turns the byte to
// kDispCounting and its time is the start. With a time-out of 6 the overlay is still there at T +
// 4 and gone at T + 5; with 15 it goes at T + 14.
TEST_F(ClearTimer, EachOverlayEndsNMinusOneSecondsAfterThePassThatSawItsRequest) {
    const struct {
        // Index of the overlay's status byte in gDispStatus.
        int byte;
        // The N of the test's name: the overlay ends at the pass N - 1 seconds after the first
        // one.
        int timeout;
        const OsdArea* area;
    } overlays[] = {{kDispVoice, 6, &gPosVoice},
                    {kDispChn, 6, &gPosChn},
                    {kDispRecErr, 5, &gPosRecList},
                    {kDispInfo, 15, &gPosRecList}};
    for (const auto& o : overlays) {
        timer = {};
        // Notice focus and panel flag are set for every overlay, not just for their own, so the
        // checks at the end also catch an overlay that clears what belongs to another.
        OsdFocus_Set(kRecordErrorOk);
        dispinfoflag = 1;
        Fill(*o.area);
        gDispStatus[o.byte] = kDispRestart;
        Passes({T});
        EXPECT_EQ(gDispStatus[o.byte], kDispCounting) << o.byte;
        // One pass a second up to T + timeout - 2, the last moment at which the overlay must still
        // stand: T + 1 to T + 4 for a time-out of 6.
        for (int s = 1; s < o.timeout - 1; s++) Passes({T + s});
        EXPECT_TRUE(Shown(*o.area)) << o.byte;
        Passes({T + o.timeout - 1});
        EXPECT_FALSE(Shown(*o.area)) << o.byte;
        EXPECT_EQ(gDispStatus[o.byte], kDispIdle) << o.byte;
        // The panel's flag and the notice's focus go with their overlay, and only with it.
        EXPECT_EQ(dispinfoflag, o.byte == kDispInfo ? 0 : 1) << o.byte;
        // 81 is the id of kRecordErrorOk set above; 0 is the desktop, where the focus returns when
        // the record error notice ends.
        EXPECT_EQ(OsdFocus_Current(), o.byte == kDispRecErr ? 0 : 81) << o.byte;
    }
}

// The limit is measured in board time, not in passes: four passes are enough here, with a jump
// from T + 1 to T + 118. The menu stands at 118 seconds and closes at 119, the same N - 1 rule as
// for the overlays.
TEST_F(ClearTimer, TheMenuClosesAfter120SecondsOfBoardTimeWithoutKeys) {
    OsdFocus_Move(kLanguageItem);
    Fill(gPosRecList);
    gDispStatus[kDispMenu] = kDispRestart;
    Passes({T, T + 1, T + 118});
    EXPECT_EQ(OsdFocus_Current(), kLanguageItem);
    EXPECT_TRUE(Shown(gPosRecList));
    Passes({T + 119});
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(OsdFocus_Previous(), 0);  // the time-out sends no message and leaves the previous id
    EXPECT_FALSE(Shown(gPosRecList));
    EXPECT_EQ(gDispStatus[kDispMenu], kDispIdle);
}

// Each case starts a fresh timer with a menu request, runs its own steps, then makes one last
// pass. Cases come in pairs one second apart where the exact moment of closing matters.
TEST_F(ClearTimer, MenuTimeoutFollowsRequestsScansAndMovesOfTheBoardClock) {
    using Steps = std::function<void(ClearTimer&)>;
    // The second request is seen at T + 101, which becomes the new start. The menu therefore
    // closes at T + 101 + 119 = T + 220 and is still open at T + 219.
    const Steps restarted = [](ClearTimer& c) {
        c.Passes({T, T + 100});
        gDispStatus[kDispMenu] = kDispRestart;
        c.Passes({T + 101});
    };
    // The count stands at 100 seconds when the scanning pass comes at T + 500. That pass moves the
    // start along instead of closing the menu, so the missing 19 seconds run from there: open at T
    // + 518, closed at T + 519.
    const Steps scanned = [](ClearTimer& c) {
        c.Passes({T, T + 100});
        c.Passes({T + 500}, true);
    };
    // The pass that finds the clock an hour back is worth one second. From then on s seconds on
    // the new clock make a count of 1 + s: 1 + 117 = 118 leaves the menu open, 1 + 118 = 119
    // closes it.
    const Steps set_back = [](ClearTimer& c) {
        c.Passes({T, T - 3600});
        for (int s = 1; s < 117; s++) c.Passes({T - 3600 + s});
    };
    // A page closed the menu; a counting mark written later without a request does not count.
    const Steps closed_by_page = [](ClearTimer& c) {
        // The order matters: the pass at T + 2 must see the idle mark, which ends the count. The
        // counting mark written afterwards has no start time behind it, so even T + 500 closes
        // nothing.
        c.Passes({T, T + 1});
        gDispStatus[kDispMenu] = kDispIdle;
        c.Passes({T + 2});
        gDispStatus[kDispMenu] = kDispCounting;
    };
    const struct {
        const char* what;
        // Takes the fixture as a parameter, since the stored steps capture nothing and need its
        // timer and passes.
        Steps before;
        time_t last;  // the board time of the last pass
        bool closed;
    } cases[] = {
        {"the board clock moved past the time-out", [](ClearTimer& c) { c.Passes({T}); }, T + 120, true},
        {"a clock set back counts a second a pass", set_back, T - 3600 + 118, true},
        {"a clock set back counts a second a pass", set_back, T - 3600 + 117, false},
        {"a key restarted the count", restarted, T + 219, false},
        {"a key restarted the count", restarted, T + 220, true},
        {"a scan holds the count where it was", scanned, T + 518, false},
        {"a scan holds the count where it was", scanned, T + 519, true},
        {"a page closed the menu", closed_by_page, T + 500, false},
    };
    for (const auto& c : cases) {
        timer = {};
        OsdFocus_Set(kSetupItem);
        gDispStatus[kDispMenu] = kDispRestart;
        c.before(*this);
        Passes({c.last});
        // 3 is the id of kSetupItem, where the focus stays while the menu is open; 0 is the
        // desktop it goes to on closing.
        EXPECT_EQ(OsdFocus_Current(), c.closed ? 0 : 3) << c.what << " at +" << c.last - T;
    }
}

// Closing from the record list first asks a running clock thread to stop by writing 1 to
// gsystimestopflag and waits for it. After the wait it looks at the menu's status again and gives
// up closing if a key has made a new request.
TEST_F(ClearTimer, ClosingWaitsOnlyForARunningRecordListClockAndYieldsToAKeyMeanwhile) {
    // No clock runs: nothing to wait for, the stop word is left alone.
    OsdFocus_Set(kRecordList);
    gDispStatus[kDispMenu] = kDispRestart;
    Passes({T, T + 119});
    EXPECT_EQ(OsdFocus_Current(), kDesktop);
    EXPECT_EQ(gsystimestopflag, 0);

    for (bool key_meanwhile : {false, true}) {
        // Each run needs a fresh timer, or the start time of the run before would still count.
        timer = {};
        OsdFocus_Set(kRecordList);
        gShowSysTimeRunning = true;
        // The stop word goes from 0 here to 1, written by the closing pass, and to 2, written by
        // the clock thread below.
        gsystimestopflag = 0;
        // The clock thread stops when asked; the viewer may press a key in that moment.
        std::thread clock([key_meanwhile] {
            while (gsystimestopflag != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The key's request is stored before the running flag falls, so it is already in place
            // when the waiting pass goes on and looks.
            if (key_meanwhile) gDispStatus[kDispMenu] = kDispRestart;
            gShowSysTimeRunning = false;
            gsystimestopflag = 2;
        });
        // This does not collide with the thread's own write of the same byte: the thread holds
        // still until the stop word is 1, which happens only in the pass at T + 119.
        gDispStatus[kDispMenu] = kDispRestart;
        Passes({T, T + 119});
        // Returns only because the pass asked the thread to stop; without that request the thread
        // would loop for ever and the test would hang here.
        clock.join();
        // 67 is kRecordList: with a key pressed the focus stays on the list and the request stays
        // in the byte for the next pass to start a new count. Without one the menu closes as
        // usual.
        EXPECT_EQ(OsdFocus_Current(), key_meanwhile ? 67 : 0) << key_meanwhile;
        EXPECT_EQ(gDispStatus[kDispMenu], key_meanwhile ? kDispRestart : kDispIdle) << key_meanwhile;
    }
}

// ---- OK buttons

TEST(OkButtons, SevenButtonsAreRegisteredWithTheirPlacesAndPictures) {
    // This test has no fixture, so it resets the menu itself, here and at its end. Controls still
    // registered from elsewhere would spoil the count of seven.
    ResetMenu();
    KelOsdCreat_OK_Buttion();
    const struct {
        // The last column is the focus flag the control is created with: 1 for the OK buttons, 0
        // for the scan button 87.
        int id, x, y, width, height, focus;
    } buttons[] = {{37, 460, 330, 81, 27, 1}, {87, 458, 208, 122, 24, 0}, {46, 460, 344, 81, 27, 1},
                   {57, 474, 348, 81, 27, 1}, {63, 474, 320, 81, 27, 1},  {78, 553, 306, 81, 27, 1},
                   {81, 330, 280, 81, 27, 1}};
    int registered = 0;
    // The list is a ring whose head is no control itself: the walk starts behind the head and ends
    // on reaching it again.
    for (OsdControl* c = gDvsOsd.ctl_list.next; c != &gDvsOsd.ctl_list; c = c->next) registered++;
    EXPECT_EQ(registered, 7);
    for (const auto& b : buttons) {
        const OsdControl& c = gOsdControl[b.id];
        EXPECT_EQ(c.id, b.id);
        EXPECT_EQ(c.kind, 2);
        const auto* r = static_cast<const CtlStatic*>(c.data);
        // Asserted, because the lines below read through the record and a null one must end the
        // test first.
        ASSERT_NE(r, nullptr) << b.id;
        EXPECT_EQ(
            std::tuple(r->area.layer, r->area.x, r->area.y, r->area.width, r->area.height, int(r->focus)),
            std::tuple(0, b.x, b.y, b.width, b.height, b.focus))
            << b.id;
        // The scan button alone has its own pictures, and its user pointer carries a third one for
        // the state in which it offers to stop.
        if (b.id == 87) {
            EXPECT_STREQ(r->focus_pic, "/diff/start_scan_button_f.jpg");
            EXPECT_STREQ(r->normal_pic, "/diff/start_scan_button.jpg");
            EXPECT_STREQ(static_cast<const char*>(r->user), "/diff/stop_scan_button.jpg");
        } else {
            EXPECT_STREQ(r->focus_pic, "/diff/ctl_ok_focus.jpg");
            EXPECT_STREQ(r->normal_pic, "/diff/ctl_ok_normal.jpg");
        }
    }
    ResetMenu();
}

// ---- Settings bridge

constexpr const char* kConfigChn =
    "[language]\n"
    "osd_language = 0\n"
    "def_language = 0\n"
    "[comm_attr]\n"
    "source = 2\n"
    "firstconf = 0\n"
    "[tv]\n"
    "country = 39\n"
    "[module]\n"
    "video_brightness = 50\n"
    "video_contrast = 50\n"
    "video_hue = 50\n"
    "video_saturation = 50\n";

// With() looks for a line break, the key and " = ", so a key a test replaces must stand on a line
// of its own in exactly this spacing, below the first line. It takes the first match in the text,
// whatever section that is in.
constexpr const char* kNetWay =
    "[netconfig]\n"
    "netway = dhcp\n"
    "upnp = 0\n"
    "enable_upnp = 1\n"
    "rand_port = 1\n"
    "rtsp_port = 554\n"
    "wcp_port = 5002\n"
    "avdt_port = 5001\n"
    "[wifi]\n"
    "wifi_type = dhcp\n"
    "essid = Home\n"
    "enctype = AES\n"
    "auth = WPAPSK\n"
    "networktype = Infra\n"
    "wifipwd = old\n"
    "[pppoe]\n"
    "pppoe_user = who\n"
    "pppoe_pw = secret\n"
    "[static_ip]\n"
    "address = 192.168.1.10\n"
    "subnetmask = 255.255.255.0\n"
    "gateway = 10.0.0.1\n"
    "dns1 = 8.8.8.8\n"
    "[dhcp]\n"
    "hostname = dvs\n"
    "[time]\n"
    "time_zone = GMT+00:00\n"
    "timezone_id = 14\n"
    "[proxy_cms]\n"
    "ishelped = No\n"
    "isneedhelp = No\n"
    "proxy_sn = 1234\n"
    "usrphone = 555\n"
    "route_usrname = admin\n"
    "route_usrpassword = pw\n"
    "unknowaccpsw = 0\n";

// Records for the controls whose settings the bridge moves, as the pages' creators would make them.
struct Records {
    // The array reaches to index 107 so that a control's id is also its index here. Ids that are
    // not attached in SetUp leave their elements unused.
    CtlEdit box[108]{};  // number and text boxes by id
    CtlSwitchBox country{0, 45, 0, {}, nullptr};
    CtlSwitchBox zone{0, kTimeZoneCount, 12, {}, nullptr};
    // Shared by the four lists, which hold pointers to it. A copy of a Records object would still
    // point into the original.
    CtlStatic entries[5]{};
    CtlListBox language{0, 2, 0, 0, kCtlNone, entries, nullptr};
    CtlListBox def_language{0, 2, 0, 0, kCtlNone, entries, nullptr};
    // Five entries for the network modes 0 to 4 which the bridge works out from two keys.
    CtlListBox network{0, 5, 0, 0, kCtlNone, entries, nullptr};
    CtlListBox upnp{0, 3, 0, 0, kCtlNone, entries, nullptr};
    OsdArea radio_items[2]{};
    CtlRadioBox assist{0, 2, 0, 0, {}, radio_items};
    CtlCheckItem unknown_item{};
    // A single item; its tick is the "account unknown" mark, which the tests set through
    // unknown_item.
    CtlCheckBox unknown{1, 0, {}, &unknown_item};
};

// A test loads configuration text, lets Osd_Para_Read move it into the records attached to
// gOsdControl, changes the records and lets Osd_Para_Save write them. It then calls Reload, so the
// values it compares come from the files and not from what was held in memory.
class Bridge : public testing::Test {
  protected:
    void SetUp() override {
        ResetMenu();
        Load(kConfigChn, kNetWay);
        // These controls take the box whose index is their id. The attached records live in the
        // fixture, so the pointers hold only until the test ends.
        for (int id : {6, 7, 8, 9, 41, 42, 43, 44, 50, 51, 52, 53, 54, 55, 56, 59, 60, 61, 62, 106, 107})
            gOsdControl[id].data = &r.box[id];
        gOsdControl[kCountrySwitch].data = &r.country;
        gOsdControl[31].data = &r.zone;
        gOsdControl[30].data = &r.language;
        gOsdControl[kDefaultLanguagePage].data = &r.def_language;
        gOsdControl[49].data = &r.network;
        gOsdControl[kUpnpModeList].data = &r.upnp;
        gOsdControl[40].data = &r.assist;
        gOsdControl[45].data = &r.unknown;
    }
    // The menu is reset because gOsdControl still points into this fixture's records, which are
    // about to go. The language is put back too, since reading control 30 changes it and it would
    // reach the next test.
    void TearDown() override {
        ResetMenu();
        iniparser_freedict(CONFIG_CHN_INI);
        iniparser_freedict(NET_WAY_INI);
        gOsdLanguage = 0;
    }
    // Writes both files each time, so a key edited for one case is back to its normal value in the
    // next.
    void Load(const std::string& chn, const std::string& netway) {
        root.write("/dvs/config_chn.ini", chn);
        root.write("/dvs/net_way.ini", netway);
        Reload();
    }
    // What the files hold now, as a fresh start would read them.
    void Reload() {
        iniparser_freedict(CONFIG_CHN_INI);
        iniparser_freedict(NET_WAY_INI);
        // A failed assertion leaves only this function, not the test that called it; the test
        // still ends up marked as failed.
        ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
        ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
    }
    // The configuration text with one key's line replaced ("key = value") or removed ("key").
    static std::string With(std::string text, const std::string& key, const char* value) {
        // The line break in front keeps "upnp" from matching inside "enable_upnp". The key has to
        // be present: when nothing is found, at + 1 wraps to 0 and the first line of the text
        // would be replaced instead.
        size_t at = text.find("\n" + key + " = ");
        size_t end = text.find('\n', at + 1);
        // The span starts behind the line break before the key and takes in the one that ends the
        // line. With at = 1 and end = 10 it is the 9 characters of "upnp = 0" and its line break,
        // so a removed key leaves no blank line.
        text.replace(at + 1, end - at, value ? key + " = " + value + "\n" : "");
        return text;
    }
    static std::string Get(int file, const char* name) {
        // The default text tells a key that is absent from one that holds a value.
        return iniparser_getstring(file, name, "(missing)");
    }

    TempBoardRoot root;
    Records r;
};

// Each case changes one key, reads one control and looks at the record. The number boxes hold a
// value to their bounds (150 becomes 99, port 70000 becomes 65535), while the lists and switches
// fall back to a fixed entry, such as country 39 for both 45 and -5. The time zone has two
// fallbacks: 20 for a missing key, 33 for a value out of range.
TEST_F(Bridge, StoredValuesOutOfRangeFallBackBeforeTheyPickAnEntry) {
    const struct {
        bool chn;  // config_chn.ini, else net_way.ini
        const char* key;
        const char* value;  // null: key missing
        // The control that is read, which need not be the one looked at: reading 59 fills the
        // boxes 106 and 107.
        int id;
        // Picks the record field to compare. Stored "08" must arrive there as 8, so a leading zero
        // does not turn the number into an octal one.
        std::function<int(const Records&)> shown;
        int expected;
    } cases[] = {
        {true, "country", "12", 2, [](const Records& r) { return r.country.current; }, 12},
        {true, "country", nullptr, 2, [](const Records& r) { return r.country.current; }, 39},
        {true, "country", "45", 2, [](const Records& r) { return r.country.current; }, 39},
        {true, "country", "-5", 2, [](const Records& r) { return r.country.current; }, 39},
        {false, "timezone_id", "27", 31, [](const Records& r) { return r.zone.current; }, 27},
        {false, "timezone_id", nullptr, 31, [](const Records& r) { return r.zone.current; }, 20},
        {false, "timezone_id", "40", 31, [](const Records& r) { return r.zone.current; }, 33},
        {false, "timezone_id", "-1", 31, [](const Records& r) { return r.zone.current; }, 33},
        {false, "upnp", "2", 58, [](const Records& r) { return r.upnp.selected; }, 2},
        {false, "upnp", "3", 58, [](const Records& r) { return r.upnp.selected; }, 0},
        {false, "upnp", "-1", 58, [](const Records& r) { return r.upnp.selected; }, 0},
        // The language keeps any value a byte holds: 2 and above choose the third picture folder.
        {true, "osd_language", "1", 30, [](const Records& r) { return r.language.selected; }, 1},
        {true, "osd_language", "2", 30, [](const Records& r) { return r.language.prev_selected; }, 2},
        {true, "osd_language", "300", 30, [](const Records& r) { return r.language.selected; }, 0},
        {true, "osd_language", "-1", 104, [](const Records& r) { return r.def_language.selected; }, 0},
        {true, "video_brightness", "57", 6, [](const Records& r) { return r.box[6].value; }, 57},
        {true, "video_contrast", "150", 7, [](const Records& r) { return r.box[7].value; }, 99},
        {true, "video_hue", "-3", 8, [](const Records& r) { return r.box[8].value; }, 0},
        {true, "video_saturation", "abc", 9, [](const Records& r) { return r.box[9].value; }, 0},
        {true, "video_brightness", "08", 6, [](const Records& r) { return r.box[6].value; }, 8},
        {true, "video_brightness", nullptr, 6, [](const Records& r) { return r.box[6].value; }, 0},
        {false, "rtsp_port", "0", 59, [](const Records& r) { return r.box[106].value; }, 1},
        {false, "rtsp_port", "70000", 60, [](const Records& r) { return r.box[60].value; }, 65535},
        {false, "wcp_port", "5002", 59, [](const Records& r) { return r.box[107].value; }, 5002},
        {false, "avdt_port", "5001", 62, [](const Records& r) { return r.box[62].value; }, 5001},
    };
    for (const auto& c : cases) {
        // The edit goes into one file and the other gets its plain text, so a case cannot depend
        // on the key changed before it. The records do keep their contents from case to case.
        Load(c.chn ? With(kConfigChn, c.key, c.value) : kConfigChn,
             c.chn ? kNetWay : With(kNetWay, c.key, c.value));
        // A fallback is no error: the read returns 0 for missing and unusable values as well.
        EXPECT_EQ(Osd_Para_Read(c.id), 0);
        EXPECT_EQ(c.shown(r), c.expected) << c.key << " = " << (c.value ? c.value : "(missing)");
    }
    // The picture folder follows the language list.
    Load(With(kConfigChn, "osd_language", "2"), kNetWay);
    Osd_Para_Read(30);
    EXPECT_EQ(gOsdLanguage, 2);
}

TEST_F(Bridge, PictureValuesAreSavedAsDecimalTextAndServedToTheChipsUsers) {
    Load(With(With(kConfigChn, "video_brightness", "150"), "video_hue", "12"), kNetWay);
    for (int id = 6; id <= 9; id++) Osd_Para_Read(id);
    EXPECT_STREQ(r.box[6].text, "150");  // the box keeps the stored text; its value is held to 0..99
    // In order the controls 6 to 9. Brightness gives 99 from the stored 150, hue gives the stored
    // 12.
    EXPECT_EQ(
        std::tuple(Osd_Para_GetBRIGHT(), Osd_Para_GetCONTRAST(), Osd_Para_GetHUE(), Osd_Para_GetSATURATION()),
        std::tuple(99, 50, 12, 50));
    // Only the value is changed. The save makes the text from it, both for the box and for the
    // file.
    r.box[7].value = 7;
    EXPECT_EQ(Osd_Para_Save(7), 0);
    EXPECT_STREQ(r.box[7].text, "7");
    EXPECT_EQ(Osd_Para_GetCONTRAST(), 7);
    Reload();
    EXPECT_EQ(Get(CONFIG_CHN_INI, "module:video_contrast"), "7");
    EXPECT_EQ(Get(CONFIG_CHN_INI, "module:video_brightness"), "150");  // only the saved box is written
    EXPECT_NE(root.read("/dvs/config_chn.ini").find("video_contrast"), std::string::npos);

    // Without the picture page the users get the stored settings, held to 0..99.
    for (int id = 6; id <= 9; id++) gOsdControl[id].data = nullptr;
    // 99 is again the stored 150 held to the bound, and 7 is the contrast saved above: with the
    // records detached, the getters turn to the configuration.
    EXPECT_EQ(
        std::tuple(Osd_Para_GetBRIGHT(), Osd_Para_GetCONTRAST(), Osd_Para_GetHUE(), Osd_Para_GetSATURATION()),
        std::tuple(99, 7, 12, 50));
}

// One save writes two keys that must agree: the index and the text TimeZoneTable has for it. The
// two table checks pin entries 0 and 33, since a stored index is only worth something while the
// table keeps its order.
TEST_F(Bridge, TimeZoneIsSavedAsItsIndexAndItsZoneText) {
    r.zone.current = 27;
    EXPECT_EQ(Osd_Para_Save(31), 0);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "time:timezone_id"), "27");
    EXPECT_EQ(Get(NET_WAY_INI, "time:time_zone"), "GMT-08:00");
    EXPECT_STREQ(TimeZoneTable[0].text, "GMT+12:00");
    EXPECT_STREQ(TimeZoneTable[33].picture, "/comm/pic_gmt_p13.jpg");
}

// The way decides alone except for wifi, where the type splits the mode: dhcp or no type gives 3,
// another type such as staticip or wpa gives 4. An unknown way like "cable" leaves the selection
// as it was.
TEST_F(Bridge, NetworkModeComesFromTheWayAndTheWifiType) {
    const struct {
        const char* netway;
        const char* wifi_type;  // null: key missing
        int selected;
    } reads[] = {{"dhcp", "dhcp", 0}, {"pppoe", "dhcp", 1}, {"staticip", "dhcp", 2},
                 {"wifi", "dhcp", 3}, {"wifi", nullptr, 3}, {"wifi", "staticip", 4},
                 {"wifi", "wpa", 4},  {"cable", "dhcp", 9}};
    for (const auto& c : reads) {
        // 9 is outside the modes 0 to 4, so a read that changes nothing can be told from one that
        // selects an entry.
        r.network.selected = 9;
        Load(kConfigChn, With(With(kNetWay, "netway", c.netway), "wifi_type", c.wifi_type));
        Osd_Para_Read(49);
        EXPECT_EQ(r.network.selected, c.selected) << c.netway << " " << (c.wifi_type ? c.wifi_type : "-");
    }
    const struct {
        int selected;
        const char* netway;
        const char* wifi_type;
    } saves[] = {{4, "wifi", "staticip"}, {3, "wifi", "dhcp"}, {1, "pppoe", "dhcp"}, {2, "staticip", "dhcp"}};
    // The type starts as "wpa", which no save writes, so the first save has to replace it to pass.
    Load(kConfigChn, With(kNetWay, "wifi_type", "wpa"));
    // The saves build on each other without a fresh Load. By the time modes 1 and 2 are saved, the
    // type is already dhcp from the save of mode 3.
    for (const auto& c : saves) {
        r.network.selected = uint8_t(c.selected);
        Osd_Para_Save(49);
        Reload();
        EXPECT_EQ(Get(NET_WAY_INI, "netconfig:netway"), c.netway) << c.selected;
        EXPECT_EQ(Get(NET_WAY_INI, "wifi:wifi_type"), c.wifi_type) << c.selected;
    }
}

// The mode is stored as it is and also spread over two keys: rand_port is 1 for mode 0 alone,
// enable_upnp is 2 for mode 2 alone. Mode 0 matches the loaded text; the later two cases are the
// ones that change those keys.
TEST_F(Bridge, UpnpModeSetsTheRandomPortAndUpnpKeys) {
    const struct {
        int mode;
        const char* rand_port;
        const char* enable_upnp;
    } cases[] = {{0, "1", "1"}, {1, "0", "1"}, {2, "0", "2"}};
    for (const auto& c : cases) {
        r.upnp.selected = uint8_t(c.mode);
        Osd_Para_Save(58);
        Reload();
        EXPECT_EQ(Get(NET_WAY_INI, "netconfig:upnp"), std::to_string(c.mode));
        EXPECT_EQ(Get(NET_WAY_INI, "netconfig:rand_port"), c.rand_port) << c.mode;
        EXPECT_EQ(Get(NET_WAY_INI, "netconfig:enable_upnp"), c.enable_upnp) << c.mode;
    }
    r.box[60].value = 8554;
    r.box[61].value = 8564;
    r.box[62].value = 8574;
    // Saving any one of the port boxes would be expected to touch its own key; this save of 61
    // writes the ports of 60, 61 and 62 together.
    Osd_Para_Save(61);
    Reload();
    EXPECT_EQ(std::tuple(Get(NET_WAY_INI, "netconfig:rtsp_port"), Get(NET_WAY_INI, "netconfig:wcp_port"),
                         Get(NET_WAY_INI, "netconfig:avdt_port")),
              std::tuple("8554", "8564", "8574"));
}

// The help query of the control protocol reads isneedhelp, so the menu keeps it in step. A router
// account the owner ticked as unknown is not passed on: the old one is emptied.
TEST_F(Bridge, RemoteAssistanceWritesItsTextsOnlyWhenAssistanceIsWanted) {
    // Reading control 40 fills its text boxes and the "unknown" tick along with the choice itself.
    Osd_Para_Read(40);
    EXPECT_EQ(r.assist.selected, 0);
    EXPECT_STREQ(r.box[41].text, "1234");
    EXPECT_STREQ(r.box[44].text, "pw");
    EXPECT_EQ(r.unknown_item.ticked, 0);

    // The edited number and the tick are there to be ignored: with choice 1 the save writes the
    // two yes/no keys, and the file keeps 1234 and the old router account.
    strcpy(r.box[41].text, "999");
    r.unknown_item.ticked = 1;
    r.assist.selected = 1;
    Osd_Para_Save(40);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:ishelped"), "Yes");
    // The opposite of ishelped: choice 1 stores Yes and No, choice 0 stores No and Yes.
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:isneedhelp"), "No");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:proxy_sn"), "1234");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:route_usrpassword"), "pw");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:unknowaccpsw"), "0");

    // The same records saved with the other choice: now the edited 999 and the tick reach the
    // file.
    r.assist.selected = 0;
    Osd_Para_Save(40);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:ishelped"), "No");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:isneedhelp"), "Yes");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:proxy_sn"), "999");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:route_usrname"), "");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:route_usrpassword"), "");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:unknowaccpsw"), "1");

    // Known again: the router texts of the boxes are written.
    r.unknown_item.ticked = 0;
    // No read has happened since the start of the test, so the boxes still hold the router texts
    // loaded then. The earlier save emptied them in the file, not in the boxes.
    Osd_Para_Save(40);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:route_usrname"), "admin");
    EXPECT_EQ(Get(NET_WAY_INI, "proxy_cms:route_usrpassword"), "pw");

    // Any other text than "No" means assistance was given; a missing key changes nothing.
    r.assist.selected = 0;
    Load(kConfigChn, With(kNetWay, "ishelped", "whatever"));
    Osd_Para_Read(40);
    EXPECT_EQ(r.assist.selected, 1);
    // Both results stem from the read before this one: it set the choice to 1 and replaced the
    // edited 999 with 1234.
    Load(kConfigChn, With(With(kNetWay, "ishelped", nullptr), "proxy_sn", nullptr));
    Osd_Para_Read(40);
    EXPECT_EQ(r.assist.selected, 1);
    EXPECT_STREQ(r.box[41].text, "1234");
}

TEST_F(Bridge, ATextLongerThanTheBoxShowsTravelsWholeBetweenFileAndBox) {
    const std::string password(200, 'p');
    Load(kConfigChn, With(kNetWay, "pppoe_pw", password.c_str()));
    // Reading the user box fills the password box as well, and saving through 52 below writes both
    // texts.
    Osd_Para_Read(51);
    EXPECT_STREQ(r.box[51].text, "who");
    EXPECT_EQ(r.box[52].text, password);
    strcpy(r.box[51].text, "someone");
    Osd_Para_Save(52);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "pppoe:pppoe_user"), "someone");
    EXPECT_EQ(Get(NET_WAY_INI, "pppoe:pppoe_pw"), password);
    // The file that holds passwords stays its owner's alone.
    struct stat st {};
    // Looks at the file on disk after the save. Asserted, since the mode bits mean nothing if the
    // call failed.
    ASSERT_EQ(stat(root.path("/dvs/net_way.ini").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Bridge, AddressesArePaddedForTheBoxesAndSavedPlain) {
    Osd_Para_Read(55);
    EXPECT_STREQ(r.box[53].text, "192.168.  1. 10");
    EXPECT_STREQ(r.box[55].text, " 10.  0.  0.  1");
    EXPECT_STREQ(r.box[56].text, "  8.  8.  8.  8");
    EXPECT_EQ(config_standard_form(), 0);
    // A group left blank fails the check, and so does an address with only three groups, tried
    // next.
    strcpy(r.box[54].text, "255.255.   .  0");
    EXPECT_EQ(config_standard_form(), -1);
    strcpy(r.box[54].text, "255.255.255");
    EXPECT_EQ(config_standard_form(), -1);
    strcpy(r.box[54].text, "255.255.254.  0");
    Osd_Para_Save(53);
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "static_ip:subnetmask"), "255.255.254.0");
    EXPECT_EQ(Get(NET_WAY_INI, "static_ip:gateway"), "10.0.0.1");

    Load(kConfigChn, With(kNetWay, "dns1", nullptr));
    Osd_Para_Read(53);
    EXPECT_STREQ(r.box[56].text, "");
    // One incomplete address is enough for -1; the other three were just loaded in full.
    EXPECT_EQ(config_standard_form(), -1);
}

// The conversion works in place and needs room for 15 characters and the end mark. With fewer than
// four groups the last number goes to the last place, so "1.2.3" leaves the third group blank. A
// number with four digits keeps its last three: 1234 becomes 234.
TEST_F(Bridge, AddressConversionsKeepToTheirFifteenCharacters) {
    const std::pair<const char*, const char*> forms[] = {
        {"10.0.0.1", " 10.  0.  0.  1"},
        {"1.2.3", "  1.  2.   .  3"},
        {"", "   .   .   .   "},
        {"255.255.255.255", "255.255.255.255"},
        {"1.2.3.4\n", "  1.  2.  3.  4"},
        {"1234.5.6.7", "234.  5.  6.  7"},
        {"1.2.3.4.5.6.7.8.9", "  1.  2.  3.4.5"},
    };
    for (auto [in, out] : forms) {
        char text[32];
        snprintf(text, sizeof text, "%s", in);
        EXPECT_EQ(change_to_standard_ip_format(text, sizeof text), 0);
        EXPECT_STREQ(text, out) << in;
    }
    // One byte short of the 16 needed: the call refuses and the text stays as it was.
    char small[15] = "1.2.3.4";
    EXPECT_EQ(change_to_standard_ip_format(small, sizeof small), -1);
    EXPECT_STREQ(small, "1.2.3.4");

    char out[8];
    change_stand_to_reduce(" 10.  0.  0.  1", out, sizeof out);
    EXPECT_STREQ(out, "10.0.0.");  // cut to the buffer, always ended
}

TEST_F(Bridge, DesktopAndLanguageFlagsAndTheRememberedVolume) {
    const struct {
        const char* last_audio;  // null: no file
        int volume;
    } volumes[] = {{nullptr, 10}, {"-1", 10}, {"junk", 10}, {"7", 7}, {"25", 20}, {"0", 0}};
    for (const auto& v : volumes) {
        // Set before each read, so an expected 10 means that the read left the volume alone: no
        // file, a negative number or no number at all. 25 is held to 20.
        gCtrlDesktop.volume = 10;
        // Makes the first case one without a file. Removing a file that is not there is no error.
        std::filesystem::remove(root.path("/dvs/lastAudio"));
        if (v.last_audio) root.write("/dvs/lastAudio", v.last_audio);
        Osd_Para_Read(0);
        EXPECT_EQ(gCtrlDesktop.volume, v.volume) << (v.last_audio ? v.last_audio : "(no file)");
    }
    // The reads above loaded firstconf as 0, so the 1 expected below has to come from this file.
    Load(With(With(kConfigChn, "source", nullptr), "firstconf", "1"), kNetWay);
    Osd_Para_Read(0);
    EXPECT_EQ(std::tuple(gCtrlDesktop.source_attr.load(), gCtrlDesktop.first_config.load()),
              std::tuple(2, 1));
    // Id 0 works on gCtrlDesktop itself; the fixture attaches no record for it.
    gCtrlDesktop.first_config = 0;
    Osd_Para_Save(0);
    Reload();
    EXPECT_EQ(Get(CONFIG_CHN_INI, "comm_attr:firstconf"), "0");

    Load(With(With(kConfigChn, "osd_language", "1"), "def_language", "1"), kNetWay);
    Osd_Para_Read(104);
    EXPECT_EQ(std::tuple(int(r.def_language.selected), kel_GetDefOSD_Language()), std::tuple(1, 1));
    kel_SetDefOSD_Language(0);
    r.def_language.selected = 0;
    // Both language keys were loaded as 1, and this one save sets both to 0.
    Osd_Para_Save(104);
    Reload();
    EXPECT_EQ(std::tuple(Get(CONFIG_CHN_INI, "language:osd_language"),
                         Get(CONFIG_CHN_INI, "language:def_language")),
              std::tuple("0", "0"));
}

TEST_F(Bridge, AnIdWithoutSettingsIsReportedAndAMissingRecordIsLeftAlone) {
    // 41 and 106 do have records, but their settings travel with the controls 40 and 59, so they
    // are refused as ids of their own.
    for (int id : {14, 41, 106, 255}) {
        for (bool save : {false, true}) {
            std::string out =
                CaptureOutput([&] { EXPECT_EQ(save ? Osd_Para_Save(id) : Osd_Para_Read(id), 0); });
            EXPECT_NE(out.find(std::string(">File     : src/app/kel_dvs_ctl_creat\n>Function : ") +
                               (save ? "Osd_Para_Save" : "Osd_Para_Read") + "\n"),
                      std::string::npos)
                << out;
            // The text says "read" for a failed save too; only the function name in the block
            // tells the two apart.
            EXPECT_NE(out.find(">Error    : read para id error !!\n"), std::string::npos) << out;
        }
    }
    const std::string before = root.read("/dvs/net_way.ini");
    ResetMenu();  // no page built: no records
    for (int id : {2, 30, 31, 40, 49, 50, 51, 53, 58, 59, 60, 104}) EXPECT_EQ(Osd_Para_Read(id), 0) << id;
    // A save without records must return before it writes: the Reload below still finds the loaded
    // time zone and network way.
    for (int id : {31, 40, 49, 50, 51, 53, 58, 59, 60}) EXPECT_EQ(Osd_Para_Save(id), 0) << id;
    Reload();
    EXPECT_EQ(Get(NET_WAY_INI, "time:timezone_id"), "14");
    EXPECT_EQ(Get(NET_WAY_INI, "netconfig:netway"), "dhcp");
}

}  // namespace
