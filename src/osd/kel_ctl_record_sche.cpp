// Schedule page.
#include "osd/kel_ctl_record_sche.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/board.h"
#include "devices/kel_set_tv.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_record_list.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_record_member.h"
#include "osd/kel_record_rules.h"
#include "osd/kel_video_font.h"
#include "system/kel_cal.h"

namespace {
// Edits one recording schedule: the boxes are filled from a new task's defaults or from the list's
// focused member, changed by keys, and gathered into a candidate that is judged and stored. The
// values live in the global control structures, which the key procedures, the drawing and the
// saving share. Focus travels by messages: the control left is drawn normal and the next one draws
// itself focused when kOsdFocusCode reaches it. The list's row decides whether OK adds a task or
// changes one. The creation functions must have registered the controls before anything can be
// drawn.
constexpr int kFirstEdit = 69, kQualityBox = 76, kDiskBox = 77, kOkButton = 78, kCheckBox = 79,
              kRadioBox = 80, kSourceBox = 95;
constexpr int kTextOnBar = 0x7F87;
constexpr int kBarColour = 0x2153;
constexpr unsigned kRefusalSeconds = 3;
constexpr int kSaturday = 6;

const char* const kRepeatPictures[3] = {"/diff/record_item_once.jpg", "/diff/record_item_daily.jpg",
                                        "/diff/record_item_weekly.jpg"};
const char* const kQualityPictures[3] = {"/comm/record_item_qcif.jpg", "/comm/record_item_qhd1.jpg",
                                         "/comm/record_item_qd1.jpg"};
const char* const kSourcePictures[2] = {"/comm/record_source_cv.jpg", "/comm/record_source_cam.jpg"};
// Offsets from the page's left edge for Sunday to Saturday, used by the check boxes and the radio
// boxes alike, so both sets sit in the same places.
const int kWeekdayX[7] = {297, 334, 376, 413, 458, 495, 532};

// The offsets dx and dy count from the page's corner. The range lo..hi limits both typed values
// and values loaded from a stored task; start is what the box holds after creation.
struct EditField {
    int dx, dy, digits, align, lo, hi, start;
};
// Year, month, day, hour, minute, length, channel.
const EditField kEdits[7] = {{402, 84, 4, 1, 1, 2037, 2010}, {476, 84, 2, 0, 1, 12, 1},
                             {526, 84, 2, 0, 1, 31, 1},      {396, 121, 2, 0, 0, 23, 0},
                             {446, 121, 2, 0, 0, 59, 0},     {410, 159, 4, 3, 1, 360, 1},
                             {492, 196, 4, 3, 0, 255, 0}};

// The check box control keeps a pointer to this array, so ticks changed by the keys are the ones
// check_mask reads.
CtlCheckItem g_check_items[7];
OsdArea g_radio_items[7];

CtlSwitchBox& sw(int which) {
    return gCtlRecordScheSWBox[which];
}
CtlEdit& edit(int which) {
    return gCtlEditRecordScheSet[which];
}
int value(int which) {
    return edit(which).value;
}
int repeat() {
    return sw(SCHE_REPEAT).current;
}
bool camera() {
    return sw(SCHE_SOURCE).current == 1;
}
CtlStatic* ok_button() {
    return static_cast<CtlStatic*>(gOsdControl[kOkButton].data);
}
int x_of(int dx) {
    return gPosRecList.x + dx;
}
int y_of(int dy) {
    return gPosRecList.y + dy;
}

// Ticked days become bits through rec_weekday_bit, the same mapping Read_Record_List_Member uses
// to set the ticks again. No tick gives 0, which the OK button does not accept for a daily task.
uint8_t check_mask() {
    uint8_t mask = 0;
    for (int d = 0; d < 7; d++)
        if (g_check_items[d].ticked) mask |= rec_weekday_bit(d);
    return mask;
}

// The day box's day moved onto a day of its year and month (the first one not before it).
void locate_day() {
    int day = Locate_Day(0, value(SCHE_DAY), CAL_CLAMP, value(SCHE_YEAR), value(SCHE_MONTH));
    // A result of 0 or less leaves the box as it was.
    if (day > 0) edit(SCHE_DAY).value = day;
}

// The year is kept within the year box's own range of 1 to 2037.
void set_today() {
    struct tm now = board_localtime();
    edit(SCHE_YEAR).value = std::clamp(now.tm_year + 1900, 1, 2037);
    edit(SCHE_MONTH).value = now.tm_mon + 1;
    edit(SCHE_DAY).value = now.tm_mday;
}

// Shows the space the recording needs beside the space free on the chosen disk. It has to run
// again after a change of length, quality or disk, as each feeds one of the two figures.
void draw_space() {
    unsigned need = 0;
    CalucateTaskNeedSpace(value(SCHE_LENGTH), record_size_code(sw(SCHE_QUALITY).current), &need);
    const CtlSwitchBox& disk = sw(SCHE_DISK);
    // Without a valid disk the index is not below gDiskCount, and the free space shows as 0
    // instead of being read past the known disks.
    unsigned free_mb = disk.current < gDiskCount ? gDiskInfoStru[disk.current].free_mib : 0;
    char text[16];
    Format_Disk_Space(need, text, sizeof text);
    RecList_TextOut(x_of(388), y_of(273), text, kTextOnBar, kBarColour);
    Format_Disk_Space(free_mb, text, sizeof text);
    RecList_TextOut(x_of(484), y_of(273), text, kCtlWhite, kBarColour);
}

// The disk box shows the chosen disk's name, or "NO DISK".
int DrawDiskSwitchBox(const CtlSwitchBox* box) {
    const OsdArea& a = box->area;
    // Centres the 14 pixel wide arrow over the box: with a width of 80 it starts (80 - 14) / 2 =
    // 33 pixels in.
    int arrow_x = a.x + (a.width - 14) / 2;
    Osd_Show_Picture(box->focus ? "/comm/arrow_item_switch_up.jpg" : "/comm/arrow_item_switch_no.jpg",
                     OsdArea{0, arrow_x, a.y - 10, 14, 9});
    Osd_Show_Picture(box->focus ? "/comm/arrow_item_switch_down.jpg" : "/comm/arrow_item_switch_no.jpg",
                     OsdArea{0, arrow_x, a.y + a.height, 14, 9});
    BG_OUT(a.x, a.y, a.width, a.height, 0, kCtlWhite);
    // The index is checked against the box's count and against the disks held before the name is
    // read, because a stored task may carry kRecNoDisk.
    const char* name = box->count > 0 && box->current < box->count && box->current < gDiskCount
                           ? gDiskInfoStru[box->current].name
                           : "NO DISK";
    RecList_TextOut(a.x + 2, a.y + 2, name, 0, kCtlWhite);
    return 0;
}

int CtlSWitchBoxDiskDefaultProc(int, int code, CtlSwitchBox* box) {
    box->focus = code == 0 ? 1 : 0;
    return DrawDiskSwitchBox(box);
}

// Draws the control `id` focused (code 0) or normal (1).
void draw_control(int id, int code) {
    // The cast below relies on each id having been registered with its matching structure. An id
    // that fits none of the branches draws nothing.
    void* data = gOsdControl[id].data;
    if (!data) return;  // the page's controls are not created
    if (id == kDiskBox)
        CtlSWitchBoxDiskDefaultProc(id, code, static_cast<CtlSwitchBox*>(data));
    else if (id == kScheduleRepeatBox || id == kQualityBox || id == kSourceBox)
        CtlSWitchBoxDefaultProc(id, code, static_cast<CtlSwitchBox*>(data));
    else if (id >= kFirstEdit && id < kFirstEdit + 7)
        CtlEditDefaultProc(id, code, static_cast<CtlEdit*>(data));
    else if (id == kCheckBox)
        CtlCheckBoxDefaultProc(id, code, &gCtlRecordWeekCheckBox);
    else if (id == kRadioBox)
        CtlRadioBoxDefaultProc(id, code, &gCtlRecordWeekRadioBox);
    else if (id == kOkButton)
        CtlStaticDefaultProc(id, code, ok_button());
}

// The focus moves on to `next`; the control left is drawn normal. The week boxes start on `item`.
void go_to(int from, int next, int item = -1) {
    // The edit boxes have ids 69 to 75, so the id less 69 is the field index. The entry state is
    // cleared on leaving, as it is on gaining the focus, so half-finished typing does not carry
    // over.
    if (from >= kFirstEdit && from < kFirstEdit + 7) edit(from - kFirstEdit).entry = 0;
    draw_control(from, 1);
    if (next == kCheckBox && item >= 0) gCtlRecordWeekCheckBox.current = uint8_t(item);
    // The cursor returns to the chosen day, so a day that was only passed over without OK is
    // forgotten.
    if (next == kRadioBox) gCtlRecordWeekRadioBox.current = gCtlRecordWeekRadioBox.selected;
    SendSoftMsg(next, kOsdFocusCode);
}

// RIGHT from the repeat box and LEFT from the hour box lead to the fields of the repeat mode: the
// week boxes (the check box on `item`), or the date box `once` of a Once task.
void into_week(int from, int item, int once) {
    if (repeat() == REC_DAILY)
        go_to(from, kCheckBox, item);
    else if (repeat() == REC_WEEKLY)
        go_to(from, kRadioBox);
    else
        go_to(from, once);
}

void candidate_from_editor(RecListMember* c) {
    // The day is settled first, so that the date copied below exists in its month. Members not set
    // here, such as the task id and the link, keep what the caller put in the structure.
    locate_day();
    c->repeat = uint8_t(repeat());
    c->mask = repeat() == REC_DAILY    ? check_mask()
              : repeat() == REC_WEEKLY ? rec_weekday_bit(gCtlRecordWeekRadioBox.selected)
                                       : 0;
    c->year = uint32_t(value(SCHE_YEAR));
    c->month = uint8_t(value(SCHE_MONTH));
    c->day = uint8_t(value(SCHE_DAY));
    c->hour = uint8_t(value(SCHE_HOUR));
    c->minute = uint8_t(value(SCHE_MINUTE));
    c->length = value(SCHE_LENGTH);
    c->channel = uint8_t(value(SCHE_CHANNEL));
    c->source = camera() ? 3 : 0;
    c->quality = sw(SCHE_QUALITY).current;
    // A disk index that is not among the known disks is turned into kRecNoDisk, for which store
    // then counts 0 free space.
    c->disk = sw(SCHE_DISK).current < gDiskCount ? sw(SCHE_DISK).current : kRecNoDisk;
    if (c->repeat != REC_ONCE) {
        CalucateEffectTime(c);
    } else {
        // cal_main runs for the chosen month before gweekthefirstdayofmonth is read, since the
        // weekday is worked out from that value.
        cal_main(0, int(c->year), c->month);
        c->weekday = uint8_t(daytoweek(c->day, int(c->year), c->month, gweekthefirstdayofmonth));
    }
}

// Returns 0 when the task was accepted. Any other code is shown as a caution over the list's
// focused row or button for 3 seconds, during which this thread handles no key, and becomes -1.
// For a new task `changed` is null.
int store(const RecListMember* candidate, const RecListMember* changed) {
    unsigned free_mb = candidate->disk < gDiskCount ? gDiskInfoStru[candidate->disk].free_mib : 0;
    int kind = Judge_And_Store_Schedule(candidate, changed, free_mb);
    if (kind == 0) return 0;
    ShowRecordErrItem(kind);
    board_sleep(kRefusalSeconds);
    return -1;
}

int back_to_list(int from) {
    draw_control(from, 1);
    SendSoftMsg(kRecordList, kOsdFocusCode);
    return 0;
}

int key_error(int id) {
    printf("the %d msg type error!!!!\n", id);
    return 0;
}

// Serves four boxes: UP and DOWN change the choice, LEFT and RIGHT move on. The ring runs repeat,
// date or week, hour, minute, quality, length, source, channel, disk, OK and back to repeat.
int OsdCtl_Record_Switch_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlSwitchBox*>(data);
    if (code == kOsdFocusCode) {
        draw_control(id, 0);
        return 0;
    }
    if (code == KEY_MENU) return back_to_list(id);
    if (code == KEY_UP || code == KEY_DOWN) {
        // The disk box has no choices until disks are known, and there is nothing to step through
        // then.
        if (box->count == 0) return 0;
        box->current = Ctl_StepItem(box->current, box->count, code == KEY_UP ? 1 : -1);
        if (id == kScheduleRepeatBox) {
            // Leaving Once hides the date boxes, so the date goes back to today. Each repeat mode
            // has its own background and fields, which is why the whole page is redrawn.
            if (repeat() != REC_ONCE) set_today();
            Init_Disp_Record_Sche_Page();
        } else if (id == kSourceBox && camera()) {
            edit(SCHE_CHANNEL).value = 0;
            draw_control(kFirstEdit + SCHE_CHANNEL, 1);
        } else {
            draw_space();
        }
        // The page redraw above draws the controls normal, so the focused look has to be put back
        // last.
        draw_control(id, 0);
        return 0;
    }
    if (code != KEY_RIGHT && code != KEY_LEFT) return key_error(id);
    bool right = code == KEY_RIGHT;
    switch (id) {
        case kScheduleRepeatBox:
            if (right)
                into_week(id, 0, kFirstEdit + SCHE_YEAR);
            else
                back_to_list(id);
            break;
        case kQualityBox:
            go_to(id, right ? kFirstEdit + SCHE_LENGTH : kFirstEdit + SCHE_MINUTE);
            break;
        case kSourceBox:
            go_to(id, right ? kFirstEdit + SCHE_CHANNEL : kFirstEdit + SCHE_LENGTH);
            break;
        case kDiskBox:
            go_to(id, right ? kOkButton : kFirstEdit + SCHE_CHANNEL);
            break;
    }
    return 0;
}

