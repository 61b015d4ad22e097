// Control kinds: records, drawing, default procedures and the shared key rules.
#include "osd/kel_dvs_ctl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "devices/kel_led.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_video_font.h"
#include "system/kel_dvs_end.h"

namespace {
// The "no" pictures are drawn in the same place and size as the arrows, which is how a control
// losing the focus erases them.
constexpr const char* kArrowUp = "/comm/arrow_item_switch_up.jpg";
constexpr const char* kArrowDown = "/comm/arrow_item_switch_down.jpg";
constexpr const char* kArrowNo = "/comm/arrow_item_switch_no.jpg";
constexpr const char* kArrowLeft = "/comm/arrow_item_switch_left.jpg";
constexpr const char* kArrowRight = "/comm/arrow_item_switch_right.jpg";
constexpr const char* kArrowHorNo = "/comm/arrow_item_switch_hor_no.jpg";
constexpr const char* kMarkErase = "/comm/ctl_listitem_normal.jpg";
constexpr const char* kMarkSelect = "/comm/ctl_listitem_select.jpg";

int show(const char* path, int layer, int x, int y, int width, int height) {
    return Kel_Osd_Display(path, layer, x, y, width, height, 1, 1);
}

// What a drawing routine prints for a null record.
constexpr const char* kNullStatic = "[drawstaticframe] the picture infomation is null";
constexpr const char* kNullBox = "[DrawEditFrame] the box infomation is null";
constexpr const char* kNullSwitch = "[DrawSwitchBox] the box infomation is null";
constexpr const char* kNullList = "[DrawListBox] the list infomation is null";
constexpr const char* kNullCheck = "[DrawCheckBox] the box infomation is null";
constexpr const char* kNullRadio = "[DrawRadioBox] the box infomation is null";
constexpr const char* kNullSlip = "[draw sliplist] the list infomation is null";
constexpr const char* kNullBar = "[Update_PB] the bar infomation is null";

// True (the routine's line printed) for a null record.
bool missing(const void* record, const char* line) {
    if (record) return false;
    printf("%s\n", line);
    return true;
}

// The focus byte a default procedure's code asks for: 1 for code 0, 0 for code 1, -1 (logged)
// for any other code.
int focus_for(int id, int code) {
    if (code == 0 || code == 1) return code == 0;
    printf("(default) the %d msg type error!!!!\n", id);
    return -1;
}

// A default procedure: a null record is reported with the drawing routine's line; code 0 or 1
// sets the focus byte (`mark` says where the kind keeps it), then the control is drawn.
template <class Record, class Mark, class Draw>
int default_proc(int id, int code, Record* record, const char* null_line, Mark mark, Draw draw) {
    if (missing(record, null_line)) return -1;
    int focus = focus_for(id, code);
    // An unknown code changes and draws nothing and still returns 0; -1 from here is kept for a
    // null record.
    if (focus < 0) return 0;
    mark(*record, uint8_t(focus));
    return draw(record);
}

// The kinds that keep one focus byte in their record.
template <class Record>
void own_focus(Record& r, uint8_t focus) {
    r.focus = focus;
}

int draw_static(const CtlStatic* c, const char* picture) {
    if (missing(c, kNullStatic)) return -1;
    return Osd_Show_Picture(picture, c->area);
}

// The area of a list's entry i, or null for none (255) or an index beyond the list.
const OsdArea* entry_area(const CtlListBox& list, unsigned i) {
    // `items` wins when a list has both tables. With neither, the result is null and no mark is
    // drawn.
    if (i == kCtlNone || i >= list.count) return nullptr;
    if (list.items) return &list.items[i].area;
    return list.wifi_items ? &list.wifi_items[i].area : nullptr;
}

// The chosen mark and the erasing one left of their entries; the erasing one first, so a list
// whose previous and current choice are the same shows the chosen mark.
void draw_marks(const CtlListBox& list) {
    if (const OsdArea* a = entry_area(list, list.prev_selected))
        show(kMarkErase, a->layer, a->x - 20, a->y, 28, 31);
    if (const OsdArea* a = entry_area(list, list.selected))
        show(kMarkSelect, a->layer, a->x - 20, a->y, 28, 31);
}

// An address is passed on as it stands, so its text must be terminated. Other texts are measured
// within the buffer, masked when secret and shortened when too long; all this happens on a copy,
// and box->text stays as typed.
int draw_text_box(const CtlEdit* box, bool address) {
    b_VIDEO_SetTextColor(0);
    b_VIDEO_SetTextBgColor(box->focus ? kCtlFocusColour : kCtlWhite);
    if (address) return b_TextOut(0, box->x, box->y, box->text, 1, 0);
    const size_t length = strnlen(box->text, sizeof box->text);
    // One star is shown for each character, so the length of a secret remains visible up to the
    // cut below.
    std::string shown = box->secret ? std::string(length, '*') : std::string(box->text, length);
    if (shown.size() > box->length) shown = shown.substr(0, 14) + "...";
    return b_TextOut(0, box->x, box->y, shown.c_str(), 1, 1);
}

void draw_items(const CtlItem* items, int count) {
    for (int i = 0; items && i < count; i++) Drew_UPItem(&items[i]);
}

// The done part in the focus colour (white while idle), the rest in the empty colour; the two
// always fill the whole bar.
void fill_bar(const CtlProgressBar& bar) {
    // The percentage is clamped so that neither part gets a negative width. A bar 200 pixels wide
    // at 37 % gets 74 done and 126 empty; at 130 % it is simply full.
    int done = bar.bar_width * std::clamp(bar.percent, 0, 100) / 100;
    BG_OUT(bar.bar_x, bar.bar_y, done, bar.bar_height, 0, bar.focus ? kCtlFocusColour : kCtlWhite);
    BG_OUT(bar.bar_x + done, bar.bar_y, bar.bar_width - done, bar.bar_height, 0, kCtlBarEmpty);
}
}  // namespace

