// Picture and channel-scan pages.
#include "kel_ctl_pic_chn_set.h"

#include <cstdio>
#include <iterator>

#include "kel_control_desktop.h"
#include "kel_dev.h"
#include "kel_dvs_ctl.h"
#include "kel_dvs_ctl_creat.h"

namespace {

constexpr int kPictureItem = 1;
constexpr int kFirstBox = 6;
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

CtlEdit g_boxes[std::size(kBoxes)];
CtlStatic g_defaults;

CtlEdit* box_of(int id) { return &g_boxes[id - kFirstBox]; }

// The decoder input of the source on the TV: 1 for source 0, 2 for source 1; 0 while the output
// shows none.
int shown_input() {
    int source = gCtrlDesktop.source;
    return source == 0 || source == 1 ? source + 1 : 0;
}

void apply_to_chip(int id, int input) {
    if (input) kBoxes[id - kFirstBox].apply(input, box_of(id)->value);
}

// A new value of box `id`: to the chip, into the settings file, the box drawn focused.
void apply(int id) {
    apply_to_chip(id, shown_input());
    Osd_Para_Save(id);
    CtlEditDefaultProc(id, 0, box_of(id));
}

int msg_error(int id) {
    printf("the %d msg type error!!!!\n", id);
    return 0;
}

int OsdCtl_PB_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    if (code == kOsdFocusCode) {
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
            CtlEdit_Leave(id, box, id + 1);
            break;
        case KEY_LEFT:
            CtlEdit_Leave(id, box, id == kFirstBox ? kPictureItem : id - 1);
            break;
        case KEY_MENU:
            CtlEdit_Leave(id, box, kPictureItem);
            break;
        case KEY_OK:
            break;
        default:
            return msg_error(id);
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
            leave_button(id, kLastBox);
            break;
        case KEY_DOWN:
        case KEY_RIGHT:
            leave_button(id, kFirstBox);
            break;
        case KEY_MENU:
            leave_button(id, kPictureItem);
            break;
        case KEY_OK:
            for (int box = kFirstBox; box <= kLastBox; box++) {
                box_of(box)->value = kDefaultValue;
                Osd_Para_Save(box);
                CtlEditDefaultProc(box, 1, box_of(box));
            }
            for (int box = kFirstBox; box <= kLastBox; box++) apply_to_chip(box, shown_input());
            break;
        default:
            return msg_error(id);
    }
    return 0;
}

void register_control(int id, OsdCtlProc proc, void* data) {
    OsdControl& c = gOsdControl[id];
    c.kind = 2;
    c.id = id;
    c.proc = proc;
    c.data = data;
    CreatContrl(&c);
}

}  // namespace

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
        box.length = 2;
        box.value = kDefaultValue;
        box.x = 400;
        box.y = kBoxes[id - kFirstBox].y;
        box.width = 10;
        box.height = 23;
        register_control(id, OsdCtl_PB_Porc, &box);
        Osd_Para_Read(id);
    }
    g_defaults = {0, {0, 374, 334, 153, 46}, "/diff/ctl_pic_para_def_focus.jpg", "/diff/ctl_pic_para_def_normal.jpg",
                  nullptr};
    register_control(kDefaultsButton, OsdCtl_PicParaDefaulPorc, &g_defaults);
    // Both inputs start with the stored picture; nothing is saved.
    for (int input = 1; input <= 2; input++)
        for (int id = kFirstBox; id <= kLastBox; id++) apply_to_chip(id, input);
}