int OsdCtl_Record_Edit_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    int field = id - kFirstEdit;
    // Indexed by field, year first. The hour's entry in kPrevious is not used, because the way
    // back from the hour depends on the repeat mode and goes through into_week.
    static const int kNext[7] = {70, 71, 72, 73, 76, 95, 77};
    static const int kPrevious[7] = {kScheduleRepeatBox, 69, 70, 0, 72, 76, 95};
    if (code == kOsdFocusCode) {
        box->entry = 0;
        return CtlEditDefaultProc(id, 0, box);
    }
    if (code == KEY_MENU) return back_to_list(id);
    if (code == KEY_RIGHT) return go_to(id, kNext[field]), 0;
    if (code == KEY_LEFT) {
        if (field == SCHE_HOUR)
            into_week(id, kSaturday, kFirstEdit + SCHE_DAY);
        else
            go_to(id, kPrevious[field]);
        return 0;
    }
    // This comes after the focus, MENU, LEFT and RIGHT cases, so the box can still be passed
    // through while its value is locked.
    if (field == SCHE_CHANNEL && camera()) return 0;  // the camera has no channel
    const EditField& f = kEdits[field];
    // Stepping goes through Locate_Day instead of adding 1, because the last day depends on the
    // year and month. A result of 0 or less keeps the old day.
    if (field == SCHE_DAY && (code == KEY_UP || code == KEY_DOWN)) {
        box->entry = 0;
        int day = Locate_Day(0, box->value, code == KEY_UP ? CAL_NEXT : CAL_PREV, value(SCHE_YEAR),
                             value(SCHE_MONTH));
        if (day > 0) box->value = day;
    } else if (CtlEdit_NumberKey(box, code, f.lo, f.hi)) {
        if (field == SCHE_YEAR || field == SCHE_MONTH) {
            // A new year or month can leave a day that does not exist, such as 31 after a change
            // to a 30-day month, so the day is settled and its box redrawn as well.
            locate_day();
            draw_control(kFirstEdit + SCHE_DAY, 1);
        } else if (field == SCHE_DAY) {
            locate_day();
        } else if (field == SCHE_LENGTH) {
            draw_space();
        }
    } else {
        return key_error(id);
    }
    return CtlEditDefaultProc(id, 0, box);
}

