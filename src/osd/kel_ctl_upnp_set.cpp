// UPnP pages.
#include "osd/kel_ctl_upnp_set.h"

#include <strings.h>

#include <cstdio>
#include <iterator>

#include "net/kel_dev_search.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_debug.h"

namespace {

constexpr int kOkButton = 63;
enum UpnpMode { kAuto = 0, kCustom = 1, kDisabled = 2 };

// The port boxes of both pages: where RIGHT and LEFT go, and the row they sit on.
struct PortBox {
    int id;
    int right, left;
    int y;
};
// A row's position here is also its index in g_port_boxes. RIGHT on the custom page goes from 106
// to 107, 59 and then the OK button, while LEFT walks back and leaves 106 for the mode list.
constexpr PortBox kPortBoxes[] = {
    {106, 107, kUpnpModeList, 126}, {107, 59, 106, 190}, {59, kOkButton, 107, 253},
    {60, 61, kUpnpModeList, 126},   {61, 62, 60, 190},   {62, kOkButton, 61, 253},
};
constexpr int kCustomBoxes[3] = {106, 107, 59};
constexpr int kDisabledBoxes[3] = {60, 61, 62};

CtlStatic g_mode_items[3];
CtlListBox g_mode_list;
CtlEdit g_port_boxes[std::size(kPortBoxes)];

const PortBox* port_box(int id) {
    for (const PortBox& b : kPortBoxes)
        if (b.id == id) return &b;
    return nullptr;
}

// The offset of the id's row in kPortBoxes picks the record, so 60 at offset 3 gives
// g_port_boxes[3]. The id must be in the table: port_box returns null for any other, and that is
// not tested here.
CtlEdit* box_of(int id) {
    return &g_port_boxes[port_box(id) - kPortBoxes];
}

// The button's record is taken from the control table, so control 63 must be registered with a
// CtlStatic before any of these pages is drawn.
CtlStatic* ok_button() {
    return static_cast<CtlStatic*>(gOsdControl[kOkButton].data);
}

// A PPPoE line gets no port forwarding on its router's side: only the two UPnP modes are offered.
bool pppoe_way() {
    // Only the first five letters count and case does not matter, so "PPPoE" matches as well.
    return strncasecmp(gSystemInfo.netway, "pppoe", 5) == 0;
}

void draw_port_page(const int (&boxes)[3]) {
    Osd_Show_Picture("/comm/ctl_upnp_disable_ini_page.jpg", gPosition2);
    for (int id : boxes) {
        CtlEdit* box = box_of(id);
        // The drawing uses box->value; the text is brought in line with it so that no half-typed
        // digits stay behind.
        snprintf(box->text, sizeof box->text, "%d", box->value);
        CtlEditDefaultProc(id, 1, box);
    }
    CtlStaticDefaultProc(kOkButton, 1, ok_button());
}

void draw_mode_page(int mode) {
    if (mode == kCustom)
        Init_Disp_Upnp_Set_Custom_Page();
    else if (mode == kDisabled)
        Init_Disp_Upnp_Set_Diable_Page();
    else
        Init_Disp_Upnp_Set_Auto_Page();
}

uint8_t next_highlight(uint8_t current, int code) {
    // Without PPPoE all three entries are stepped through with wrap-around. With it, the highlight
    // swaps between entries 0 and 1, and a highlight standing on 2 goes to 1 on UP or to 0 on
    // DOWN.
    if (!pppoe_way()) return Ctl_StepItem(current, 3, code == KEY_UP ? -1 : 1);
    if (code == KEY_UP) return current == 1 ? 0 : 1;
    return current == 0 ? 1 : 0;
}

// The notices, then the reboot; a recording's part is closed first, whole and playable.
void notice_and_reboot() {
    Desktop_ClearMenuArea(gPosRecList);
    Osd_SettingsSaved_Reboot();
}

int value_of(int id) {
    return box_of(id)->value;
}

}  // namespace

bool Upnp_Ports_Clash(int rtsp, int control, int av) {
    return rtsp == control || rtsp == av || control == av;
}

