// Control kinds: records, drawing, default procedures and the shared key rules.
#include "kel_dvs_ctl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kel_ctl_playback.h"
#include "kel_dev.h"
#include "kel_dvs_ctl_creat.h"
#include "kel_video_font.h"

namespace {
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

int show(const char* path, const OsdArea& a) { return show(path, a.layer, a.x, a.y, a.width, a.height); }

// True (the routine's line printed) for a null record.
bool missing(const void* record, const char* line) {
    if (record) return false;
    printf("%s\n", line);
    return true;
}

// The focus byte a default procedure's code asks for: 1 for code 0, 0 for code 1, -1 (logged)
// for any other code.
int focus_for(int id, int code) {
    // The byte is the reverse of the code. Callers test for the negative result and return 0
    // without drawing, so an unknown code leaves the record and the screen as they were, while a
    // null record gives -1.
    if (code == 0 || code == 1) return code == 0;
    printf("(default) the %d msg type error!!!!\n", id);
    return -1;
}

int draw_static(const CtlStatic* c, const char* picture) {
    if (missing(c, "[drawstaticframe] the picture infomation is null")) return -1;
    return show(picture, c->area);
}

// The area of a list's entry i, or null for none (255) or an index beyond the list.
const OsdArea* entry_area(const CtlListBox& list, unsigned i) {
    // The index test also protects the callers from a remembered choice that lies beyond a list
    // that has since become shorter.
    if (i == kCtlNone || i >= list.count) return nullptr;
    if (list.items) return &list.items[i].area;
    return list.wifi_items ? &list.wifi_items[i].area : nullptr;
}

// The chosen mark and the erasing one left of their entries; the erasing one first, so a list
// whose previous and current choice are the same shows the chosen mark.
void draw_marks(const CtlListBox& list) {
    // A mark is 28 pixels wide and starts 20 left of the entry, so it covers the entry's first 8
    // pixels. It has to be painted after the entry's own picture.
    if (const OsdArea* a = entry_area(list, list.prev_selected)) show(kMarkErase, a->layer, a->x - 20, a->y, 28, 31);
    if (const OsdArea* a = entry_area(list, list.selected)) show(kMarkSelect, a->layer, a->x - 20, a->y, 28, 31);
}

int draw_text_box(int id, int code, CtlEdit* box, bool address) {
    if (missing(box, "[draw editbox] the box infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    box->focus = uint8_t(focus);
    b_VIDEO_SetTextColor(0);
    b_VIDEO_SetTextBgColor(focus ? kCtlFocusColour : kCtlWhite);
    if (address) return b_TextOut(0, box->x, box->y, box->text, 1, 0);
    // The cut is made on a copy, so the record keeps the whole text for editing. strnlen bounds
    // the read even when the array is filled without a zero.
    std::string shown(box->text, strnlen(box->text, sizeof box->text));
    if (shown.size() > box->length) shown = shown.substr(0, 14) + "...";
    return b_TextOut(0, box->x, box->y, shown.c_str(), 1, 1);
}

void draw_items(const CtlItem* items, int count) {
    for (int i = 0; items && i < count; i++) Drew_UPItem(&items[i]);
}

// The done part in the focus colour (white while idle), the rest in the empty colour; the two
// always fill the whole bar.
void fill_bar(const CtlProgressBar& bar) {
    // Clamping keeps both widths from going negative: at 130 percent the rest would be narrower
    // than nothing. For a bar 200 wide at 37 percent, the done part is 74 and the rest 126. The
    // rest is taken by subtraction, so rounding leaves no gap.
    int done = bar.bar_width * std::clamp(bar.percent, 0, 100) / 100;
    BG_OUT(bar.bar_x, bar.bar_y, done, bar.bar_height, 0, bar.focus ? kCtlFocusColour : kCtlWhite);
    BG_OUT(bar.bar_x + done, bar.bar_y, bar.bar_width - done, bar.bar_height, 0, kCtlBarEmpty);
}
}  // namespace

// ---- Static pictures and buttons

int CtlStaticDefaultProc(int, int code, CtlStatic* c) {
    if (missing(c, "[drawstaticframe] the picture infomation is null")) return -1;
    // Other codes are ignored without a log line, unlike in the procedures that go through
    // focus_for.
    if (code != 0 && code != 1) return 0;
    c->focus = code == 0;
    return draw_static(c, c->focus ? c->focus_pic : c->normal_pic);
}

// Code 0 works as a toggle here: the first one gives the focus picture (state 1), the next the
// third picture (state 2), and another one returns to state 1. Code 1 resets to state 0 from
// either. A repeated focus message is therefore not harmless: it changes the state.
int CtlStaticTristateDefaultProc(int, int code, CtlStatic* c) {
    if (missing(c, "[drawstaticframe] the picture infomation is null")) return -1;
    if (code == 1) {
        c->focus = 0;
        return draw_static(c, c->normal_pic);
    }
    if (code != 0) return 0;
    if (c->focus == 1) {
        c->focus = 2;
        // `user` must hold the path of the third picture for a control that uses this procedure.
        return draw_static(c, static_cast<const char*>(c->user));
    }
    c->focus = 1;
    return draw_static(c, c->focus_pic);
}

int CtlStaticADataDefaultProc(int, int code, CtlStaticItems* c) {
    if (missing(c, "[drawstaticframe] the picture infomation is null")) return -1;
    if (code != 0 && code != 1) return 0;
    c->focus = code == 0;
    show(c->focus ? c->focus_pic : c->normal_pic, c->area);
    // The items are drawn after the frame picture, which would otherwise cover those lying inside
    // it. Without focus the normal picture is drawn alone.
    if (c->focus) draw_items(c->items, c->count);
    return 0;
}

int Drew_UPItem(const CtlItem* item) {
    if (missing(item, "[Drew_UPItem] the pointer is null")) return -1;
    const OsdArea& a = item->area;
    // For kind 0, focus_pic is the string to write, not a picture path, and the item's focus flag
    // has no effect.
    if (item->kind == 0) return PutString(a.layer, a.x, a.y, 1, item->focus_pic);
    return show(item->focus ? item->focus_pic : item->normal_pic, a);
}

// ---- Number and text boxes

int DrawEditFrame(const CtlEdit* box) {
    if (missing(box, "[DrawEditFrame] the box infomation is null")) return -1;
    // `width` is the width of one digit, so the box is width * length wide and the 14-pixel arrow
    // is centred on that: 3 digits of 16 pixels give an offset of (48 - 14) / 2 = 17.
    int arrow_x = box->x + (box->width * box->length - 14) / 2;
    show(box->focus ? kArrowUp : kArrowNo, 0, arrow_x, box->y - 10, 14, 9);
    show(box->focus ? kArrowDown : kArrowNo, 0, arrow_x, box->y + box->height + 1, 14, 9);
    return Put_Num(0, box->x, box->y + 1, box->width, box->height, box->length, box->align, box->digit_style,
                   box->value, 1);
}

int CtlEditDefaultProc(int id, int code, CtlEdit* box) {
    if (missing(box, "[DrawEditFrame] the box infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    box->focus = uint8_t(focus);
    return DrawEditFrame(box);
}

int CtlEditTextDefaultProc(int id, int code, CtlEdit* box) { return draw_text_box(id, code, box, false); }

int CtlStaticIPEditTextDefaultProc(int id, int code, CtlEdit* box) { return draw_text_box(id, code, box, true); }

// Returns 1 when the key was used, which leaves the redraw to the caller, and 0 for other keys.
// Digits collect in `text`, while `value` holds the clamped result. With limits 10 to 125, typing
// 5 gives the value 10, but a following 0 extends the text to "50" and gives 50.
int CtlEdit_NumberKey(CtlEdit* box, int code, int lo, int hi) {
    if (code >= KEY_1 && code <= KEY_0) {
        size_t typed = strnlen(box->text, sizeof box->text);
        // A digit starts a new number when no entry is under way, when the box already holds
        // `length` digits, or when the array has no room for the digit and its zero. In a 3-digit
        // box the fourth digit thus becomes the first of the next number.
        if (box->entry == 0 || typed >= box->length || typed + 1 >= sizeof box->text) {
            box->entry = 1;
            typed = 0;
        }
        box->text[typed] = char(code == KEY_0 ? '0' : '0' + code);
        box->text[typed + 1] = '\0';
        box->value = int(std::clamp(strtol(box->text, nullptr, 10), long(lo), long(hi)));
        return 1;
    }
    if (code != KEY_UP && code != KEY_DOWN) return 0;
    // The arrows change `value` but not `text`, so the entry must end here; otherwise the next
    // digit would be appended to the old text.
    box->entry = 0;
    // A stored value outside the limits is pulled in before the step. With limits 1 to 125, 200
    // counts as 125, and KEY_UP then wraps to 1.
    int value = std::clamp(box->value, lo, hi);
    if (code == KEY_UP) box->value = value >= hi ? lo : value + 1;
    else box->value = value <= lo ? hi : value - 1;
    return 1;
}

void CtlEdit_Leave(int id, CtlEdit* box, int next) {
    // Ends the typed number, so that the first digit after the focus returns starts a new one.
    box->entry = 0;
    SendSoftMsg(next, kOsdFocusCode);
    CtlEditDefaultProc(id, 1, box);
}

// ---- Switch boxes

int DrawSwitchBox(const CtlSwitchBox* sw) {
    if (missing(sw, "[DrawSwitchBox] the box infomation is null")) return -1;
    const OsdArea& a = sw->area;
    // An index beyond the pictures skips the picture only; the arrows are still drawn and show the
    // focus.
    if (sw->pictures && sw->current < sw->count) show(sw->pictures[sw->current], a);
    int arrow_x = a.x + (a.width - 14) / 2;
    show(sw->focus ? kArrowUp : kArrowNo, 0, arrow_x, a.y - 10, 14, 9);
    show(sw->focus ? kArrowDown : kArrowNo, 0, arrow_x, a.y + a.height, 14, 9);
    return 0;
}

int DrawSwitchBoxHor(const CtlSwitchBox* sw) {
    if (missing(sw, "[DrawSwitchBox] the box infomation is null")) return -1;
    const OsdArea& a = sw->area;
    if (sw->pictures && sw->current < sw->count) show(sw->pictures[sw->current], a);
    int arrow_y = a.y + (a.height - 26) / 2;
    // The arrows are 11 pixels wide: the left one starts 12 before the box and the right one 1
    // after it, which leaves a one-pixel gap on both sides.
    show(sw->focus ? kArrowLeft : kArrowHorNo, 0, a.x - 12, arrow_y, 11, 26);
    show(sw->focus ? kArrowRight : kArrowHorNo, 0, a.x + a.width + 1, arrow_y, 11, 26);
    return 0;
}

// Common body of the vertical and horizontal procedures, which differ only in the `draw` routine
// they pass. The focus byte is stored first because `draw` picks the arrows from it.
static int switch_box_proc(int id, int code, CtlSwitchBox* sw, int (*draw)(const CtlSwitchBox*)) {
    if (missing(sw, "[DrawSwitchBox] the box infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    sw->focus = uint8_t(focus);
    return draw(sw);
}

int CtlSWitchBoxDefaultProc(int id, int code, CtlSwitchBox* sw) { return switch_box_proc(id, code, sw, DrawSwitchBox); }

int CtlSWitchBoxHorDefaultProc(int id, int code, CtlSwitchBox* sw) {
    return switch_box_proc(id, code, sw, DrawSwitchBoxHor);
}

// Steps with wrap-round: with 5 items, 4 goes up to 0 and 0 goes down to 4. An index already out
// of range, such as 200, lands on 0 going up and on 4 going down, so the result is a valid index
// whenever count is not 0. Any step that is not positive counts as down.
uint8_t Ctl_StepItem(uint8_t current, uint8_t count, int step) {
    if (count == 0) return 0;
    if (step > 0) return current + 1 >= count ? 0 : uint8_t(current + 1);
    return current == 0 || current >= count ? uint8_t(count - 1) : uint8_t(current - 1);
}

// ---- List boxes

int DrawListBox(const CtlListBox* list) {
    if (missing(list, "[DrawListBox] the list infomation is null")) return -1;
    // Only the current entry is painted, not the whole list. A page that shows a list for the
    // first time has to draw its other entries itself.
    if (list->items && list->current < list->count) {
        const CtlStatic& e = list->items[list->current];
        show(e.focus ? e.focus_pic : e.normal_pic, e.area);
    }
    draw_marks(*list);
    return 0;
}

int DrawListBoxWifi(CtlListBox* list) {
    if (missing(list, "[DrawListBox] the list infomation is null")) return -1;
    if (!list->wifi_items || list->current >= list->count) return 0;
    CtlWifiItem& e = list->wifi_items[list->current];
    const OsdArea& a = e.area;
    // An entry that is not shown gets its bare background, without name, signal or lock, even
    // while it has the focus.
    if (!e.shown) return show(e.normal_pic, a);
    show(e.focus ? e.focus_pic : e.normal_pic, a);
    // Shortens the name in the record itself: 12 characters become the first 8 and two dots, and
    // the 3 bytes copied include the zero. The result has 10 characters, so later draws leave it
    // alone. Code that needs the full name must not take it from here after a draw.
    if (strnlen(e.name, sizeof e.name) > 11) memcpy(e.name + 8, "..", 3);
    if (e.name[0]) b_TextOut(0, a.x + 2, a.y + 4, e.name, 1, 1);
    if (e.signal_pic) {
        usleep(10);
        show(e.signal_pic, 0, a.x + 125, a.y + 6, 19, 15);
    }
    if (e.lock_pic) show(e.lock_pic, 0, a.x + 145, a.y + 6, 15, 15);
    if (list->selected != kCtlNone && list->prev_selected != kCtlNone) draw_marks(*list);
    return 0;
}

// Works on the entry at `current`, so to move the focus send code 1 while `current` still names
// the old entry, then change it and send code 0. Changing it first would leave the old entry
// painted as focused.
int CtlListBoxDefaultProc(int id, int code, CtlListBox* list) {
    if (missing(list, "[DrawListBox] the list infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    if (list->items && list->current < list->count) list->items[list->current].focus = uint8_t(focus);
    return DrawListBox(list);
}

int CtlListBoxWifiDefaultProc(int id, int code, CtlListBox* list) {
    if (missing(list, "[DrawListBox] the list infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    if (list->wifi_items && list->current < list->count) list->wifi_items[list->current].focus = uint8_t(focus);
    return DrawListBoxWifi(list);
}

// The old choice must be saved before it is overwritten, since draw_marks uses it to erase the old
// mark. Nothing is painted here; the marks change with the next draw. Choosing the same entry
// twice makes both indexes equal, which the drawing order in draw_marks allows for.
void CtlListBox_Select(CtlListBox* list) {
    list->prev_selected = list->selected;
    list->selected = list->current;
}

// ---- Check and radio boxes

int DrawCheckBox(const CtlCheckBox* box) {
    if (missing(box, "[DrawCheckBox] the box infomation is null")) return -1;
    if (!box->items || box->current >= box->count) return 0;
    const CtlCheckItem& item = box->items[box->current];
    // Relies on each unticked picture following its ticked one directly in `pictures`, so that
    // adding 1 selects it.
    int picture = (item.focus ? CTL_FOCUS_ON : CTL_NORMAL_ON) + (item.ticked ? 0 : 1);
    return show(box->pictures[picture], item.area);
}

// As with the list boxes, the focus is kept per item and only the current item is repainted, so
// the old item must get code 1 before `current` moves.
int CtlCheckBoxDefaultProc(int id, int code, CtlCheckBox* box) {
    if (missing(box, "[DrawCheckBox] the box infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    if (box->items && box->current < box->count) box->items[box->current].focus = uint8_t(focus);
    return DrawCheckBox(box);
}

int DrawRadioBox(const CtlRadioBox* box) {
    if (missing(box, "[DrawRadioBox] the box infomation is null")) return -1;
    if (!box->items) return 0;
    auto at = [box](unsigned i, int picture) {
        // Skips an index outside the items, so a box with no valid choice is drawn with every
        // button off.
        if (i < box->count) show(box->pictures[picture], box->items[i]);
    };
    // All buttons are first painted off, which removes the marks of an earlier choice or focus;
    // the current and chosen ones are then painted over. When they are the same button it needs
    // the picture that shows both, hence the separate case.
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
    if (missing(box, "[DrawRadioBox] the box infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    box->focus = uint8_t(focus);
    return DrawRadioBox(box);
}

// ---- File lists

int DrawDllSlipItem(int code, const CtlSlipList* list) {
    if (missing(list, "[draw sliplist] the list infomation is null")) return -1;
    static const char* const kNormal[] = {"/comm/ctl_update_listitem_normal.jpg",
                                          "/comm/ctl_playback_listitem_normal.jpg",
                                          "/comm/ctl_record_listitem_normal.jpg"};
    static const char* const kPlayModeFocus[] = {"/comm/ctl_playback_listitem_focus0.jpg",
                                                 "/comm/ctl_playback_listitem_focus1.jpg",
                                                 "/comm/ctl_playback_listitem_focus2.jpg"};
    const char* picture = nullptr;
    // This takes every unfocused row of kinds 0 to 2, so the branches below see either a focused
    // row or another kind. Other kinds get no picture, but their text is still written.
    if (list->kind <= 2 && code != 0) {
        picture = kNormal[list->kind];
    } else if (list->kind == 0) {
        picture = "/comm/ctl_update_listitem_focus.jpg";
    } else if (list->kind == 1) {
        // Read once into a local, so that both tests and the index use the same mode even if
        // another thread changes it meanwhile. Modes other than 0 and 1 share the third picture.
        int mode = g_video_play_mode.load();
        picture = kPlayModeFocus[mode == 0 || mode == 1 ? mode : 2];
    } else if (list->kind == 2) {
        picture = "/comm/ctl_record_listitem_focus.jpg";
    }
    // With y 100, row height 30 and row 3 the text starts at 190, and the picture 2 higher at 188.
    // The picture goes first because it lies under the text.
    const int row_y = list->y + list->row_height * list->row;
    if (picture) show(picture, 0, list->x - 6, row_y - 2, 200, 30);
    b_VIDEO_SetTextColor(code == 0 ? 0 : kCtlWhite);
    return Display_DirItem(list->entry + 1, 1, list->x, row_y, list->row_height, list->name_width, 0);
}

int CtlDllSlipListBoxDefaultProc(int id, int code, CtlSlipList* list) {
    if (missing(list, "[draw sliplist] the list infomation is null")) return -1;
    // The call only checks the code here. The record keeps no focus byte, so the code itself goes
    // on to choose the picture and the text colour.
    if (focus_for(id, code) < 0) return 0;
    return DrawDllSlipItem(code, list);
}

// ---- Progress bars

int Update_PB(const CtlProgressBar* bar) {
    // The bar is painted first, so items that overlap it, such as a caption, stay visible.
    // Update_PBV2 uses the reverse order, for items that would otherwise cover the bar.
    if (missing(bar, "[Update_PB] the bar infomation is null")) return -1;
    fill_bar(*bar);
    draw_items(bar->items, bar->count);
    return 0;
}

int Update_PBV2(const CtlProgressBar* bar) {
    if (missing(bar, "[Update_PB] the bar infomation is null")) return -1;
    draw_items(bar->items, bar->count);
    fill_bar(*bar);
    return 0;
}

int CtlChnScanProgressBarDefaultProc(int id, int code, CtlProgressBar* bar) {
    if (missing(bar, "[Update_PB] the bar infomation is null")) return -1;
    int focus = focus_for(id, code);
    if (focus < 0) return 0;
    bar->focus = uint8_t(focus);
    // Repaints through Update_PB, so a bar that needs the order of Update_PBV2 must not be given
    // this procedure.
    return Update_PB(bar);
}

// ---- Buttons

void PowerOffDealwith() {
    for (int led : {LED_POWER, LED_LAN, LED_INTERNET, LED_ACTIVITY}) Kel_Driver_SetLed_Dark(led);
    printf("System reboot!!\n");
}