// Key handling shared by the check and radio boxes, which differ only in type and draw function.
// An unknown key gives -1, which the callers report; OK is handled by them beforehand because it
// means something different in each.
template <class Box>
int week_keys(int id, int code, Box* box, int (*draw)(int, int, Box*)) {
    if (code == kOsdFocusCode) return draw(id, 0, box);
    switch (code) {
        case KEY_MENU:
            return back_to_list(id);
        case KEY_UP:
            go_to(id, kScheduleRepeatBox);
            return 0;
        case KEY_DOWN:
            go_to(id, kFirstEdit + SCHE_HOUR);
            return 0;
        case KEY_RIGHT:
        case KEY_LEFT: {
            bool right = code == KEY_RIGHT;
            // The ends of the week lead out of the boxes: RIGHT on Saturday goes to the hour, LEFT
            // on Sunday to the repeat box.
            if (right && box->current >= kSaturday) return go_to(id, kFirstEdit + SCHE_HOUR), 0;
            if (!right && box->current == 0) return go_to(id, kScheduleRepeatBox), 0;
            // The draw function works on the current item, so the old day is drawn normal before
            // the index moves and the new one focused after.
            draw(id, 1, box);
            box->current = uint8_t(box->current + (right ? 1 : -1));
            return draw(id, 0, box);
        }
        default:
            return -1;
    }
}

