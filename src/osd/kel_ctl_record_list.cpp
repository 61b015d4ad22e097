// Record list page.
#include "osd/kel_ctl_record_list.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "board/board.h"
#include "media/record_task.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_record_sche.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_record_member.h"
#include "osd/kel_video_font.h"
#include "system/kel_debug.h"

// Draws the paged list of recording tasks and turns its keys into moves of the focus, page turns,
// deletions and jumps into the schedule editor. The position lives in gCtlRecordList (page, row,
// entry) and the tasks in the linked list g_struRec_ListHead. A focus move draws the old place
// normal, changes the position, loads the editor's boxes and redraws the editor. Opening fetches
// the box data first, draws the page, and only then starts the clock thread. Closing asks that
// thread to stop through gsystimestopflag and waits for it before the last clear of the area.
static const char KEL_MODULE[] = "src/app/kel_ctl_record_list";

namespace {
constexpr int kTextOnBar = 0x7F87;  // the clock and the page counter
constexpr int kBarColour = 0x2153;
constexpr int kRowHeight = 26;
constexpr int kRowTextSplit = 14;  // characters left of the second text column
constexpr int kRowSecondColumn = 148;
constexpr unsigned kCautionSeconds = 4;

const char* const kCautionPictures[4] = {
    "/diff/ctl_record_nodisk_focus.jpg", "/diff/ctl_record_taskfull_focus.jpg",
    "/diff/ctl_record_taskconflict_f.jpg", "/diff/ctl_record_noenoughdisk_focus.jpg"};
const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The text colours are global to the text output: whoever sets them draws before letting go.
std::mutex g_text_lock;

// The clock's stop hand-shake: gsystimestopflag changes under this lock, and each change wakes
// the other side.
std::mutex g_clock_lock;
std::condition_variable g_clock_changed;

OsdArea at(int dx, int dy, int width, int height) {
    return OsdArea{gPosRecList.layer, gPosRecList.x + dx, gPosRecList.y + dy, width, height};
}
OsdArea button_area() {
    return at(10, 38, 200, 24);
}
int row_top(const CtlSlipList* list, int row) {
    return list->y + row * list->row_height;
}
OsdArea row_area(const CtlSlipList* list, int row) {
    return OsdArea{0, list->x, row_top(list, row), 200, 30};
}

// The result is clamped to 0..9, so a page past the end has no rows. With 20 tasks, page 0 has 9
// rows, page 2 has 20 - 18 = 2, and page 3 gives -7, hence 0.
int rows_on_page(int page, int count) {
    int left = count - page * kRecRowsPerPage;
    return left < 0 ? 0 : left > kRecRowsPerPage ? kRecRowsPerPage : left;
}

bool button_focused() {
    return gCtlRecordList.row == kRecButtonRow;
}

void draw_button(bool focused) {
    Osd_Show_Picture(focused ? g_struRec_ListHead.focus_picture : g_struRec_ListHead.normal_picture,
                     button_area());
}

// One row of the page, focused (black text on the focus picture) or normal (white on the row's
// alternating picture); nothing when the list is empty or the button is focused.
void DrawDllRecordItem(const CtlSlipList* list, bool focused) {
    if (g_struRec_ListHead.count == 0 || list->row == kRecButtonRow) return;
    // The entry counts from 0 while Get_RecList_Member is asked by a number from 1, hence the + 1.
    const RecListMember* m = Get_RecList_Member(list->entry + 1);
    if (!m) {
        Kel_Printf(LOG_DEBUG, "read list error!!!!!!!!!!!!!!11\n");
        return;
    }
    const char* picture = focused              ? m->focus_picture
                          : list->row % 2 == 0 ? "/comm/ctl_record_listitem_normal_1.jpg"
                                               : m->normal_picture;
    Osd_Show_Picture(picture, row_area(list, list->row));
    // The zero-filled buffer has one byte more than the split, so the copied part is terminated
    // even when the line has 14 characters or more. A line of 14 or fewer leaves the second column
    // empty.
    char left[kRowTextSplit + 1] = {};
    memcpy(left, m->line, strnlen(m->line, kRowTextSplit));
    int y = row_top(list, list->row) + 4;
    int colour = focused ? 0 : kCtlWhite;
    RecList_TextOut(list->x, y, left, colour, -1);
    if (strlen(m->line) > kRowTextSplit)
        RecList_TextOut(list->x + kRowSecondColumn, y, m->line + kRowTextSplit, colour, -1);
}

// Focus on a row: the editor shows its member.
void focus_row(int row) {
    gCtlRecordList.row = uint8_t(row);
    // The entry is the row's place in the whole list: page 2, row 3 is entry 2 * 9 + 3 = 21. It
    // must be set before the draw and before the editor is loaded, since both look the member up
    // by it.
    gCtlRecordList.entry = uint8_t(gCtlRecordList.page * kRecRowsPerPage + row);
    DrawDllRecordItem(&gCtlRecordList, true);
    Read_Record_List_Member();
    Init_Disp_Record_Sche_Page();
}

// Focus on the new-schedule button: the editor shows a new task's defaults.
void focus_button() {
    gCtlRecordList.row = kRecButtonRow;
    draw_button(true);
    Creat_Record_List_Member();
    Init_Disp_Record_Sche_Page();
}

// Leaves the focused row or the button drawn normal.
void unfocus() {
    if (button_focused())
        draw_button(false);
    else
        DrawDllRecordItem(&gCtlRecordList, false);
}

// The button and the page's rows form a ring that stays on the page. With 4 rows, DOWN goes
// button, 0, 1, 2, 3, button; UP runs the other way, so from the button it lands on row 3.
void move_focus(int key) {
    if (g_struRec_ListHead.count == 0) return;
    int rows = gCtlRecordList.on_page, row = gCtlRecordList.row;
    int next;  // kRecButtonRow for the button
    if (row == kRecButtonRow)
        next = rows == 0 ? kRecButtonRow : key == KEY_UP ? rows - 1 : 0;
    else if (key == KEY_UP)
        next = row == 0 ? kRecButtonRow : row - 1;
    else
        next = row + 1 >= rows ? kRecButtonRow : row + 1;
    if (next == row) return;
    // This must come before the new row is stored, because unfocus takes the place to redraw from
    // gCtlRecordList.
    unfocus();
    if (next == kRecButtonRow)
        focus_button();
    else
        focus_row(next);
}

void turn_page(int step) {
    int page = gCtlRecordList.page + step;
    // A page exists only if its first entry does: with 18 tasks page 2 would start at entry 18 and
    // is refused. With an empty list even page 0 fails the test, so nothing happens.
    if (page < 0 || page * kRecRowsPerPage >= g_struRec_ListHead.count) return;
    gCtlRecordList.page = uint8_t(page);
    gCtlRecordList.on_page = uint8_t(rows_on_page(page, g_struRec_ListHead.count));
    gCtlRecordList.row = 0;
    gCtlRecordList.entry = uint8_t(page * kRecRowsPerPage);
    // The whole area is redrawn, so the old focus needs no unfocus. Row 0 takes the focus even
    // when the button had it before.
    Flush_RecListArea(&gCtlRecordList);
    Read_Record_List_Member();
    Init_Disp_Record_Sche_Page();
}

// Shows a caution for its time; no key is handled meanwhile. Then the focus is drawn again.
void caution(int kind) {
    ShowRecordErrItem(kind);
    board_sleep(kCautionSeconds);
    if (button_focused())
        draw_button(true);
    else
        DrawDllRecordItem(&gCtlRecordList, true);
}

// OK, RIGHT and BACKSPACE lead to the schedule editor: not without a disk to record to, and not for
// a new task when the recorder holds all it can.
bool refuse_editing(bool new_task) {
    if (gDiskCount == 0) {
        caution(REC_CAUTION_NO_DISK);
        return true;
    }
    if (new_task && g_struRec_ListHead.count >= RECORD_TASK_MAX) {
        caution(REC_CAUTION_TASK_FULL);
        return true;
    }
    return false;
}

// Numbers follow the list order from 1. Each line is formatted anew after its number has changed,
// so this has to run after a member has been unlinked.
void renumber() {
    int number = 1;
    for (RecListMember* m = g_struRec_ListHead.first; m; m = m->next) {
        m->number = uint8_t(number++);
        Format_Record_List_Line(m);
    }
}

void delete_focused() {
    if (g_struRec_ListHead.count == 0 || button_focused()) return;
    // Walking with a pointer to the link, not to the member, lets the first member and a later one
    // be unlinked by the same assignment.
    RecListMember** link = &g_struRec_ListHead.first;
    for (int k = 0; *link && k < int(gCtlRecordList.entry); k++) link = &(*link)->next;
    RecListMember* m = *link;
    if (!m) {
        Kel_Printf(LOG_DEBUG, "get list member failed!!\n");
        return;
    }
    // The recorder deletes the task first. If it refuses, the list, its count and the screen stay
    // as they were.
    if (del_record_task(m->task_id) != 0) {
        KEL_ERROR("Delect the task error!!\n");
        return;
    }
    *link = m->next;
    free(m);
    g_struRec_ListHead.count--;
    renumber();
    // The focus stays on the same row, which now holds the next task, unless that row is gone.
    // Deleting row 3 of 4 leaves 3 rows and moves the focus to row 2; deleting the only row of
    // page 1 leaves 0 rows and moves it to the button.
    int rows = rows_on_page(gCtlRecordList.page, g_struRec_ListHead.count);
    gCtlRecordList.on_page = uint8_t(rows);
    // A page left without rows keeps only the button to focus.
    if (rows == 0)
        gCtlRecordList.row = kRecButtonRow;
    else if (gCtlRecordList.row >= rows - 1)
        gCtlRecordList.row = uint8_t(rows - 1);
    if (!button_focused())
        gCtlRecordList.entry = uint8_t(gCtlRecordList.page * kRecRowsPerPage + gCtlRecordList.row);
    Flush_RecListArea(&gCtlRecordList);
}

void reset_page_state() {
    gCtlRecordList.page = 0;
    gCtlRecordList.row = 0;
    gCtlRecordList.entry = 0;
    gCtlRecordList.on_page = 0;
}

void close_page() {
    {
        // The lock is held in a scope of its own because Stop_ShowSystemTime below takes the same
        // mutex, which is not recursive. Raising the flag this early lets the clock finish while
        // the rest is taken down.
        std::scoped_lock l(g_clock_lock);
        gsystimestopflag = 1;
    }
    g_clock_changed.notify_all();
    reset_page_state();
    Destroy_RecList(&g_struRec_ListHead);
    SendSoftMsg(kDesktop, kOsdFocusCode);
    gDispStatus[kDispMenu] = kDispIdle;
    // The clock may still draw until it has answered, so the wait comes before the final clear;
    // otherwise a late time text could be left on the cleared area.
    Stop_ShowSystemTime();
    Desktop_ClearMenuArea(gPosRecList);
}

// The text is drawn with a background colour, so each new time covers the one before. The month
// counts from 0 and the year from 1900 in struct tm, and tm_wday indexes the names with Sunday as
// 0.
void draw_clock() {
    struct tm tm = board_localtime();
    char text[64];
    snprintf(text, sizeof text, "%4d/%02d/%2d %3s %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, kWeekdayNames[tm.tm_wday], tm.tm_hour, tm.tm_min, tm.tm_sec);
    RecList_TextOut(gPosRecList.x + 302, gPosRecList.y + 14, text, kTextOnBar, kBarColour);
}

void* ShowSystemTime(void*) {
    pthread_setname_np(pthread_self(), "ShowSystemTime");
    std::unique_lock l(g_clock_lock);
    while (gsystimestopflag == 0) {
        // Drawing happens without the clock lock, so a closer can raise the flag at once instead
        // of waiting for the text output.
        l.unlock();
        draw_clock();
        l.lock();
        // The wait ends after a second or as soon as the flag is no longer 0. The predicate keeps
        // a spurious wake-up from redrawing early.
        g_clock_changed.wait_for(l, std::chrono::seconds(1), [] { return gsystimestopflag != 0; });
    }
    l.unlock();
    Desktop_ClearMenuArea(gPosRecList);
    Kel_Printf(LOG_INFO, "Show systime pthread exit ok!\n");
    l.lock();
    // Not running any more before the answer: a closer that sees the flag down does not wait.
    gShowSysTimeRunning = false;
    gsystimestopflag = 2;
    g_clock_changed.notify_all();
    return nullptr;
}
}  // namespace

CtlSlipList gCtlRecordList;

// The colours and the output form one step under g_text_lock, so the clock thread cannot change
// the colours in between. The background goes back to white at the end, but the text colour stays
// as set, which is why it is passed on each call.
void RecList_TextOut(int x, int y, const char* text, int colour, int background) {
    std::scoped_lock l(g_text_lock);
    b_VIDEO_SetTextColor(colour);
    if (background >= 0) b_VIDEO_SetTextBgColor(background);
    b_TextOut(0, x, y, text, background >= 0, 0);
    b_VIDEO_SetTextBgColor(kCtlWhite);
}

int CreatShowSystemTimeThread() {
    Stop_ShowSystemTime();  // a clock still on its way out after a power-off
    {
        std::scoped_lock l(g_clock_lock);
        gsystimestopflag = 0;
        // Both values are set before the thread exists: a flag left at 2 would end the loop before
        // its first drawing, and a stop that comes right after the start must find the clock
        // marked as running.
        gShowSysTimeRunning = true;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ShowSystemTime, nullptr) != 0) {
        gShowSysTimeRunning = false;
        KEL_ERROR("Creat ShowSystemTime thread Error\n");
        return -1;
    }
    // No one joins the thread; its end is learned through the flag and the condition variable.
    pthread_detach(thread);
    return 0;
}