// ---- Static pictures and buttons

int CtlStaticDefaultProc(int, int code, CtlStatic* c) {
    if (missing(c, kNullStatic)) return -1;
    if (code != 0 && code != 1) return 0;
    c->focus = code == 0;
    return draw_static(c, c->focus ? c->focus_pic : c->normal_pic);
}

// Code 1 always goes back to the normal picture. Code 0 repeated alternates between states 1 and
// 2: 0 becomes 1, 1 becomes 2, and 2 becomes 1 again.
int CtlStaticTristateDefaultProc(int, int code, CtlStatic* c) {
    if (missing(c, kNullStatic)) return -1;
    if (code == 1) {
        c->focus = 0;
        return draw_static(c, c->normal_pic);
    }
    if (code != 0) return 0;
    if (c->focus == 1) {
        c->focus = 2;
        // The third state's picture path is kept in `user`, so a control of this kind cannot use
        // that field for anything else.
        return draw_static(c, static_cast<const char*>(c->user));
    }
    c->focus = 1;
    return draw_static(c, c->focus_pic);
}

int CtlStaticADataDefaultProc(int, int code, CtlStaticItems* c) {
    if (missing(c, kNullStatic)) return -1;
    if (code != 0 && code != 1) return 0;
    c->focus = code == 0;
    Osd_Show_Picture(c->focus ? c->focus_pic : c->normal_pic, c->area);
    // The items lie on top of the focused picture and so come after it; without focus only the
    // normal picture is drawn.
    if (c->focus) draw_items(c->items, c->count);
    return 0;
}

int Drew_UPItem(const CtlItem* item) {
    if (missing(item, "[Drew_UPItem] the pointer is null")) return -1;
    const OsdArea& a = item->area;
    // For kind 0, focus_pic holds the text to write and not a picture path, and the focus byte has
    // no effect.
    if (item->kind == 0) return PutString(a.layer, a.x, a.y, 1, item->focus_pic);
    return Osd_Show_Picture(item->focus ? item->focus_pic : item->normal_pic, a);
}

// ---- Number and text boxes

int DrawEditFrame(const CtlEdit* box) {
    if (missing(box, kNullBox)) return -1;
    // The arrows are 14 pixels wide and centred over the digits: five digits of 10 pixels at x 486
    // put them at 486 + (50 - 14) / 2 = 504. One pixel stays free between the box and each arrow.
    int arrow_x = box->x + (box->width * box->length - 14) / 2;
    show(box->focus ? kArrowUp : kArrowNo, 0, arrow_x, box->y - 10, 14, 9);
    show(box->focus ? kArrowDown : kArrowNo, 0, arrow_x, box->y + box->height + 1, 14, 9);
    return Put_Num(0, box->x, box->y + 1, box->width, box->height, box->length, box->align, box->digit_style,
                   box->value, 1);
}

int CtlEditDefaultProc(int id, int code, CtlEdit* box) {
    return default_proc(id, code, box, kNullBox, own_focus<CtlEdit>, DrawEditFrame);
}