int OsdCtl_Record_Week_CheckBox_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlCheckBox*>(data);
    if (code == KEY_OK) {
        // OK flips the tick of the day under the cursor; several days may be ticked at once.
        if (box->current < box->count) box->items[box->current].ticked ^= 1;
        return CtlCheckBoxDefaultProc(id, 0, box);
    }
    if (week_keys(id, code, box, CtlCheckBoxDefaultProc) < 0) key_error(id);
    return 0;
}

int OsdCtl_Record_Week_RadioBox_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlRadioBox*>(data);
    if (code == KEY_OK) {
        // Moving the cursor changes only `current`. The day is chosen here, and it is `selected`
        // that goes into the task's mask.
        box->selected = box->current;
        return CtlRadioBoxDefaultProc(id, 0, box);
    }
    if (week_keys(id, code, box, CtlRadioBoxDefaultProc) < 0) key_error(id);
    return 0;
}

}  // namespace

CtlSwitchBox gCtlRecordScheSWBox[4];
CtlEdit gCtlEditRecordScheSet[7];
CtlCheckBox gCtlRecordWeekCheckBox;
CtlRadioBox gCtlRecordWeekRadioBox;

// Keeps the text to six characters for ordinary sizes: 500 gives " 500MB", 1536 gives "1.50GB" and
// 102400 gives " 100GB".
void Format_Disk_Space(unsigned mb, char* text, size_t size) {
    if (mb < 1024) {
        snprintf(text, size, "%4uMB", mb);
    } else if (mb < 102400) {
        char number[32];
        // The number is cut to four characters, not rounded: 102399 / 1024 prints as 99.999023 and
        // shows as "99.9GB". From 100 GB on the cut would end in a bare point, so the branch below
        // uses whole numbers.
        snprintf(number, sizeof number, "%f", mb / 1024.0);
        snprintf(text, size, "%.4sGB", number);
    } else {
        snprintf(text, size, "%4uGB", mb / 1024);
    }
}

