// Picture and channel-scan pages.
#include "osd/kel_ctl_pic_chn_set.h"

#include <cstdio>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "devices/kel_avchip.h"
#include "devices/kel_set_tv.h"
#include "media/kel_avenc_cb.h"
#include "media/kel_local_out.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_debug.h"

namespace {

// Ids kFirstBox to kLastBox must stay consecutive and in the order of kBoxes: box_of and
// apply_to_chip index with id minus kFirstBox and check no range. Id 8, for example, takes entry
// 2, the hue.
constexpr int kFirstBox = kBrightnessBox;
constexpr int kLastBox = 9;
constexpr int kDefaultsButton = 10;
constexpr int kDefaultValue = 50;

// The boxes by id - 6 and the chip setting each one drives.
struct PictureBox {
    int y;
    int (*apply)(int input, int value);
};
const PictureBox kBoxes[] = {{108, Kel_Driver_SetBright},
                             {167, Kel_Driver_SetContrast},
                             {227, Kel_Driver_SetHue},
                             {287, Kel_Driver_SetSat}};

// Sized from kBoxes, so a new row there enlarges it by itself. kLastBox has to be raised by hand,
// and id 10 is already taken by the defaults button.
CtlEdit g_boxes[std::size(kBoxes)];
CtlStatic g_defaults;

CtlEdit* box_of(int id) {
    return &g_boxes[id - kFirstBox];
}

// The decoder input of the source on the TV: 1 for source 0, 2 for source 1; 0 while the output
// shows none.
int shown_input() {
    int source = gCtrlDesktop.source;
    return source == 0 || source == 1 ? source + 1 : 0;
}

// Input 0 skips the chip only: the callers still save and draw the value, so a change made while
// no source is shown is kept in the settings.
void apply_to_chip(int id, int input) {
    if (input) kBoxes[id - kFirstBox].apply(input, box_of(id)->value);
}

// A new value of box `id`: to the chip, into the settings file, the box drawn focused.
void apply(int id) {
    {
        // The hold lives to the end of this block, so it spans the chip write and the save as one
        // step; the drawing below runs after it is gone.
        auto hold = Osd_Para_PictureHold();
        apply_to_chip(id, shown_input());
        Osd_Para_Save(id);
    }
    CtlEditDefaultProc(id, 0, box_of(id));
}

// Focus is handled first, then the key is offered to the number entry with the limits 0 and 99.
// Only a key it does not take reaches the switch, which moves between the controls.
int OsdCtl_PB_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    if (code == kOsdFocusCode) {
        // Entry state is dropped whenever the box gains the focus, so nothing carries over from an
        // earlier visit.
        box->entry = 0;
        CtlEditDefaultProc(id, 0, box);
        return 0;
    }
    if (CtlEdit_NumberKey(box, code, 0, 99)) {
        apply(id);
        return 0;
    }
    switch (code) {
        case KEY_RIGHT:
            // From the last box, 9, this gives 10, the defaults button, which is why that id must
            // directly follow the boxes.
            CtlEdit_Leave(id, box, id + 1);
            break;
        case KEY_LEFT:
            CtlEdit_Leave(id, box, id == kFirstBox ? kPictureItem : id - 1);
            break;
        case KEY_MENU:
            CtlEdit_Leave(id, box, kPictureItem);
            break;
        // Nothing is left to confirm, as each new value was applied and saved when it was entered;
        // the case keeps OK from being reported as an unknown code.
        case KEY_OK:
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

void leave_button(int id, int next) {
    SendSoftMsg(next, kOsdFocusCode);
    CtlStaticDefaultProc(id, 1, &g_defaults);
}

int OsdCtl_PicParaDefaulPorc(int id, int code, void*, const OsdMsg*) {
    switch (code) {
        case kOsdFocusCode:
            CtlStaticDefaultProc(id, 0, &g_defaults);
            break;
        case KEY_UP:
        case KEY_LEFT:
            // The button closes the ring of controls: backwards it leads to box 9, forwards to box
            // 6.
            leave_button(id, kLastBox);
            break;
        case KEY_DOWN:
        case KEY_RIGHT:
            leave_button(id, kFirstBox);
            break;
        case KEY_MENU:
            leave_button(id, kPictureItem);
            break;
        case KEY_OK: {
            // Held to the end of the case, over all four saves and chip writes. The braces are
            // required: without them the jump to default would cross this initialisation, which
            // C++ rejects.
            auto hold = Osd_Para_PictureHold();
            for (int box = kFirstBox; box <= kLastBox; box++) {
                box_of(box)->value = kDefaultValue;
                Osd_Para_Save(box);
                CtlEditDefaultProc(box, 1, box_of(box));
            }
            for (int box = kFirstBox; box <= kLastBox; box++) apply_to_chip(box, shown_input());
            break;
        }
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

}  // namespace

// The page picture is drawn first because the button and boxes lie on top of it. Each box is
// reloaded before it is drawn, so it shows the stored value.
void Init_Disp_Pic_Page() {
    Osd_Show_Picture("/diff/ctl_pic_para_page.jpg", gPosition1);
    CtlStaticDefaultProc(kDefaultsButton, 1, &g_defaults);
    for (int id = kFirstBox; id <= kLastBox; id++) {
        Osd_Para_Read(id);
        CtlEditDefaultProc(id, 1, box_of(id));
    }
}

void KelOsdCreat_Pic_ParaAdjProgressBar() {
    for (int id = kFirstBox; id <= kLastBox; id++) {
        CtlEdit& box = *box_of(id);
        box = CtlEdit{};
        // Two digits fit the upper limit of 99 in OsdCtl_PB_Porc; a limit of 100 would need a
        // longer box.
        box.length = 2;
        box.value = kDefaultValue;
        box.x = 400;
        box.y = kBoxes[id - kFirstBox].y;
        box.width = 10;
        box.height = 23;
        Osd_Ctl_Register(id, 2, OsdCtl_PB_Porc, &box);
        Osd_Para_Read(id);
    }
    g_defaults = {0,
                  {0, 374, 334, 153, 46},
                  "/diff/ctl_pic_para_def_focus.jpg",
                  "/diff/ctl_pic_para_def_normal.jpg",
                  nullptr};
    Osd_Ctl_Register(kDefaultsButton, 2, OsdCtl_PicParaDefaulPorc, &g_defaults);
    // Both inputs start with the stored picture; nothing is saved.
    for (int input = 1; input <= 2; input++)
        for (int id = kFirstBox; id <= kLastBox; id++) apply_to_chip(id, input);
}

// ---- Channel-scan page

namespace {

constexpr int kScanKindSwitch = 12;
constexpr int kSignalSwitch = 13;
constexpr int kScanBar = 88;
constexpr int kCountries = 45;
constexpr int kTvOutputSlot = 3;
enum ButtonState : uint8_t { kButtonNormal = 0, kButtonFocused = 1, kButtonActive = 2 };

// The longest name, "/diff/country_44.jpg", takes 20 characters and its end mark, so 24 bytes
// suffice. g_country_pictures points into this array, which therefore has to live as long as the
// switch.
char g_country_names[kCountries][24];
const char* g_country_pictures[kCountries];
const char* const kScanKindPictures[] = {"/diff/scan_type_0.jpg", "/diff/scan_type_1.jpg"};
const char* const kSignalPictures[] = {"/diff/signal_type_item_0.jpg", "/diff/signal_type_item_1.jpg"};
CtlSwitchBox g_switches[3];  // 11 to 13

// The bar and its three texts: written by the scan thread, drawn by both threads, under the lock.
std::mutex g_bar_lock;
char g_found_text[32], g_percent_text[32], g_freq_text[32];
CtlItem g_bar_items[4];
CtlProgressBar g_bar;

// Set when a scan starts from the page: its end with channels completes the first configuration.
std::atomic<bool> g_page_scan{false};

CtlSwitchBox* switch_of(int id) {
    return &g_switches[id - kCountrySwitch];
}
// The button is created elsewhere and found through the control table, so kScanButton must be
// registered with a CtlStatic before the page is drawn or the bar gets a message.
CtlStatic* button() {
    return static_cast<CtlStatic*>(gOsdControl[kScanButton].data);
}

// LEFT and RIGHT change only the switch's current item; the scan sees the choice when start_scan
// reads it. UP and DOWN run through the three switches and the scan button as a ring.
int OsdCtlSelectProc(int id, int code, void*, const OsdMsg*) {
    CtlSwitchBox* sw = switch_of(id);
    auto leave = [&](int next) {
        SendSoftMsg(next, kOsdFocusCode);
        CtlSWitchBoxHorDefaultProc(id, 1, sw);
    };
    switch (code) {
        case kOsdFocusCode:
            CtlSWitchBoxHorDefaultProc(id, 0, sw);
            break;
        case KEY_RIGHT:
        case KEY_LEFT:
            sw->current = Ctl_StepItem(sw->current, sw->count, code == KEY_RIGHT ? 1 : -1);
            CtlSWitchBoxHorDefaultProc(id, 0, sw);
            break;
        case KEY_UP:
            leave(id == kCountrySwitch ? kScanButton : id - 1);
            break;
        case KEY_DOWN:
            leave(id == kSignalSwitch ? kScanButton : id + 1);
            break;
        case KEY_MENU:
            leave(kChannelItem);
            break;
        case KEY_OK:
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

void start_scan() {
    // A negative tuner ends the start before the bar is told anything, so the button keeps its
    // state and OK can be tried again.
    int tuner = AVEnc_Schu_GetUsedChn(kTvOutputSlot);
    if (tuner < 0) {
        Kel_Printf(LOG_INFO, "No channel on the TV output: no scan\n");
        return;
    }
    int country = switch_of(kCountrySwitch)->current;
    // Position 1 of this switch gives 'C' and position 0 gives 'F'. The signal switch below also
    // yields a 'C', but from position 0 and for a different parameter, so the two letters must not
    // be swapped.
    int scan_kind = switch_of(kScanKindSwitch)->current == 1 ? 'C' : 'F';
    int table_kind = switch_of(kSignalSwitch)->current == 1 ? 'A' : 'C';
    // A scan that runs already (a client's) keeps its driver and country: the page only shows it
    // running, and OK stops it.
    if (Kel_TVScan_IsScanning()) {
        Kel_Printf(LOG_INFO, "A scan runs already\n");
    } else {
        int standard = 0;
        Kel_TVScan_SetCountry(tuner, country, &standard);
        Kel_Vo_Reset();
        g_page_scan =
            Kel_TVScan_Start_FromOSD(tuner, country, scan_kind, table_kind, 0, 0, OSD_ChnScan_Callback) == 0;
    }
    SendSoftMsg(kScanBar, 0);
}

// The bar hands the focus back to the button, whose state follows the bar's.
int OsdCtl_Chn_Scan_Pb_Porc(int id, int code, void*, const OsdMsg*) {
    if (code != 0 && code != 1) return Ctl_MsgTypeError(id);
    {
        // The lock covers only the bar and is released before the button is changed and messaged.
        std::scoped_lock l(g_bar_lock);
        g_bar.focus = code == 0;
        Update_PBV2(&g_bar);
    }
    // The button gets the same focus code at a scan's start and end; the state set here beforehand
    // is what tells CtlStaticTristateDefaultProc the two cases apart.
    button()->focus = code == 0 ? kButtonFocused : kButtonNormal;
    SendSoftMsg(kScanButton, kOsdFocusCode);
    return 0;
}

void register_switch(int id, uint8_t count, uint8_t current, int y, const char* const* pictures) {
    *switch_of(id) = {0, count, current, {0, 458, y, 122, 24}, pictures};
    Osd_Ctl_Register(id, 2, OsdCtlSelectProc, switch_of(id));
}

}  // namespace

int OsdCtl_ChnScanStartButtonProc(int id, int code, void* data, const OsdMsg*) {
    auto* b = static_cast<CtlStatic*>(data);
    // Taken from the button's own state, not from the scanner. While it is true, OK stops the scan
    // and the keys that would leave the button do nothing, so the focus stays here until the scan
    // ends.
    bool scanning = b->focus == kButtonActive;
    auto leave = [&](int next) {
        if (scanning) return;
        SendSoftMsg(next, kOsdFocusCode);
        CtlStaticTristateDefaultProc(id, 1, b);
    };
    switch (code) {
        case kOsdFocusCode:
        case 1:
            CtlStaticTristateDefaultProc(id, code, b);
            break;
        case KEY_OK:
            if (scanning) {
                Kel_TVScan_Stop();
                SendSoftMsg(kScanBar, 1);
            } else {
                start_scan();
            }
            break;
        case KEY_UP:
            leave(kSignalSwitch);
            break;
        case KEY_DOWN:
            leave(kCountrySwitch);
            break;
        case KEY_MENU:
            leave(kChannelItem);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// Progress steps hold the bar's lock while they rewrite the texts and redraw; the end, event 0,
// takes no lock and hands the bar's last redraw to the menu thread by message. Other events are
// ignored.
void OSD_ChnScan_Callback(int event, int a, int b, int found, int frequency) {
    if (event == 'C' || event == 'F') {
        std::scoped_lock l(g_bar_lock);
        long percent = 0;
        if (event == 'C') {
            snprintf(g_found_text, sizeof g_found_text, "%d/%d", found, a);
            // Word 15 of 60 gives 25; an empty table counts as finished, which also avoids
            // dividing by zero.
            percent = a > 0 ? long(b) * 100 / a : 100;
            printf("all chn: %d scan chn: %d get chn: %d freq: %d\n", a, b, found, frequency);
        } else {
            snprintf(g_found_text, sizeof g_found_text, "%d", found);
            // The first step's fine tuning can go below the start, the last step reach the end.
            percent = a != b ? (long(frequency) - b) * 100 / (long(a) - b) : 100;
            printf("max freq: %d min freq: %d get chn: %d freq: %d\n", a, b, found, frequency);
        }
        g_bar.percent = int(std::clamp(percent, 0L, 100L));
        // One unit is 1/16 MHz, so 7700 is shown as 481.25MHZ.
        snprintf(g_freq_text, sizeof g_freq_text, "%.2fMHZ", frequency * 0.0625);
        snprintf(g_percent_text, sizeof g_percent_text, "%d%%", g_bar.percent);
        Update_PBV2(&g_bar);
        return;
    }
    if (event != 0) return;
    int tuner = AVEnc_Schu_GetUsedChn(kTvOutputSlot);
    int lowest = Kel_TVChnGet_MinChnNo();
    // The tuner goes to the lowest channel number in the table; -1 means there is none, and the
    // tuner is then left as the scan set it.
    if (tuner >= 0 && lowest != -1) Kel_TVChnSet_AsNo(tuner, lowest);
    Kel_TVScan_Stop();
    // The exchange must stay first in the condition: it clears the flag even when the other tests
    // fail. Otherwise a later scan started by a client could complete the first configuration.
    if (g_page_scan.exchange(false) && lowest != -1 && gCtrlDesktop.first_config == 0) {
        gCtrlDesktop.first_config = 1;
        Osd_Para_Save(0);
    }
    // The viewer may have left the page after a stop: the end changes neither screen nor focus then.
    int current = OsdFocus_Current();
    if (current == kScanButton || current == kScanBar) SendSoftMsg(kScanBar, 1);
    printf("scan channel stop\n");
}

void Init_Disp_Chn_Lev1_Page() {
    Osd_Show_Picture("/diff/ctl_lev2_chn_scan.jpg", gPosition1);
    for (int id = kCountrySwitch; id <= kSignalSwitch; id++) CtlSWitchBoxHorDefaultProc(id, 1, switch_of(id));
    CtlStaticTristateDefaultProc(kScanButton, 1, button());
}

// The main menu comes first because the page is drawn into it, and the focus message last, as the
// page draws all its controls unfocused.
int First_PowerOn_Config_ChnTable() {
    Main_Menu_Init();
    Init_Disp_Chn_Lev1_Page();
    SendSoftMsg(kCountrySwitch, kOsdFocusCode);
    return 0;
}

void KelOsdCreat_Chn_Lev1() {
    for (int i = 0; i < kCountries; i++) {
        snprintf(g_country_names[i], sizeof g_country_names[i], "/diff/country_%d.jpg", i);
        g_country_pictures[i] = g_country_names[i];
    }
    register_switch(kCountrySwitch, kCountries, 39, 95, g_country_pictures);
    register_switch(kScanKindSwitch, 2, 1, 133, kScanKindPictures);
    register_switch(kSignalSwitch, 2, 0, 170, kSignalPictures);
    // This comes after the switches are registered, because register_switch assigns the whole
    // switch and would overwrite anything loaded earlier.
    Osd_Para_Read(kChannelItem);

    g_bar_items[0] = {0, 1, {0, 267, 260, 220, 26}, "/diff/chn_scan_getchn.jpg", "/diff/chn_scan_getchn.jpg"};
    // This item and the next two point at the text buffers themselves, so the scan callback only
    // rewrites the buffers and redraws the bar, without touching the items.
    g_bar_items[1] = {0, 0, {0, 472, 265, 80, 26}, g_found_text, nullptr};
    g_bar_items[2] = {0, 0, {0, 572, 305, 80, 26}, g_percent_text, nullptr};
    g_bar_items[3] = {0, 0, {0, 342, 350, 100, 40}, g_freq_text, nullptr};
    g_bar = {0, 4, {0, 72, 80, 287, 21}, 0, 275, 299, 21, 287, nullptr, g_bar_items};
    Osd_Ctl_Register(kScanBar, 2, OsdCtl_Chn_Scan_Pb_Porc, &g_bar);
}