int CtlEditTextDefaultProc(int id, int code, CtlEdit* box) {
    return default_proc(id, code, box, kNullBox, own_focus<CtlEdit>,
                        [](const CtlEdit* b) { return draw_text_box(b, false); });
}

int CtlStaticIPEditTextDefaultProc(int id, int code, CtlEdit* box) {
    return default_proc(id, code, box, kNullBox, own_focus<CtlEdit>,
                        [](const CtlEdit* b) { return draw_text_box(b, true); });
}

// Returns 1 when the key was used, and the caller then redraws the box; 0 leaves the box untouched
// for the caller's own keys. `lo` must not exceed `hi`.
int CtlEdit_NumberKey(CtlEdit* box, int code, int lo, int hi) {
    if (code >= KEY_1 && code <= KEY_0) {
        size_t typed = strnlen(box->text, sizeof box->text);
        // A digit starts a new number after a focus change or an arrow key, and also when the box
        // is full: in a box of five, the sixth digit becomes the first of a new number. The last
        // test keeps room for the terminator.
        if (box->entry == 0 || typed >= box->length || typed + 1 >= sizeof box->text) {
            box->entry = 1;
            typed = 0;
        }
        // The digits 1 to 9 are formed from the key code itself, so those codes must equal their
        // digits; KEY_0 ends the range and needs its own case.
        box->text[typed] = char(code == KEY_0 ? '0' : '0' + code);
        box->text[typed + 1] = '\0';
        // Only the value is clamped, while the text keeps the raw digits so that typing can go on.
        // With limits 10 to 99, typing 1 gives 10, and a following 5 makes the text "15" and the
        // value 15.
        box->value = int(std::clamp(strtol(box->text, nullptr, 10), long(lo), long(hi)));
        return 1;
    }
    if (code != KEY_UP && code != KEY_DOWN) return 0;
    box->entry = 0;
    // A value outside the limits is pulled in before the step, so 0 with limits 1 to 65535 goes up
    // to 2. At the ends it wraps: 65535 goes up to 1, and 1 goes down to 65535.
    int value = std::clamp(box->value, lo, hi);
    if (code == KEY_UP)
        box->value = value >= hi ? lo : value + 1;
    else
        box->value = value <= lo ? hi : value - 1;
    return 1;
}

void CtlEdit_Leave(int id, CtlEdit* box, int next) {
    // Ending the entry here means that digits typed after coming back start a new number.
    box->entry = 0;
    SendSoftMsg(next, kOsdFocusCode);
    CtlEditDefaultProc(id, 1, box);
}

// ---- Switch boxes

int DrawSwitchBox(const CtlSwitchBox* sw) {
    if (missing(sw, kNullSwitch)) return -1;
    const OsdArea& a = sw->area;
    // An index beyond the pictures leaves the old picture standing, but the arrows still follow
    // the focus.
    if (sw->pictures && sw->current < sw->count) Osd_Show_Picture(sw->pictures[sw->current], a);
    int arrow_x = a.x + (a.width - 14) / 2;
    show(sw->focus ? kArrowUp : kArrowNo, 0, arrow_x, a.y - 10, 14, 9);
    show(sw->focus ? kArrowDown : kArrowNo, 0, arrow_x, a.y + a.height, 14, 9);
    return 0;
}

int DrawSwitchBoxHor(const CtlSwitchBox* sw) {
    if (missing(sw, kNullSwitch)) return -1;
    const OsdArea& a = sw->area;
    if (sw->pictures && sw->current < sw->count) Osd_Show_Picture(sw->pictures[sw->current], a);
    // These arrows are 26 pixels high and centred on the picture's height, with one pixel free on
    // either side of the picture.
    int arrow_y = a.y + (a.height - 26) / 2;
    show(sw->focus ? kArrowLeft : kArrowHorNo, 0, a.x - 12, arrow_y, 11, 26);
    show(sw->focus ? kArrowRight : kArrowHorNo, 0, a.x + a.width + 1, arrow_y, 11, 26);
    return 0;
}

int CtlSWitchBoxDefaultProc(int id, int code, CtlSwitchBox* sw) {
    return default_proc(id, code, sw, kNullSwitch, own_focus<CtlSwitchBox>, DrawSwitchBox);
}

int CtlSWitchBoxHorDefaultProc(int id, int code, CtlSwitchBox* sw) {
    return default_proc(id, code, sw, kNullSwitch, own_focus<CtlSwitchBox>, DrawSwitchBoxHor);
}