// Sets the boxes without drawing them; the caller redraws the page afterwards. The source box is
// left as it is.
void Creat_Record_List_Member() {
    sw(SCHE_REPEAT).current = REC_ONCE;
    sw(SCHE_QUALITY).current = 0;
    sw(SCHE_DISK).current = 0;
    struct tm now = board_localtime();
    set_today();
    edit(SCHE_HOUR).value = now.tm_hour;
    edit(SCHE_MINUTE).value = now.tm_min;
    edit(SCHE_LENGTH).value = 60;
    int lowest = Kel_TVChnGet_MinChnNo();
    // A negative answer becomes 0, and 255 is the highest value the channel box takes.
    edit(SCHE_CHANNEL).value = lowest < 0 ? 0 : std::min(lowest, 255);
    for (CtlCheckItem& item : g_check_items) item.ticked = 0;
    gCtlRecordWeekRadioBox.selected = 0;
}

void Read_Record_List_Member() {
    // The entry can lie past the end of the list. The boxes then keep their values, as they do
    // when no member is found.
    const RecListMember* m = int(gCtlRecordList.entry) < g_struRec_ListHead.count
                                 ? Get_RecList_Member(int(gCtlRecordList.entry) + 1)
                                 : nullptr;
    if (!m) return;
    sw(SCHE_REPEAT).current = m->repeat;
    if (m->repeat == REC_DAILY) {
        for (int d = 0; d < 7; d++) g_check_items[d].ticked = (m->mask & rec_weekday_bit(d)) ? 1 : 0;
    } else if (m->repeat == REC_WEEKLY) {
        // Looks for the first day whose bit is set: with only day 2 in the mask, 0 and 1 are
        // passed and 2 is chosen. The bound ends the search at 6, so an empty mask cannot run past
        // the seven days.
        int d = 0;
        while (d < 6 && !(m->mask & rec_weekday_bit(d))) d++;
        gCtlRecordWeekRadioBox.selected = uint8_t(d);
    }
    sw(SCHE_QUALITY).current = m->quality;
    sw(SCHE_DISK).current = m->disk;
    const int values[7] = {int(m->year), m->month, m->day, m->hour, m->minute, m->length, m->channel};
    // Stored values are forced into each box's range, so the keys start from a value the box
    // allows; a year of 0 would show as 1.
    for (int f = 0; f < 7; f++) edit(f).value = std::clamp(values[f], kEdits[f].lo, kEdits[f].hi);
    // Code 2 is the composite/TV input with the tuner: it is not the camera.
    if (m->source <= 2)
        sw(SCHE_SOURCE).current = 0;
    else if (m->source == 3)
        sw(SCHE_SOURCE).current = 1;
}