void Init_Disp_Upnp_List_Page() {
    Osd_Para_Read(kUpnpModeList);
    Osd_Para_Read(59);
    Osd_Para_Read(60);
    Osd_Show_Picture("/comm/ctl_lev1_no_page.jpg", gPosition1);
    // DrawListBox paints only the entry at `current`, so `current` is moved over each row in turn.
    // Clearing the focus byte first makes a row left highlighted by an earlier visit come out
    // normal.
    for (uint8_t i = 0; i < g_mode_list.count; i++) {
        g_mode_list.current = i;
        g_mode_items[i].focus = 0;
        DrawListBox(&g_mode_list);
    }
    // The loop leaves `current` on the last row, so it is set back to the chosen mode; the
    // highlight and the page beside it then agree.
    g_mode_list.current = g_mode_list.selected;
    draw_mode_page(g_mode_list.selected);
}

void Init_Disp_Upnp_Set_Auto_Page() {
    Osd_Show_Picture("/comm/ctl_lev2_no_page.jpg", gPosition2);
    CtlStaticDefaultProc(kOkButton, 1, ok_button());
}

void Init_Disp_Upnp_Set_Custom_Page() {
    draw_port_page(kCustomBoxes);
}
void Init_Disp_Upnp_Set_Diable_Page() {
    draw_port_page(kDisabledBoxes);
}

