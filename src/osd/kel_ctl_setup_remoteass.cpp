// Remote-assistance pages.
#include "osd/kel_ctl_setup_remoteass.h"

#include "board/board.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_keyboard.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"

namespace {

// Draws the remote-assistance pages and moves the focus between their controls. The radio box
// chooses which of the two pages is shown; a key that leaves a control works out the next one,
// sends it the focus code and redraws the control being left as normal. The static control structs
// below are the shared state: the page functions draw from them, and the check box's tick decides
// whether the two router boxes are drawn and can be reached. The controls must be registered
// before a page is drawn, and a page picture must go down before the controls that lie on it.
constexpr uint8_t kNoAssistance = 1;

const char* const kRadioPictures[4] = {
    "/comm/ctl_week_radiobox_focus_select.jpg", "/comm/ctl_week_radiobox_focus_nor.jpg",
    "/comm/ctl_week_radiobox_normal_select.jpg", "/comm/ctl_week_radiobox_normal_nor.jpg"};
const OsdArea kRadioItems[2] = {{0, 458, 101, 15, 15}, {0, 548, 101, 15, 15}};

CtlRadioBox g_radio;
// The index is the control id minus 41, so box 43 is g_boxes[2].
CtlEdit g_boxes[4];  // 41 to 44
CtlCheckItem g_unknown_item;
CtlCheckBox g_unknown;

bool unknown_account() {
    return g_unknown_item.ticked != 0;
}

// Code 0 draws the control focused and code 1 normal, here and in the other draw helpers.
void radio_draw(int code) {
    CtlRadioBoxDefaultProc(kRemoteAssRadio, code, &g_radio);
}
void box_draw(int id, int code) {
    CtlEditTextDefaultProc(id, code, &g_boxes[id - kRemoteAssNumberBox]);
}
void check_draw(int code) {
    CtlCheckBoxDefaultProc(kRemoteAssUnknownBox, code, &g_unknown);
}

// The button's struct comes out of the control table, so the button has to be registered before
// either page is drawn.
void ok_draw(int code) {
    CtlStaticDefaultProc(kRemoteAssOkButton, code,
                         static_cast<CtlStatic*>(gOsdControl[kRemoteAssOkButton].data));
}

// Where the radio box's DOWN (and RIGHT on its second choice) goes: the OK button of the
// no-assistance page, or the first box of the assistance page.
int below_radio() {
    // Goes by `selected`, the choice confirmed with OK, not by the cursor `current`: if the cursor
    // is moved to the second choice without OK, the assistance page is still shown and DOWN still
    // leads to box 41.
    return g_radio.selected == kNoAssistance ? kRemoteAssOkButton : kRemoteAssNumberBox;
}

// LEFT and RIGHT first move the cursor between the two choices and leave the box only from its
// outer end. A case that leaves sets `next` and reaches the common tail; the others return before
// it.
int OsdCtl_Setup_RemoteAss_RadioBox_Porc(int id, int code, void*, const OsdMsg*) {
    int next = -1;
    switch (code) {
        case kOsdFocusCode:
            radio_draw(0);
            return 0;
        case KEY_OK:
            g_radio.selected = g_radio.current;
            if (g_radio.selected == kNoAssistance)
                Init_Disp_Setup_RemoteAss_Disable_Page();
            else
                Init_Disp_Setup_RemoteAss_Enable_Page();
            // The new page was drawn with its picture first, so the radio box has to be put back
            // on top, still focused.
            radio_draw(0);
            return 0;
        case KEY_RIGHT:
            if (g_radio.current == 0) {
                g_radio.current = 1;
                radio_draw(0);
                return 0;
            }
            next = below_radio();
            break;
        case KEY_LEFT:
            if (g_radio.current == 1) {
                g_radio.current = 0;
                radio_draw(0);
                return 0;
            }
            next = kRemoteAssItem;
            break;
        case KEY_DOWN:
            next = below_radio();
            break;
        case KEY_MENU:
            next = kRemoteAssItem;
            break;
        case KEY_UP:
            return 0;
        default:
            return Ctl_MsgTypeError(id);
    }
    SendSoftMsg(next, kOsdFocusCode);
    radio_draw(1);
    return 0;
}

// The keys of the boxes 41 to 44 and the check box 45: where each leaves to. -1 for the box
// after the phone number, which depends on the check box.
struct AssistKeys {
    int id;
    int forward;  // KEY_RIGHT, KEY_DOWN
    int up;
    int left;
    // LEFT out of this box also puts the radio cursor back on the first choice.
    bool left_resets_radio;
};
// The two markers are negative so that they cannot equal a control id; resolve() replaces them
// when the key is pressed, because the tick may have changed since.
constexpr int kAfterPhone = -1;
constexpr int kAboveCheck = -2;
// Indexed by id minus 41, so the rows must stay in id order from 41 to 45.
constexpr AssistKeys kAssistKeys[] = {
    {kRemoteAssNumberBox, kRemoteAssPhoneBox, kRemoteAssRadio, kRemoteAssRadio, true},
    {kRemoteAssPhoneBox, kAfterPhone, kRemoteAssNumberBox, kRemoteAssNumberBox, false},
    {kRemoteAssRouterNameBox, kRemoteAssRouterPasswordBox, kRemoteAssPhoneBox, kRemoteAssPhoneBox, false},
    {kRemoteAssRouterPasswordBox, kRemoteAssUnknownBox, kRemoteAssRouterNameBox, kRemoteAssRouterNameBox,
     false},
    {kRemoteAssUnknownBox, kRemoteAssOkButton, kAboveCheck, kAboveCheck, false},
};

// With the account unknown the router boxes are skipped both ways: DOWN from 42 gives 45 and UP
// from 45 gives 42. Otherwise the same keys give 43 and 44.
int resolve(int target) {
    if (target == kAfterPhone) return unknown_account() ? kRemoteAssUnknownBox : kRemoteAssRouterNameBox;
    if (target == kAboveCheck) return unknown_account() ? kRemoteAssPhoneBox : kRemoteAssRouterPasswordBox;
    return target;
}

void draw_own(int id, int code) {
    if (id == kRemoteAssUnknownBox)
        check_draw(code);
    else
        box_draw(id, code);
}

int OsdCtl_Setup_RemoteAss_Proc(int id, int code, void*, const OsdMsg*) {
    const AssistKeys& keys = kAssistKeys[id - kRemoteAssNumberBox];
    int next = -1;
    switch (code) {
        case kOsdFocusCode:
            draw_own(id, 0);
            return 0;
        case KEY_OK:
            if (id == kRemoteAssUnknownBox) {
                g_unknown_item.ticked = !g_unknown_item.ticked;
                // The tick decides what stands in the place of boxes 43 and 44, so the whole page
                // is redrawn, with the check box focused. Their texts stay in g_boxes while
                // covered.
                CtlUnknownCheckBoxDefaultProc(id, 0, &g_unknown);
            } else {
                Keyboard_Open(id, g_boxes[id - kRemoteAssNumberBox].text);
            }
            return 0;
        case KEY_RIGHT:
        case KEY_DOWN:
            next = resolve(keys.forward);
            break;
        case KEY_UP:
            next = resolve(keys.up);
            break;
        case KEY_LEFT:
            // The radio box may have been left with its cursor on the second choice; the reset
            // makes it take the focus on the first.
            if (keys.left_resets_radio) g_radio.current = 0;
            next = resolve(keys.left);
            break;
        case KEY_MENU:
            g_radio.current = 0;
            next = kRemoteAssRadio;
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    SendSoftMsg(next, kOsdFocusCode);
    draw_own(id, 1);
    return 0;
}

CtlEdit text_box(int y, uint8_t secret) {
    CtlEdit box{};
    box.digit_style = 1;
    box.length = 16;
    box.x = 462;
    box.y = y;
    box.width = 140;
    box.height = 22;
    box.secret = secret;
    return box;
}
}  // namespace

// The page draws its check box normal, so the one drawn with `code` must come last. The id and
// data arguments are not used.
int CtlUnknownCheckBoxDefaultProc(int, int code, void*) {
    Init_Disp_Setup_RemoteAss_Enable_Page();
    radio_draw(1);
    check_draw(code);
    return 0;
}

int OsdCtl_SetupRemoteAssOKPorc(int id, int code, void* data, const OsdMsg*) {
    auto* button = static_cast<CtlStatic*>(data);
    int next = kRemoteAssRadio;
    switch (code) {
        case kOsdFocusCode:
            CtlStaticDefaultProc(id, 0, button);
            return 0;
        case KEY_OK:
            // The save has to come before the shutdown steps, as the reboot ends this run; the
            // four seconds keep the notice on screen.
            Osd_Para_Save(kRemoteAssRadio);
            PowerOffDealwith();
            Clear_Osd_Area(&gPosRecList);
            Osd_Show_Picture("/diff/notice_rebooting_page.jpg", gPosCaution);
            board_sleep(4);
            Osd_Reboot();
            return 0;
        case KEY_UP:
        case KEY_LEFT:
            // The check box exists on the assistance page alone; from the other page UP and LEFT
            // go to the radio box, the default of `next`.
            if (g_radio.selected != kNoAssistance) next = kRemoteAssUnknownBox;
            break;
        case KEY_MENU:
        case KEY_RIGHT:
        case KEY_DOWN:
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    SendSoftMsg(next, kOsdFocusCode);
    CtlStaticDefaultProc(id, 1, button);
    return 0;
}

void Init_Disp_SetupRemoteAss_Page() {
    Osd_Para_Read(kRemoteAssRadio);
    if (g_radio.selected == kNoAssistance)
        Init_Disp_Setup_RemoteAss_Disable_Page();
    else
        Init_Disp_Setup_RemoteAss_Enable_Page();
    radio_draw(1);
}

void Init_Disp_Setup_RemoteAss_Enable_Page() {
    Osd_Show_Picture("/diff/ctl_setup_remoteass_en_ini.jpg", gPosition2);
    box_draw(kRemoteAssNumberBox, 1);
    box_draw(kRemoteAssPhoneBox, 1);
    if (unknown_account()) {
        // The covers are a little larger than the boxes they hide: 144 by 24 at (460, 246)
        // encloses box 43, which is 140 by 22 at (462, 248).
        for (int y : {246, 292})
            Osd_Show_Picture("/comm/ctl_setup_remoteass_unknownaccpwd_icon.jpg", {0, 460, y, 144, 24});
    } else {
        box_draw(kRemoteAssRouterNameBox, 1);
        box_draw(kRemoteAssRouterPasswordBox, 1);
    }
    check_draw(1);
    ok_draw(1);
}

void Init_Disp_Setup_RemoteAss_Disable_Page() {
    Osd_Show_Picture("/diff/ctl_setup_remoteass_dis_ini.jpg", gPosition2);
    ok_draw(1);
}

void KelOsdCreat_Setup_RemoteAss_Lev2() {
    g_radio = {0, 2, 0, 0, {}, kRadioItems};
    // An array member cannot be initialised from another array, so the picture paths are copied
    // one by one, in the same order.
    for (int i = 0; i < 4; i++) g_radio.pictures[i] = kRadioPictures[i];
    Osd_Ctl_Register(kRemoteAssRadio, 7, OsdCtl_Setup_RemoteAss_RadioBox_Porc, &g_radio);
}

void KelOsdCreat_Setup_RemoteAss_EnableLev3() {
    static const int kY[4] = {154, 201, 248, 294};
    for (int i = 0; i < 4; i++) {
        // The comparison is true for i = 3 alone, so box 44, the router password, is the one
        // marked secret.
        g_boxes[i] = text_box(kY[i], kRemoteAssNumberBox + i == kRemoteAssRouterPasswordBox);
        Osd_Ctl_Register(kRemoteAssNumberBox + i, 3, OsdCtl_Setup_RemoteAss_Proc, &g_boxes[i]);
    }
}

void KelOsdCreat_Setup_RemoteAss_UnknowCheckBox() {
    g_unknown_item = {0, 0, {0, 460, 324, 13, 13}};
    g_unknown = {1,
                 0,
                 {"/comm/ctl_week_checkbox_focus_select.jpg", "/comm/ctl_week_checkbox_focus_nor.jpg",
                  "/comm/ctl_week_checkbox_normal_select.jpg", "/comm/ctl_week_checkbox_normal_nor.jpg"},
                 &g_unknown_item};
    Osd_Ctl_Register(kRemoteAssUnknownBox, 6, OsdCtl_Setup_RemoteAss_Proc, &g_unknown);
}
