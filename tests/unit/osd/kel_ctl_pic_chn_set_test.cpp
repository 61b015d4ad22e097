// Picture page: the values it shows against a client's logout on the network thread. Channel-scan
// page: the scan thread's progress held to the bar, the end of a scan that the viewer left, and OK
// without a channel on the TV output.
#include "osd/kel_ctl_pic_chn_set.h"

#include <atomic>
#include <functional>
#include <thread>

#include "avchip/avchip_ioctl.h"
#include "fake_avchip.h"
#include "menu_support.h"
#include "net/kel_wcp_source.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd_support.h"
#include "system/kel_iniparser.h"

namespace {

// The picture page built over stored values, source 0 on the TV, the chip a stand-in.
class PicturePage : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        root.write(
            "/dvs/config_chn.ini",
            "[module]\nvideo_brightness = 20\nvideo_contrast = 30\nvideo_hue = 40\nvideo_saturation = 60\n");
        ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
        shown_ = gCtrlDesktop.source;
        gCtrlDesktop.source = 0;  // decoder input 1 on the TV
        CaptureOutput(KelOsdCreat_Pic_ParaAdjProgressBar);
    }
    void TearDown() override {
        gCtrlDesktop.source = shown_;
        ResetMenu();
        iniparser_freedict(CONFIG_CHN_INI);
    }
    static void Press(int id, int code) {
        const OsdControl& c = gOsdControl[id];
        c.proc(id, code, c.data, nullptr);
    }

    FakeAvchip chip;
    int shown_ = -1;
};

// While the viewer changes the picture (a key on a box, the defaults button, the page opened again),
// a client's logout puts the menu's values back on the same input from the network thread: the
// chip always ends with the values the menu serves.
TEST_F(PicturePage, AClientsLogoutMeanwhileLeavesTheChipWithTheMenusValues) {
    const std::function<void()> viewer[] = {[] { Press(kBrightnessBox, KEY_UP); }, [] { Press(9, KEY_5); },
                                            [] { Press(10, KEY_OK); }, Init_Disp_Pic_Page};
    constexpr int kChipInput = 3;  // of decoder input 1
    for (int round = 0; round < 400; round++) {
        std::atomic<bool> done{false};
        std::thread logout([&] {
            do Kel_Wcp_MenuPictureOn(1);
            while (!done);
        });
        CaptureOutput(viewer[round % std::size(viewer)]);
        done = true;
        logout.join();
        ASSERT_EQ(std::tuple(chip.picture(AVCHIP_SET_BRIGHTNESS, kChipInput),
                             chip.picture(AVCHIP_SET_CONTRAST, kChipInput),
                             chip.picture(AVCHIP_SET_HUE, kChipInput),
                             chip.picture(AVCHIP_SET_SATURATION, kChipInput)),
                  std::tuple(Osd_Para_GetBRIGHT(), Osd_Para_GetCONTRAST(), Osd_Para_GetHUE(),
                             Osd_Para_GetSATURATION()))
            << "round " << round;
    }
}

class ScanPage : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        CaptureOutput([] {
            KelOsdCreat_Chn_Lev1();
            KelOsdCreat_OK_Buttion();
        });
        gCtrlDesktop.power = 1;
    }
    void TearDown() override { ResetMenu(); }
    static int Percent() { return static_cast<CtlProgressBar*>(gOsdControl[88].data)->percent; }

    MenuQueue queue;
};

// A sweep's frequency below its start (fine tuning) or past its end, and a sweep of one frequency,
// stay within the bar; a table step shows its share.
TEST_F(ScanPage, ProgressIsHeldToTheBar) {
    const struct {
        int event, a, b, frequency, percent;
    } cases[] = {{'C', 50, 25, 884, 50},       {'C', 0, 0, 884, 100},        {'F', 2000, 1000, 990, 0},
                 {'F', 2000, 1000, 2010, 100}, {'F', 1000, 1000, 1000, 100}, {'F', 2000, 1000, 1500, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << char(c.event) << " " << c.a << " " << c.b << " " << c.frequency);
        CaptureOutput([&] { OSD_ChnScan_Callback(c.event, c.a, c.b, 3, c.frequency); });
        EXPECT_EQ(Percent(), c.percent);
    }
}

// The end of a scan gives the button back its focused state only while the page has the focus.
TEST_F(ScanPage, TheEndOfAScanLeavesAFocusElsewhereAlone) {
    for (int focus : {0, 2, 87}) {
        SCOPED_TRACE(focus);
        OsdFocus_Set(focus);
        unsigned long waiting = queue.Waiting();
        CaptureOutput([] { OSD_ChnScan_Callback(0, 50, 50, 0, 884); });
        EXPECT_EQ(OsdFocus_Current(), focus == 87 ? 88 : focus);
        EXPECT_EQ(queue.Waiting() - waiting, focus == 87 ? 1u : 0u);
    }
}

// The scan thread redraws the bar while the menu thread draws it active or idle: one picture of the
// bar at a time, never half of each.
TEST_F(ScanPage, TheScanThreadAndTheMenuDrawTheBarInTurn) {
    OsdFocus_Set(kScanButton);
    CaptureOutput([] {
        std::thread scan([] {
            for (int f = 1000; f <= 2000; f += 10) OSD_ChnScan_Callback('F', 2000, 1000, 1, f);
        });
        const OsdControl& bar = gOsdControl[88];
        for (int i = 0; i < 50; i++) bar.proc(88, i % 2, bar.data, nullptr);
        scan.join();
    });
    EXPECT_EQ(Percent(), 100);
}

// Without a channel held by the TV output there is no tuner to scan: OK starts nothing.
TEST_F(ScanPage, OkWithoutAChannelOnTheTvOutputStartsNothing) {
    OsdFocus_Set(kScanButton);
    const OsdControl& c = gOsdControl[kScanButton];
    CaptureOutput([&] { c.proc(87, kOsdFocusCode, c.data, nullptr); });
    unsigned long waiting = queue.Waiting();
    CaptureOutput([&] { c.proc(87, KEY_OK, c.data, nullptr); });
    EXPECT_EQ(OsdFocus_Current(), kScanButton);
    EXPECT_EQ(queue.Waiting(), waiting);
    EXPECT_EQ(static_cast<CtlStatic*>(c.data)->focus, 1);
}

}  // namespace