// Returns at once when no clock runs. Otherwise it asks up to 20 times and waits up to 500 ms for
// each answer, 10 s in all. The wait releases the lock, which the clock needs in order to answer.
void Stop_ShowSystemTime() {
    std::unique_lock l(g_clock_lock);
    for (int round = 0; round < 20 && gShowSysTimeRunning; round++) {
        gsystimestopflag = 1;
        g_clock_changed.notify_all();
        Kel_Printf(LOG_DEBUG, "sleep for the showtime pthread exit!\n");
        if (g_clock_changed.wait_for(l, std::chrono::milliseconds(500), [] { return gsystimestopflag == 2; }))
            break;
    }
}

// The old members are freed here, so no pointer to a member may be kept across this call.
void Get_Box_Info() {
    Destroy_RecList(&g_struRec_ListHead);
    // Starting from a zeroed structure keeps values of an earlier fetch out of the new one.
    gRecord_data = BoxRecInfo{};
    kel_get_boxtime(&gRecord_data);
    kel_get_tasklist(&gRecord_data);
    kel_get_diskinfo(&gRecord_data);
    // The count is limited to kBoxRecMaxDisks before it bounds the copy. It also becomes the
    // number of choices in the editor's disk box, which ignores UP and DOWN while it is 0.
    gDiskCount = std::min<int>(gRecord_data.disk_count, kBoxRecMaxDisks);
    for (int i = 0; i < gDiskCount; i++) gDiskInfoStru[i] = gRecord_data.disks[i];
    gCtlRecordScheSWBox[SCHE_DISK].count = uint8_t(gDiskCount);
    Save_Read_Record_List_Member();
}