int OsdCtl_Upnp_List_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* list = static_cast<CtlListBox*>(data);
    switch (code) {
        case kOsdFocusCode:
            CtlListBoxDefaultProc(id, 0, list);
            break;
        case KEY_UP:
        case KEY_DOWN:
            // The old entry has to be drawn without focus before `current` moves, since the
            // default procedure works on the entry `current` points at. The page that follows is a
            // preview: `selected` stays as it was until OK or RIGHT.
            CtlListBoxDefaultProc(id, 1, list);
            list->current = next_highlight(list->current, code);
            CtlListBoxDefaultProc(id, 0, list);
            draw_mode_page(list->current);
            break;
        case KEY_OK:
            CtlListBox_Select(list);
            CtlListBoxDefaultProc(id, 0, list);
            break;
        case KEY_RIGHT: {
            // RIGHT also chooses the highlighted mode, so the page entered is the one that the OK
            // button will save. The automatic mode has no port boxes and leads straight to the
            // button.
            CtlListBox_Select(list);
            static const int kFirstOfPage[3] = {kOkButton, 106, 60};
            SendSoftMsg(kFirstOfPage[list->selected < 3 ? list->selected : 0], kOsdFocusCode);
            CtlListBoxDefaultProc(id, 1, list);
            break;
        }
        case KEY_MENU:
        case KEY_LEFT:
            SendSoftMsg(kUpnpItem, kOsdFocusCode);
            CtlListBoxDefaultProc(id, 1, list);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// Focus, digits and UP/DOWN stay in the box and redraw it; RIGHT, LEFT and MENU leave it along the
// table. Edited ports live only in the box's value until the OK button saves them.
int OsdCtl_Upnp_Port_Proc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    const PortBox* where = port_box(id);
    if (!box || !where) return -1;
    if (code == kOsdFocusCode) {
        // With the entry mark cleared, the first digit typed replaces the old port instead of
        // being appended to it.
        box->entry = 0;
        CtlEditDefaultProc(id, 0, box);
        return 0;
    }
    if (CtlEdit_NumberKey(box, code, 1, 65535)) {
        CtlEditDefaultProc(id, 0, box);
        return 0;
    }
    switch (code) {
        case KEY_RIGHT:
            CtlEdit_Leave(id, box, where->right);
            break;
        case KEY_LEFT:
            CtlEdit_Leave(id, box, where->left);
            break;
        case KEY_MENU:
            CtlEdit_Leave(id, box, kUpnpModeList);
            break;
        default:
            box->entry = 0;
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

int OsdCtl_UpnpOKPorc(int id, int code, void* data, const OsdMsg*) {
    auto* button = static_cast<CtlStatic*>(data);
    switch (code) {
        case kOsdFocusCode:
            CtlStaticDefaultProc(id, 0, button);
            break;
        case KEY_OK: {
            // The chosen mode counts here, not the highlighted one.
            const int mode = g_mode_list.selected;
            if (mode == kCustom || mode == kDisabled) {
                const int(&boxes)[3] = mode == kCustom ? kCustomBoxes : kDisabledBoxes;
                // On a clash, for example 8000, 9000 and 8000, neither ports nor mode are saved,
                // no reboot follows and the button keeps the focus.
                if (Upnp_Ports_Clash(value_of(boxes[0]), value_of(boxes[1]), value_of(boxes[2]))) {
                    printf("[error]you has same port, please change it \n");
                    printf("may be you have some same port num !!\n");
                    break;
                }
                Osd_Para_Save(mode == kCustom ? 59 : 62);
            }
            // The ports are saved before the mode, and both before the reboot, which does not come
            // back to write anything more.
            Osd_Para_Save(kUpnpModeList);
            notice_and_reboot();
            break;
        }
        case KEY_MENU:
            SendSoftMsg(kUpnpModeList, kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        case KEY_UP:
        case KEY_LEFT:
            // UP and LEFT return to the control the button was reached from: the last port box of
            // a page, or the mode list for the automatic mode.
            SendSoftMsg(OsdFocus_Previous(), kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        case KEY_RIGHT:
        case KEY_DOWN: {
            const int previous = OsdFocus_Previous();
            // Arriving from 62 leads on to 60, the first box of the disabled page; 59 leads back
            // to itself. Any other origin, such as the mode list in automatic mode, leads to the
            // list.
            SendSoftMsg(previous == 59                     ? 59
                        : previous >= 60 && previous <= 62 ? 60
                                                           : kUpnpModeList,
                        kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        }
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

void KelOsdCreat_Upnp_Set_ListBox() {
    static const char* const kPictures[3][2] = {
        {"/diff/ctl_upnp_auto_focus.jpg", "/diff/ctl_upnp_auto_normal.jpg"},
        {"/diff/ctl_upnp_custom_focus.jpg", "/diff/ctl_upnp_custom_normal.jpg"},
        {"/diff/ctl_upnp_disable_focus.jpg", "/diff/ctl_upnp_disable_normal.jpg"},
    };
    // The rows are 31 pixels high and lie 31 apart, at y 93, 124 and 155, so they touch without
    // overlapping.
    for (int i = 0; i < 3; i++)
        g_mode_items[i] = {0, {0, 278, 93 + 31 * i, 184, 31}, kPictures[i][0], kPictures[i][1], nullptr};
    g_mode_list = {0, 3, 0, 0, 0, g_mode_items, nullptr};
    Osd_Ctl_Register(kUpnpModeList, 4, OsdCtl_Upnp_List_Porc, &g_mode_list);
    Osd_Para_Read(kUpnpModeList);
}

// The three port boxes of one page, with the stored ports.
static void create_port_boxes(const int (&ids)[3], int kind, int settings_id) {
    for (int id : ids) {
        CtlEdit* box = box_of(id);
        *box = CtlEdit{};
        box->digit_style = 1;
        box->align = 1;
        box->length = 5;
        // The start value 1 is the lowest port the key handling accepts, so the box holds a usable
        // number before the stored ports are read.
        box->value = 1;
        box->x = 486;
        box->y = port_box(id)->y;
        box->width = 10;
        box->height = 23;
        Osd_Ctl_Register(id, kind, OsdCtl_Upnp_Port_Proc, box);
    }
    // One read after the loop serves the whole page, once all three boxes are reset and
    // registered; read earlier, the ports would be wiped by the reset.
    Osd_Para_Read(settings_id);
}

void KelOsdCreat_Upnp_Set_CustomLev3() {
    create_port_boxes(kCustomBoxes, 3, 59);
}
void KelOsdCreat_Upnp_Set_DisableLev3() {
    create_port_boxes(kDisabledBoxes, 2, 60);
}