// Only the sign of `step` matters, and 0 counts as backwards. With three entries, 2 steps forward
// to 0 and 0 steps back to 2. An index beyond the list also recovers: 7 goes to 0 forward or to 2
// backward.
uint8_t Ctl_StepItem(uint8_t current, uint8_t count, int step) {
    if (count == 0) return 0;
    if (step > 0) return current + 1 >= count ? 0 : uint8_t(current + 1);
    return current == 0 || current >= count ? uint8_t(count - 1) : uint8_t(current - 1);
}

// ---- List boxes

int DrawListBox(const CtlListBox* list) {
    if (missing(list, kNullList)) return -1;
    if (list->items && list->current < list->count) {
        const CtlStatic& e = list->items[list->current];
        Osd_Show_Picture(e.focus ? e.focus_pic : e.normal_pic, e.area);
    }
    draw_marks(*list);
    return 0;
}

int DrawListBoxWifi(CtlListBox* list) {
    if (missing(list, kNullList)) return -1;
    if (!list->wifi_items || list->current >= list->count) return 0;
    CtlWifiItem& e = list->wifi_items[list->current];
    const OsdArea& a = e.area;
    // A row that is not shown gets its normal picture alone: no name, no icons and no marks.
    if (!e.shown) return Osd_Show_Picture(e.normal_pic, a);
    Osd_Show_Picture(e.focus ? e.focus_pic : e.normal_pic, a);
    // A name over 11 characters is cut to its first 8 and two dots, and the 3 bytes copied include
    // the terminator. The cut is made in the record itself; the result has 10 characters, so later
    // draws leave it alone.
    if (strnlen(e.name, sizeof e.name) > 11) memcpy(e.name + 8, "..", 3);
    if (e.name[0]) b_TextOut(0, a.x + 2, a.y + 4, e.name, 1, 1);
    if (e.signal_pic) show(e.signal_pic, 0, a.x + 125, a.y + 6, 19, 15);
    if (e.lock_pic) show(e.lock_pic, 0, a.x + 145, a.y + 6, 15, 15);
    // The marks need both a present and a previous choice here, unlike DrawListBox, which tests
    // each on its own.
    if (list->selected != kCtlNone && list->prev_selected != kCtlNone) draw_marks(*list);
    return 0;
}

// A list keeps the focus in its focused entry.
static void entry_focus(CtlListBox& list, uint8_t focus) {
    if (list.current >= list.count) return;
    // Whichever table the list has gets the byte; an index beyond the list, as with an empty one,
    // changes nothing.
    if (list.items) list.items[list.current].focus = focus;
    if (list.wifi_items) list.wifi_items[list.current].focus = focus;
}

int CtlListBoxDefaultProc(int id, int code, CtlListBox* list) {
    return default_proc(id, code, list, kNullList, entry_focus, DrawListBox);
}

int CtlListBoxWifiDefaultProc(int id, int code, CtlListBox* list) {
    return default_proc(id, code, list, kNullList, entry_focus, DrawListBoxWifi);
}

int Ctl_MsgTypeError(int id) {
    printf("the %d msg type error!!!!\n", id);
    return 0;
}

void CtlListBox_Select(CtlListBox* list) {
    // The old choice must be kept before it is overwritten, since draw_marks erases the mark
    // there. Nothing is drawn here; the caller redraws the list afterwards.
    list->prev_selected = list->selected;
    list->selected = list->current;
}

// ---- Check and radio boxes

int DrawCheckBox(const CtlCheckBox* box) {
    if (missing(box, kNullCheck)) return -1;
    if (!box->items || box->current >= box->count) return 0;
    const CtlCheckItem& item = box->items[box->current];
    // The unticked picture is found one place after the ticked one, for both focus states, so the
    // picture table has to keep each pair in that order.
    int picture = (item.focus ? CTL_FOCUS_ON : CTL_NORMAL_ON) + (item.ticked ? 0 : 1);
    return Osd_Show_Picture(box->pictures[picture], item.area);
}

int CtlCheckBoxDefaultProc(int id, int code, CtlCheckBox* box) {
    auto item_focus = [](CtlCheckBox& b, uint8_t focus) {
        if (b.items && b.current < b.count) b.items[b.current].focus = focus;
    };
    return default_proc(id, code, box, kNullCheck, item_focus, DrawCheckBox);
}