// The background covers the area, so it goes first and the controls are drawn over it. Only the
// date or week fields of the current repeat mode are drawn. No control is left focused; that is up
// to the caller or the next focus message.
void Init_Disp_Record_Sche_Page() {
    static const char* const kBackgrounds[3] = {"/diff/page_record_set_init_mode0.jpg",
                                                "/diff/page_record_set_init_mode1.jpg",
                                                "/diff/page_record_set_init_mode2.jpg"};
    Osd_Show_Picture(kBackgrounds[repeat() % 3], OsdArea{0, x_of(290), y_of(41), 286, 299});
    for (int id : {kScheduleRepeatBox, kQualityBox, kDiskBox, kSourceBox}) draw_control(id, 1);
    if (repeat() == REC_DAILY) {
        for (int d = 0; d < 7; d++) {
            // The check box draws the item `current` points to, so the index is led over all seven
            // days. It ends on 6, which does no harm because into_week sets it again on entry.
            gCtlRecordWeekCheckBox.current = uint8_t(d);
            draw_control(kCheckBox, 1);
        }
    } else if (repeat() == REC_WEEKLY) {
        draw_control(kRadioBox, 1);
    } else {
        locate_day();
        for (int f : {SCHE_YEAR, SCHE_MONTH, SCHE_DAY}) draw_control(kFirstEdit + f, 1);
    }
    for (int f : {SCHE_HOUR, SCHE_MINUTE, SCHE_LENGTH, SCHE_CHANNEL}) draw_control(kFirstEdit + f, 1);
    draw_space();
    draw_control(kOkButton, 1);
}

// Sends the editor's values as a new task but adds nothing to the list; the caller fetches the box
// information again for that. The page state is reset first, so a caution appears over the
// new-schedule button.
int Save_New_Record_List_Member() {
    gCtlRecordList.page = 0;
    gCtlRecordList.entry = 0;
    gCtlRecordList.row = kRecButtonRow;
    RecListMember candidate{};
    candidate.number = 1;
    candidate_from_editor(&candidate);
    return store(&candidate, nullptr);
}

int Save_Modify_Record_List_Member() {
    RecListMember* m = Get_RecList_Member(gCtlRecordList.entry + 1);
    if (!m) return -1;
    // The changes are made on a copy, so a refused change leaves the member untouched, and the
    // judgement can still see the old values through `m`. The copy carries the link too, so
    // writing it back keeps the list chained.
    RecListMember copy = *m;
    candidate_from_editor(&copy);
    Format_Record_List_Line(&copy);
    if (store(&copy, m) != 0) return -1;
    *m = copy;
    return 0;
}

int OsdCtlRecordScheOKPorc(int id, int code, void* button, const OsdMsg*) {
    auto* ok = static_cast<CtlStatic*>(button);
    switch (code) {
        case kOsdFocusCode:
            return CtlStaticDefaultProc(id, 0, ok);
        case KEY_RIGHT:
            go_to(id, kScheduleRepeatBox);
            return 0;
        case KEY_LEFT:
            go_to(id, kDiskBox);
            return 0;
        case KEY_MENU:
            // Loads the boxes again from the focused member or the defaults, which drops the
            // changes not saved.
            Init_Disp_Setup_Record_List();
            return back_to_list(id);
        case KEY_OK:
            break;
        default:
            return key_error(id);
    }
    // A daily task needs at least one weekday. Without a tick OK does nothing and the focus stays
    // on the button.
    if (repeat() == REC_DAILY && check_mask() == 0) return 0;
    if (gCtlRecordList.row != kRecButtonRow) {
        Save_Modify_Record_List_Member();
    } else if (g_struRec_ListHead.count < RECORD_TASK_MAX) {
        Save_New_Record_List_Member();
        // Rebuilds the list from the recorder, also after a refusal, so it shows what the recorder
        // holds. A changed task needs no fetch, because its member was updated in place.
        Get_Box_Info();
    }
    // The editor is loaded again here as well, so values that were refused are not kept in the
    // boxes.
    Init_Disp_Setup_Record_List();
    return back_to_list(id);
}