void Init_Disp_Setup_Record_List() {
    gCtlRecordList.on_page = uint8_t(rows_on_page(gCtlRecordList.page, g_struRec_ListHead.count));
    // An empty list has no row to focus, so the button takes over before the choice below between
    // defaults and a stored member.
    if (g_struRec_ListHead.count == 0) gCtlRecordList.row = kRecButtonRow;
    if (button_focused())
        Creat_Record_List_Member();
    else
        Read_Record_List_Member();
    Flush_RecListArea(&gCtlRecordList);
    Init_Disp_Record_Sche_Page();
}

void Flush_RecListArea(const CtlSlipList* list) {
    Osd_Show_Picture("/diff/ctl_setup_record_ini_list_page.jpg", gPosRecList);
    draw_button(list->row == kRecButtonRow);
    int count = g_struRec_ListHead.count;
    // The division rounds up: 19 tasks give (19 + 8) / 9 = 3 pages. An empty list still counts as
    // one page, so the counter reads 1/1.
    int pages = count == 0 ? 1 : (count + kRecRowsPerPage - 1) / kRecRowsPerPage;
    char counter[32];
    snprintf(counter, sizeof counter, "%d/%d", list->page + 1, pages);
    RecList_TextOut(gPosRecList.x + 14, gPosRecList.y + 308, counter, kTextOnBar, kBarColour);
    // A copy is moved over the rows, so drawing them leaves the real focus alone. While the button
    // is focused its row is 255, which matches no r, and all rows come out normal.
    CtlSlipList row = *list;
    for (int r = 0; r < rows_on_page(list->page, count); r++) {
        row.row = uint8_t(r);
        row.entry = uint8_t(list->page * kRecRowsPerPage + r);
        DrawDllRecordItem(&row, r == list->row);
    }
}