int DrawRadioBox(const CtlRadioBox* box) {
    if (missing(box, kNullRadio)) return -1;
    if (!box->items) return 0;
    // Indexes beyond the box are skipped, so a `current` or `selected` that names no button draws
    // nothing.
    auto at = [box](unsigned i, int picture) {
        if (i < box->count) Osd_Show_Picture(box->pictures[picture], box->items[i]);
    };
    // All buttons are first drawn off, which wipes earlier focus and choice, and the special ones
    // are then drawn over them. When focus and choice are on different buttons, each gets its own
    // picture.
    for (unsigned i = 0; i < box->count; i++) at(i, CTL_NORMAL_OFF);
    if (box->current == box->selected) {
        at(box->current, box->focus ? CTL_FOCUS_ON : CTL_NORMAL_ON);
    } else {
        at(box->current, box->focus ? CTL_FOCUS_OFF : CTL_NORMAL_OFF);
        at(box->selected, CTL_NORMAL_ON);
    }
    return 0;
}

int CtlRadioBoxDefaultProc(int id, int code, CtlRadioBox* box) {
    return default_proc(id, code, box, kNullRadio, own_focus<CtlRadioBox>, DrawRadioBox);
}

// ---- File lists

int DrawDllSlipItem(int code, const CtlSlipList* list) {
    if (missing(list, kNullSlip)) return -1;
    static const char* const kNormal[] = {"/comm/ctl_update_listitem_normal.jpg",
                                          "/comm/ctl_playback_listitem_normal.jpg",
                                          "/comm/ctl_record_listitem_normal.jpg"};
    static const char* const kPlayModeFocus[] = {"/comm/ctl_playback_listitem_focus0.jpg",
                                                 "/comm/ctl_playback_listitem_focus1.jpg",
                                                 "/comm/ctl_playback_listitem_focus2.jpg"};
    const char* picture = nullptr;
    if (list->kind <= 2 && code != 0) {
        picture = kNormal[list->kind];
    } else if (list->kind == 0) {
        picture = "/comm/ctl_update_listitem_focus.jpg";
    } else if (list->kind == 1) {
        // The mode is read once into a local, so the test and the index use the same value even if
        // another thread changes it. Modes other than 0 and 1 share the third picture.
        int mode = g_video_play_mode.load();
        picture = kPlayModeFocus[mode == 0 || mode == 1 ? mode : 2];
    } else if (list->kind == 2) {
        picture = "/comm/ctl_record_listitem_focus.jpg";
    }
    // `row` is the place on the screen and `entry` the place in the list. With y 100 and a row
    // height of 30, row 2 is drawn at 160 whatever entry it shows.
    const int row_y = list->y + list->row_height * list->row;
    if (picture) show(picture, 0, list->x - 6, row_y - 2, 200, 30);
    b_VIDEO_SetTextColor(code == 0 ? 0 : kCtlWhite);
    return Display_DirItem(list->entry + 1, 1, list->x, row_y, list->row_height, list->name_width, 0,
                           List_NamesEnd(list->kind));
}

int CtlDllSlipListBoxDefaultProc(int id, int code, CtlSlipList* list) {
    // The list keeps no focus byte: the code itself picks the row's picture.
    return default_proc(
        id, code, list, kNullSlip, [](CtlSlipList&, uint8_t) {},
        [code](const CtlSlipList* l) { return DrawDllSlipItem(code, l); });
}

// ---- Progress bars

int Update_PB(const CtlProgressBar* bar) {
    if (missing(bar, kNullBar)) return -1;
    fill_bar(*bar);
    draw_items(bar->items, bar->count);
    return 0;
}

int Update_PBV2(const CtlProgressBar* bar) {
    if (missing(bar, kNullBar)) return -1;
    draw_items(bar->items, bar->count);
    fill_bar(*bar);
    return 0;
}

int CtlChnScanProgressBarDefaultProc(int id, int code, CtlProgressBar* bar) {
    return default_proc(id, code, bar, kNullBar, own_focus<CtlProgressBar>, Update_PB);
}

// ---- Buttons

void PowerOffDealwith() {
    for (int led : {LED_POWER, LED_LAN, LED_INTERNET, LED_ACTIVITY}) Kel_Driver_SetLed_Dark(led);
    printf("System reboot!!\n");
}

void Osd_Reboot() {
    Kel_Dvs_Reboot();
}

// The settings must be stored before this call, because it saves nothing and ends in the reboot.
// The waits keep each notice on the screen and hold the calling thread, which handles nothing else
// until then.
void Osd_SettingsSaved_Reboot() {
    Osd_Show_Picture("/diff/notice_network_set_ok_page.jpg", gPosCaution);
    board_sleep(3);
    Osd_Show_Picture("/diff/notice_rebooting_page.jpg", gPosCaution);
    PowerOffDealwith();
    board_sleep(1);
    Osd_Reboot();
}