// The disk box starts with no choices and no pictures: Get_Box_Info sets its count, and its names
// are drawn as text.
void KelOsdCreat_Record_ScheSWBox() {
    const struct {
        int id, dx, dy, width, height, count;
        const char* const* pictures;
    } boxes[4] = {{kScheduleRepeatBox, 392, 48, 80, 23, 3, kRepeatPictures},
                  {kQualityBox, 490, 121, 60, 23, 3, kQualityPictures},
                  {kDiskBox, 392, 233, 80, 23, 0, nullptr},
                  {kSourceBox, 392, 196, 80, 22, 2, kSourcePictures}};
    // Box i goes into slot i, so the order of the table has to match the SCHE_ indexes that sw()
    // is called with.
    for (int i = 0; i < 4; i++) {
        gCtlRecordScheSWBox[i] =
            CtlSwitchBox{0, uint8_t(boxes[i].count), 0,
                         OsdArea{0, x_of(boxes[i].dx), y_of(boxes[i].dy), boxes[i].width, boxes[i].height},
                         boxes[i].pictures};
        Osd_Ctl_Register(boxes[i].id, 2, OsdCtl_Record_Switch_Porc, &gCtlRecordScheSWBox[i]);
    }
}

// Fields get consecutive ids from 69 in the order of kEdits, which the key procedure relies on to
// turn an id back into a field. The registered pointers refer to the global array and stay valid.
void KelOsdCreat_Record_ScheduleSetEditBox() {
    for (int f = 0; f < 7; f++) {
        CtlEdit& box = edit(f);
        box = CtlEdit{};
        box.digit_style = 0;
        box.align = uint8_t(kEdits[f].align);
        box.length = uint8_t(kEdits[f].digits);
        box.value = kEdits[f].start;
        box.x = x_of(kEdits[f].dx);
        box.y = y_of(kEdits[f].dy);
        box.width = 10;
        box.height = 23;
        Osd_Ctl_Register(kFirstEdit + f, 2, OsdCtl_Record_Edit_Porc, &box);
    }
    int lowest = Kel_TVChnGet_MinChnNo();
    // A channel number above 0 replaces the table's start value of 0, limited to the box's maximum
    // of 255.
    if (lowest > 0) edit(SCHE_CHANNEL).value = std::min(lowest, 255);
}

void KelOsdCreat_Record_WeekCheckBox() {
    for (int d = 0; d < 7; d++)
        g_check_items[d] = CtlCheckItem{0, 0, OsdArea{0, x_of(kWeekdayX[d]), y_of(88), 15, 15}};
    gCtlRecordWeekCheckBox =
        CtlCheckBox{7,
                    0,
                    {"/comm/ctl_week_checkbox_focus_select.jpg", "/comm/ctl_week_checkbox_focus_nor.jpg",
                     "/comm/ctl_week_checkbox_normal_select.jpg", "/comm/ctl_week_checkbox_normal_nor.jpg"},
                    g_check_items};
    Osd_Ctl_Register(kCheckBox, 2, OsdCtl_Record_Week_CheckBox_Porc, &gCtlRecordWeekCheckBox);
}

// Uses the same places as the check boxes. The two never show together, since the page draws the
// one that fits the repeat mode.
void KelOsdCreat_Record_WeekRadioBox() {
    for (int d = 0; d < 7; d++) g_radio_items[d] = OsdArea{0, x_of(kWeekdayX[d]), y_of(88), 15, 15};
    gCtlRecordWeekRadioBox =
        CtlRadioBox{0,
                    7,
                    0,
                    0,
                    {"/comm/ctl_week_radiobox_focus_select.jpg", "/comm/ctl_week_radiobox_focus_nor.jpg",
                     "/comm/ctl_week_radiobox_normal_select.jpg", "/comm/ctl_week_radiobox_normal_nor.jpg"},
                    g_radio_items};
    Osd_Ctl_Register(kRadioBox, 2, OsdCtl_Record_Week_RadioBox_Porc, &gCtlRecordWeekRadioBox);
}