void ShowRecordErrItem(int kind) {
    // The kind indexes the four pictures, so a value outside 0..3 draws nothing.
    if (kind < 0 || kind > REC_CAUTION_NO_SPACE) return;
    OsdArea area = button_focused() ? button_area() : row_area(&gCtlRecordList, gCtlRecordList.row);
    area.height = 24;
    Osd_Show_Picture(kCautionPictures[kind], area);
}

void Reset_RecList() {
    Destroy_RecList(&g_struRec_ListHead);
    reset_page_state();
}

// The button is focused before the page is drawn, so the editor starts with a new task's defaults.
// The data must be fetched first, because the row count and page counter depend on it.
void Open_Record_List() {
    gCtlRecordList.page = 0;
    gCtlRecordList.row = kRecButtonRow;
    gCtlRecordList.entry = 0;
    Get_Box_Info();
    Init_Disp_Setup_Record_List();
    CreatShowSystemTimeThread();
    OsdFocus_Move(kRecordList);
}

int OsdCtl_Record_List_Porc(int id, int code, void*, const OsdMsg*) {
    switch (code) {
        case kOsdFocusCode:
            if (button_focused())
                draw_button(true);
            else
                DrawDllRecordItem(&gCtlRecordList, true);
            break;
        case KEY_OK:
        case KEY_RIGHT:
            // The editor already shows the focused row's member, or the defaults under the button.
            if (!refuse_editing(button_focused())) SendSoftMsg(kScheduleRepeatBox, kOsdFocusCode);
            break;
        case KEY_BACKSPACE:
            // The checks run before the focus moves, so a refusal leaves the focused row and the
            // editor as they were.
            if (!refuse_editing(true)) {
                unfocus();
                focus_button();
                SendSoftMsg(kScheduleRepeatBox, kOsdFocusCode);
            }
            break;
        case KEY_PIP_SWAP:
            turn_page(-1);
            break;
        case KEY_PIP_POSITION:
            turn_page(1);
            break;
        case KEY_UP:
        case KEY_DOWN:
            move_focus(code);
            break;
        case KEY_DELETE:
            delete_focused();
            break;
        case KEY_MENU:
        case KEY_RECORD_LIST:
            close_page();
            break;
        default:
            printf("the %d msg type error!!!!\n", id);
            break;
    }
    return 0;
}

// Positions are worked out here from gPosRecList, which must be set by then. Rows start 64 below
// its top and are 26 apart, so row 8 begins at 64 + 8 * 26 = 272, above the counter at 308.
void KelOsdCreat_Record_ListBox() {
    gCtlRecordList = CtlSlipList{2,
                                 1,
                                 kRecButtonRow,
                                 0,
                                 0,
                                 0,
                                 kRecRowsPerPage,
                                 kRowHeight,
                                 31,
                                 gPosRecList.x + 10,
                                 gPosRecList.y + 64};
    OsdControl& c = gOsdControl[67];
    c.kind = 2;
    c.id = 67;
    c.proc = OsdCtl_Record_List_Porc;
    c.data = &gCtlRecordList;
    CreatContrl(&c);
}

int OsdCtlRecordErrOKPorc(int id, int code, void* button, const OsdMsg*) {
    if (code == kOsdFocusCode) return CtlStaticDefaultProc(id, 0, static_cast<CtlStatic*>(button));
    if (code != KEY_OK && code != KEY_MENU) {
        printf("the %d msg type error!!!!\n", id);
        return 0;
    }
    Desktop_ClearMenuArea(gPosRecList);
    SendSoftMsg(kDesktop, kOsdFocusCode);
    return 0;
}
