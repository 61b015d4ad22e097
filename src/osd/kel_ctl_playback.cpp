// Directory lists and playback pages.
#include "osd/kel_ctl_playback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "board/board.h"
#include "media/kel_local_out.h"
#include "media/kel_mp4_play.h"
#include "net/kel_boxfile_transfer.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_video_font.h"
#include "system/kel_disks.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_ctl_playback";

DirListHead g_struDir_ListHead{0, nullptr};
DirListHead g_struDir_ListHead1{0, nullptr};

std::atomic<int> g_video_play_mode{0};
std::atomic<int> g_last_or_next_mp4{0};
std::atomic<int> g_stop_keycommand_flag{0};
std::atomic<int> g_playback_flg{0};
std::atomic<int> g_playback_stop_flg{0};
std::atomic<int> suremp4timerhasstopped{0};
std::atomic<int> dispreturnflag{0};
pthread_t gMP4PlayThread;
// The bar's item as the threads share it: the position display sets 0 and 9 (ended), the keys the
// rest; the bar's record takes it while a key is handled (menu thread).
static std::atomic<int> g_bar_item{0};

PlaybackPlayer gPlaybackPlayer{mp4_play, play_control};

namespace {

constexpr int kRows = 10;
constexpr int kItemEnded = 9;
constexpr size_t kNameMax = 257;     // a disk list's entry, "/" included
constexpr size_t kDirNameMax = 253;  // a directory name that still gets its "/"

const char* const kBarPictures[] = {
    "/comm/playback_play.jpg",      "/comm/playback_pause.jpg",     "/comm/playback_forward2.jpg",
    "/comm/playback_forward4.jpg",  "/comm/playback_forward6.jpg",  "/comm/playback_backward2.jpg",
    "/comm/playback_backward4.jpg", "/comm/playback_backward6.jpg", "/comm/playback_stop.jpg"};
const char* const kModeFocus[] = {"/comm/ctl_playback_listitem_focus0.jpg",
                                  "/comm/ctl_playback_listitem_focus1.jpg",
                                  "/comm/ctl_playback_listitem_focus2.jpg"};
constexpr int kModeBackground[] = {0x7F48, 0x03E0, 0x7E79};

// The control thread and whether it still has to be joined; joined by the next start or a stop
// from outside, whichever comes first.
std::mutex g_control_lock;
bool g_control_live = false;  // under g_control_lock

int play_mode() {
    int mode = g_video_play_mode;
    return mode >= 0 && mode <= 2 ? mode : 0;
}

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool ends_with(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

// The base name of a path that may end with "/" (a directory in a disk list): the text after the
// last "/" that is not the last character.
std::string_view key_of(const DirListMember* m) {
    std::string_view path = m->path;
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

uint8_t kind_of(unsigned char type) {
    return type == DT_DIR ? 4 : type == DT_REG ? 8 : 0;
}

// A new member owning a copy of `text`; null when memory runs out.
DirListMember* new_member(uint8_t kind, const std::string& text) {
    auto* m = static_cast<DirListMember*>(malloc(sizeof(DirListMember)));
    if (!m) return nullptr;
    m->path = strdup(text.c_str());
    if (!m->path) {
        free(m);
        return nullptr;
    }
    m->kind = kind;
    m->next = nullptr;
    return m;
}

// Adds `added`, in the order they were found, to the sorted `list` with one sort and one merge: the
// order inserting them one by one gives, a name equal to one listed going after it.
void add_sorted(const std::vector<DirListMember*>& added, DirListHead* list) {
    std::vector<std::pair<std::string_view, DirListMember*>> keyed;
    keyed.reserve(added.size());
    for (DirListMember* m : added) keyed.emplace_back(key_of(m), m);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    DirListMember** at = &list->first;
    for (const auto& [key, m] : keyed) {
        while (*at && key_of(*at) <= key) at = &(*at)->next;
        m->next = *at;
        *at = m;
        at = &m->next;
        list->count++;
    }
}

// Reads the open folder `dir` (closing it) and adds what `take` makes of each entry's name and type
// (false: skipped). -1 for a folder that did not open (`dir` < 0) or memory that ran out; what was
// read before stays listed.
template <class Take>
int read_entries(int dir, DirListHead* list, Take take) {
    if (dir < 0) {
        KEL_ERROR("[Error][Info]opendir error!!!\n");
        return -1;
    }
    std::vector<DirListMember*> added;
    bool out_of_memory = false;
    Kel_Disk_ReadFolder(dir, [&](const char* name, unsigned char type) {
        std::string text;
        uint8_t kind = 0;
        if (out_of_memory || !take(name, type, &text, &kind)) return;
        DirListMember* m = new_member(kind, text);
        if (m)
            added.push_back(m);
        else
            out_of_memory = true;
    });
    add_sorted(added, list);
    if (!out_of_memory) return 0;
    KEL_ERROR("[Error][Info] malloc error\n");
    return -1;
}

// Adds the entries of the open folder `dir` (the host path `folder`) whose names end with `suffix`,
// with their full paths.
int read_new(int dir, const char* folder, DirListHead* list, const char* suffix) {
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += "/";
    return read_entries(dir, list,
                        [&](const char* name, unsigned char type, std::string* text, uint8_t* kind) {
                            if (!ends_with(name, suffix)) return false;
                            *text = prefix + name;
                            *kind = kind_of(type);
                            return true;
                        });
}

void restart_menu_timeout() {
    gDispStatus[kDispMenu] = kDispRestart;
}

void stop_menu_timeout() {
    gDispStatus[kDispMenu] = kDispIdle;
}

int focused_index(const CtlSlipList& list) {
    return list.row + kRows * list.page;
}

// Only a regular file is played or deleted: a link or a directory named x.mp4 is not.
bool regular_file(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The bar's icon is drawn by the keys (menu thread) and cleared by the control and position
// threads; once playback has ended no key may draw it again over the live picture.
std::mutex g_icon_lock;
bool g_icon_allowed = false;  // under g_icon_lock: from the start of playback to its end

void clear_icon() {
    std::scoped_lock l(g_icon_lock);
    Clear_Osd_Area(&gPosPlayBack);
}

void draw_icon(const char* picture) {
    std::scoped_lock l(g_icon_lock);
    if (g_icon_allowed) Osd_Show_Picture(picture, gPosPlayBack);
}

void draw_bar_icon(int item) {
    draw_icon(kBarPictures[item >= 0 && item <= 8 ? item : 8]);
}

void allow_icon(bool allowed) {
    std::scoped_lock l(g_icon_lock);
    g_icon_allowed = allowed;
    if (!allowed) Clear_Osd_Area(&gPosPlayBack);
}

void redraw_list() {
    Flush_ListArea(1, &gCtlPlaybackList);
}

void back_to_list() {
    redraw_list();
    SendSoftMsg(kPlaybackList, kOsdFocusCode);
}

void close_list() {
    VIDEO_SetFont("15_19_d");
    Desktop_ClearMenuArea(gPosPlayBackList);
    gCtlPlaybackList.row = 0;
    gCtlPlaybackList.page = 0;
    gCtlPlaybackList.entry = 0;
    Destroy_Both_DirLists();
    SendSoftMsg(kDesktop, kOsdFocusCode);
    stop_menu_timeout();
}

void gather_list() {
    Destroy_Both_DirLists();
    CtlSlipList& l = gCtlPlaybackList;
    l.row = 0;
    l.page = 0;
    l.entry = 0;
    OSD_ShowRecordMp4("/mnt/", "record", "mp4");
}

// Joins an ended or ending control thread. REQUIRES g_control_lock.
void join_control_thread() {
    if (!g_control_live) return;
    if (pthread_join(gMP4PlayThread, nullptr) != 0) printf("join mp4 playthread error\n");
    Kel_PthreadMng_Del(gMP4PlayThread);
    g_control_live = false;
}

void start_playback() {
    {
        // The last playback's control thread has given the list its focus and is at its end; it
        // ends before this one claims the player and the bar.
        std::scoped_lock l(g_control_lock);
        join_control_thread();
    }
    if (kel_check_storage_exist() != 1) Kel_Printf(LOG_INFO, "no storage device!\n");
    // The player is claimed before the transfer is looked at, and held through the wait below, so
    // that a client's download or video on demand asked for meanwhile is refused.
    gMP4IsPlaying = 1;
    if (g_tranfile_stats != 0) {
        gMP4IsPlaying = 0;
        SendSoftMsg(kCautionUsbBusy, kOsdFocusCode);
        return;
    }
    const DirListMember* m = Get_DirList_Member(focused_index(gCtlPlaybackList) + 1, &g_struDir_ListHead);
    const char* dot = m ? strrchr(base_name(m->path), '.') : nullptr;
    if (!m || m->kind != 8 || !dot || strcmp(dot + 1, "mp4") != 0) {
        gMP4IsPlaying = 0;
        if (m && m->kind == 4) Kel_Printf(LOG_INFO, "error file type!!\n");
        return;
    }
    allow_icon(true);
    Kel_LocalOut_Off();
    Kel_LocalOut_EncOff();
    dispreturnflag = 1;
    Kel_Printf(LOG_INFO, "local output off ok\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::scoped_lock l(g_control_lock);
        mp4playpthreadstop = 0;
        if (Kel_PthreadMng_Create("MP4 play timer", &gMP4PlayThread, nullptr, play_timer_ctl, nullptr) != 0) {
            KEL_ERROR("Pthread [MP4 play timer] start error\n");
            gMP4IsPlaying = 0;
            allow_icon(false);
        } else {
            g_control_live = true;
        }
    }
    Desktop_ClearMenuArea(gPosRecList);
    g_bar_item = 0;
    SendSoftMsg(kPlaybackBar, kOsdFocusCode);
    stop_menu_timeout();
    board_sleep(1);
}

void move_row(CtlSlipList& l, int step) {
    if (g_struDir_ListHead.count == 0 || l.on_page == 0) return;
    CtlDllSlipListBoxDefaultProc(kPlaybackList, 1, &l);
    if (step < 0)
        l.row = l.row == 0 || l.row >= l.on_page ? uint8_t(l.on_page - 1) : uint8_t(l.row - 1);
    else
        l.row = l.row + 1 >= l.on_page ? 0 : uint8_t(l.row + 1);
    l.entry = uint32_t(focused_index(l));
    CtlDllSlipListBoxDefaultProc(kPlaybackList, 0, &l);
    restart_menu_timeout();
}

// ---- The control thread's pieces

// The player and the position display for one file; false when the position display could not
// start (the player is stopped and waited for then).
struct FilePlay {
    pthread_t player;
    std::string path;
    std::atomic<bool> ended{false};
};

void* run_player(void* arg) {
    auto* f = static_cast<FilePlay*>(arg);
    gPlaybackPlayer.play(const_cast<char*>(f->path.c_str()));
    f->ended = true;
    return nullptr;
}

// Sends the stop until the player says it has stopped, at most 20 rounds of a second. A player that
// never got going (a file it could not read) sets no flag: its thread's end counts as well. No
// thread is cancelled: the player's waits are bounded, so it ends once stopped.
void stop_handshake(FilePlay& f) {
    for (int round = 0; round < 20; round++) {
        gPlaybackPlayer.control(PLAY_STATE_STOP);
        board_sleep(1);
        printf("sleep for wait for the player pthread has stop !!!!\n");
        if (suremp4playhasstopped == 1 || f.ended) {
            suremp4playhasstopped = 0;
            break;
        }
    }
    pthread_join(f.player, nullptr);
}

// 0 when the file played (or failed to) to its end; -1 when the position display could not start.
int play_one(const char* path) {
    FilePlay f;
    f.path = path;
    suremp4playhasstopped = 0;
    suremp4timerhasstopped = 0;
    if (mp4playpthreadstop == 1) return 0;  // stopped from outside between two files
    if (!regular_file(path)) {
        // What the player shows for a file it cannot read; a link is not followed.
        ReturnForUnablePlayMp4OrMp4PlayEnd();
        return 0;
    }
    if (pthread_create(&f.player, nullptr, run_player, &f) != 0) {
        printf("create thread mp4_play failure!\n");
        return -1;
    }
    pthread_t timer;
    if (pthread_create(&timer, nullptr, play_timer, nullptr) != 0) {
        printf("create thread play_timer failure!\n");
        gPlaybackPlayer.control(PLAY_STATE_STOP);
        pthread_join(f.player, nullptr);
        return -1;
    }
    pthread_join(timer, nullptr);
    stop_handshake(f);
    return 0;
}

void no_disk_notice() {
    clear_icon();
    Kel_Printf(LOG_INFO, "no storage device!\n");
    int expected = 1;
    if (dispreturnflag.compare_exchange_strong(expected, 0)) {
        Osd_Show_Picture("/diff/notice_no_device_page.jpg", gPosCaution);
        board_sleep(2);
        SendSoftMsg(kDesktop, KEY_PLAY_PAUSE);
    }
}

}  // namespace

// ---- Directory lists

int Bin_Insert_To_List(DirListMember* member, DirListHead* list) {
    add_sorted({member}, list);
    return 0;
}

int Add_To_DirList(DirListMember* member, DirListHead* list) {
    return Bin_Insert_To_List(member, list);
}

DirListMember* Get_DirList_Member(int k, const DirListHead* list) {
    if (k <= 0 || k > list->count) return nullptr;
    DirListMember* m = list->first;
    for (int i = 1; m && i < k; i++) m = m->next;
    return m;
}

void Destroy_DirList(DirListHead* list) {
    for (DirListMember* m = list->first; m;) {
        DirListMember* next = m->next;
        free(m->path);
        free(m);
        m = next;
    }
    list->first = nullptr;
    list->count = 0;
}

void Destroy_Both_DirLists() {
    Destroy_DirList(&g_struDir_ListHead);
    Destroy_DirList(&g_struDir_ListHead1);
}

int Read_Dir(const char* dir, DirListHead* list) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return read_entries(fd, list, [](const char* name, unsigned char type, std::string* text, uint8_t* kind) {
        if (strlen(name) > kNameMax) return false;
        *kind = kind_of(type);
        *text = name;
        if (*kind == 4 && text->size() <= kDirNameMax) *text += "/";
        return true;
    });
}

int Read_Dir_New(const char* dir, DirListHead* list, const char* suffix) {
    return read_new(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), dir, list, suffix);
}

int GetCurPageItemNum(int page, int count, int rows) {
    if (count <= 0 || rows <= 0 || page < 0) return 0;
    int last = (count - 1) / rows;
    if (page < last) return rows;
    if (page > last) return 0;
    return count % rows == 0 ? rows : count % rows;
}

// ---- Drawing

int OSD_ShowRecordMp4(const char* root, const char* subfolder, const char* suffix) {
    const std::string top = board_path(root);
    Read_Dir(top.c_str(), &g_struDir_ListHead1);
    for (const DirListMember* d = g_struDir_ListHead1.first; d; d = d->next) {
        if (d->kind != 4) continue;
        // A disk's folder that is a link (its `record` may be) lists nothing of where it points.
        const std::string folder = std::string(root) + d->path + subfolder;
        if (int fd = Kel_Disk_OpenFolder(folder); fd >= 0) {
            if (read_new(fd, (top + d->path + subfolder).c_str(), &g_struDir_ListHead, suffix) != 0) break;
        } else {
            Kel_Printf(LOG_INFO, "there is no update dir in this disk!!!\n");
        }
    }
    if (strcmp(suffix, "tar.gz") != 0)
        Flush_ListArea(1, &gCtlPlaybackList);
    else
        FwUpdate_Flush_List();
    return 0;
}

int List_NamesEnd(int kind) {
    // A name keeps the margin from its page's right edge that its row keeps from the left.
    const OsdArea& page = kind == 0 ? gPosition2 : kind == 1 ? gPosPlayBackList : gPosRecList;
    return page.x + page.width - 6;
}

int Display_DirItem(int first, int count, int x, int y, int row_height, int name_width, int background,
                    int right) {
    const DirListMember* m = Get_DirList_Member(first, &g_struDir_ListHead);
    for (int i = 0; m && i < count; i++, m = m->next) {
        std::string shown(base_name(m->path));
        if (shown.size() > size_t(std::max(name_width, 0))) shown.resize(size_t(std::max(name_width, 0)));
        shown.resize(size_t(VIDEO_FittingLength(shown.c_str(), right - x)));
        b_TextOut(0, x, y + i * row_height, shown.c_str(), background != 0, 1);
    }
    return 0;
}

int Flush_ListArea(int kind, CtlSlipList* list) {
    if (!list) return -1;
    if (kind == 1)
        Osd_Show_Picture("/diff/ctl_setup_playback_ini_list_page.jpg", gPosPlayBackList);
    else
        Osd_Show_Picture("/diff/ctl_setup_fwupdate_ini_list_page.jpg", gPosition2);
    const int count = g_struDir_ListHead.count;
    const int rows = std::max<int>(list->per_page, 1);
    const int pages = std::max((count + rows - 1) / rows, 1);
    if (list->page >= pages) list->page = uint16_t(pages - 1);
    list->on_page = uint8_t(GetCurPageItemNum(list->page, count, rows));
    if (list->row >= list->on_page) list->row = list->on_page > 0 ? uint8_t(list->on_page - 1) : 0;
    list->entry = uint32_t(list->row + rows * list->page);
    if (list->page_counter) {
        char counter[32];
        snprintf(counter, sizeof counter, "%d/%d", list->page + 1, pages);
        b_VIDEO_SetTextColor(0x7F87);
        b_VIDEO_SetTextBgColor(0x2153);
        b_TextOut(0, 532, 92, counter, 1, 1);
    }
    b_VIDEO_SetTextColor(kCtlWhite);
    b_VIDEO_SetTextBgColor(kCtlWhite);
    const int names_end = List_NamesEnd(kind);
    Display_DirItem(rows * list->page + 1, list->on_page, list->x, list->y, list->row_height,
                    list->name_width, 0, names_end);
    if (list->on_page > 0) {
        const int row_y = list->y + list->row * list->row_height;
        const char* focus = kind == 1 ? kModeFocus[play_mode()] : "/comm/ctl_update_listitem_focus.jpg";
        Kel_Osd_Display(focus, 0, list->x - 6, row_y - 2, 200, 30, 1, 1);
        b_VIDEO_SetTextColor(0);
        b_VIDEO_SetTextBgColor(kind == 1 ? kModeBackground[play_mode()] : kCtlFocusColour);
        Display_DirItem(int(list->entry) + 1, 1, list->x, row_y, list->row_height, list->name_width, 1,
                        names_end);
    }
    restart_menu_timeout();
    return 0;
}

void PrintPlaybackTime(int seconds) {
    seconds = std::max(seconds, 0);
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    const OsdArea& a = gPosPlaybackTime;
    for (int k = 0; text[k]; k++) {
        std::string picture =
            text[k] == ':' ? "/comm/recordchar58.jpg" : std::string("/comm/recordnum") + text[k] + ".jpg";
        Kel_Osd_Display(picture.c_str(), 0, a.x + 12 + 10 * k, a.y + 6, 0, 0, 1, 1);
    }
}

void ReturnForUnablePlayMp4OrMp4PlayEnd() {
    Desktop_ClearMenuArea(gPosRecList);
    Osd_Show_Picture("/diff/notice_mp4_unable_play_page.jpg", gPosCaution);
    board_sleep(1);
    Desktop_ClearMenuArea(gPosRecList);
}

// ---- The list's keys

void Open_Playback_List() {
    gather_list();
    SendSoftMsg(kPlaybackList, kOsdFocusCode);
}

int OsdCtl_Playback_List_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* l = static_cast<CtlSlipList*>(data);
    if (!l) return -1;
    const int count = g_struDir_ListHead.count;
    switch (code) {
        case kOsdFocusCode:
            break;
        case KEY_0:
            g_video_play_mode = (play_mode() + 1) % 3;
            if (count > 0) redraw_list();
            break;
        case KEY_INFO:
            Desktop_ClearMenuArea(gPosRecList);
            SendSoftMsg(kCautionPlayModeInfo, kOsdFocusCode);
            break;
        case KEY_PLAY_PAUSE:
        case KEY_MENU:
            close_list();
            break;
        case KEY_OK:
            start_playback();
            break;
        case KEY_RIGHT:
            if ((l->page + 1) * kRows < count) {
                l->page++;
                l->row = 0;
                redraw_list();
            }
            break;
        case KEY_LEFT:
            if (l->page > 0) {
                l->page--;
                l->row = 0;
                redraw_list();
            }
            break;
        case KEY_UP:
            move_row(*l, -1);
            break;
        case KEY_DOWN:
            move_row(*l, +1);
            break;
        case KEY_DELETE:
            if (count > 0) SendSoftMsg(kCautionMp4Delete, kOsdFocusCode);
            break;
        default:
            printf("the %d msg type error!!!!\n", id);
            break;
    }
    return 0;
}

std::string Playback_FocusedPath() {
    const DirListMember* m = Get_DirList_Member(focused_index(gCtlPlaybackList) + 1, &g_struDir_ListHead);
    return m ? m->path : "";
}

// ---- The bar's keys

namespace {

// Previous or next file: the player stops and the position display is waited for (up to 10 s,
// on the menu thread).
void skip_file(const char* picture, int request) {
    draw_icon(picture);
    gPlaybackPlayer.control(PLAY_STATE_STOP);
    g_last_or_next_mp4 = request;
    gPlaybackCtlSWBox.current = PLAY_STATE_STOP;
    g_bar_item = PLAY_STATE_STOP;
    for (int i = 0; i < 10; i++) {
        int ended = 1;
        if (suremp4timerhasstopped.compare_exchange_strong(ended, 0)) break;
        printf("sleep for sure the mp4 has stopped!\n");
        board_sleep(1);
    }
    dispreturnflag = 1;
}

// Steps within a trick direction: first, second, third speed and round again.
uint8_t trick_step(uint8_t item, uint8_t first) {
    return item >= first && item < first + 2 ? uint8_t(item + 1) : first;
}

}  // namespace

static void bar_key(int id, int code, CtlSwitchBox* sw, DesktopState& d);

int OsdCtl_PlayBack_Status_Ctl_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* sw = static_cast<CtlSwitchBox*>(data);
    if (!sw) return -1;
    DesktopState& d = gCtrlDesktop;
    int item = g_bar_item;
    sw->current = uint8_t(item);
    bar_key(id, code, sw, d);
    // The position display may have ended meanwhile: its 9 stays.
    g_bar_item.compare_exchange_strong(item, sw->current);
    return 0;
}

static void bar_key(int id, int code, CtlSwitchBox* sw, DesktopState& d) {
    switch (code) {
        case kOsdFocusCode:
            draw_bar_icon(sw->current);
            break;
        case KEY_PLAY_PAUSE:
            if (sw->current == PLAY_STATE_PLAY) {
                sw->current = PLAY_STATE_PAUSE;
                gPlaybackPlayer.control(PLAY_STATE_PAUSE);
            } else if (sw->current == PLAY_STATE_STOP) {
                gPlaybackPlayer.control(PLAY_STATE_STOP);
            } else if (sw->current != kItemEnded) {
                sw->current = PLAY_STATE_PLAY;
                gPlaybackPlayer.control(PLAY_STATE_PLAY);
            }
            draw_bar_icon(sw->current);
            break;
        case KEY_PIP_POSITION:
            sw->current = trick_step(sw->current, PLAY_STATE_FORWARD1);
            gPlaybackPlayer.control(sw->current);
            draw_bar_icon(sw->current);
            break;
        case KEY_PIP_SWAP:
            sw->current = trick_step(sw->current, PLAY_STATE_BACKWARD1);
            gPlaybackPlayer.control(sw->current);
            draw_bar_icon(sw->current);
            break;
        case KEY_PIP:
            g_playback_stop_flg = 1;
            sw->current = PLAY_STATE_STOP;
            gPlaybackPlayer.control(PLAY_STATE_STOP);
            g_stop_keycommand_flag = 1;
            clear_icon();
            break;
        case KEY_RECORD_LIST:
            skip_file("/comm/playback_last.jpg", 1);
            break;
        case KEY_NEXT:
            skip_file("/comm/playback_next.jpg", 2);
            break;
        case KEY_MUTE:
            Desktop_ToggleMute(&d);
            break;
        case KEY_RIGHT:
            Desktop_StepVolume(&d, +1);
            break;
        case KEY_LEFT:
            Desktop_StepVolume(&d, -1);
            break;
        default:
            printf("the %d msg type error!!!!\n", id);
            break;
    }
}

// ---- The control thread

void CheckNextPlayList() {
    const CtlSlipList& l = gCtlPlaybackList;
    const int request = g_last_or_next_mp4;
    if (request == 1) {
        g_playback_flg = l.row == 0 && l.page == 0 ? 0 : 1;
        return;
    }
    const int mode = play_mode();
    if (mode != 0 && request != 2) return;
    const int count = g_struDir_ListHead.count;
    const int last_page = count / kRows - (count % kRows == 0 ? 1 : 0);
    g_playback_flg = l.row < GetCurPageItemNum(l.page, count, kRows) - 1 || l.page < last_page ? 1 : 0;
}

PlaybackTurn Playback_NextTurn(const PlaybackWords& w, CtlSlipList* l, int count) {
    if (!w.disk) return kPlaybackNoDisk;
    if (w.stop_word == 1) return kPlaybackExit;
    if (w.stop_key) return kPlaybackStopKey;
    const int last_page = count / kRows - (count % kRows == 0 ? 1 : 0);
    if (w.request == 1) {
        if (l->row > 0) {
            l->row--;
        } else if (l->page > 0) {
            l->page--;
            l->row = kRows - 1;
        } else {
            return kPlaybackListEnd;
        }
    } else if (w.request == 2 || w.mode == 0) {
        if (l->row < GetCurPageItemNum(l->page, count, kRows) - 1) {
            l->row++;
        } else if (l->page < last_page) {
            l->page++;
            l->row = 0;
        } else {
            return kPlaybackAllPlayed;
        }
    } else if (w.mode == 2) {
        return kPlaybackOnceDone;
    }
    l->on_page = uint8_t(GetCurPageItemNum(l->page, count, kRows));
    l->entry = uint32_t(focused_index(*l));
    return kPlaybackPlayOn;
}

void* play_timer_ctl(void*) {
    CtlSlipList& l = gCtlPlaybackList;
    for (bool more = true; more;) {
        const DirListMember* m = Get_DirList_Member(focused_index(l) + 1, &g_struDir_ListHead);
        if (!m) {
            Kel_Printf(LOG_INFO, "get to the end or get list member failed!!!!\n");
            redraw_list();
            break;
        }
        if (play_one(m->path) != 0) {
            clear_icon();
            redraw_list();
            break;
        }
        PlaybackWords w{kel_check_storage_exist() == 1, mp4playpthreadstop, g_stop_keycommand_flag,
                        g_last_or_next_mp4, play_mode()};
        g_last_or_next_mp4 = 0;
        more = false;
        switch (Playback_NextTurn(w, &l, g_struDir_ListHead.count)) {
            case kPlaybackPlayOn:
                more = true;
                break;
            case kPlaybackNoDisk:
                no_disk_notice();
                break;
            case kPlaybackExit:
                Kel_Printf(LOG_INFO, "exit mp4 play control pthread!!!!\n");
                clear_icon();
                // The bar has nothing left to control: the keys go back to the desktop.
                if (OsdFocus_Current() == kPlaybackBar) SendSoftMsg(kDesktop, kOsdFocusCode);
                mp4playpthreadstop = 2;
                break;
            case kPlaybackStopKey:
                g_stop_keycommand_flag = 0;
                Kel_Printf(LOG_INFO, "stop keycommand!!!!\n");
                clear_icon();
                back_to_list();
                break;
            case kPlaybackListEnd:
                Kel_Printf(LOG_INFO, "all file has play end!!!!11\n");
                clear_icon();
                back_to_list();
                break;
            case kPlaybackAllPlayed:
                Kel_Printf(LOG_INFO, "all file has play end!!!!11\n");
                clear_icon();
                board_sleep(2);
                g_stop_keycommand_flag = 0;
                back_to_list();
                break;
            case kPlaybackOnceDone:
                g_stop_keycommand_flag = 0;
                clear_icon();
                back_to_list();
                break;
        }
    }
    // Playback has ended: nothing of the bar stays, and the player is free for a client.
    allow_icon(false);
    gMP4IsPlaying = 0;
    Kel_LocalOut_EncOn();
    Kel_LocalOut_On();
    return nullptr;
}

void* play_timer(void*) {
    Kel_PthreadMng_SetName("play_timer");
    g_bar_item = 0;
    // A player that ended before the first look has cleared the flag again: its end counts too.
    for (int i = 0; i < 40 && gReadInfoOkFlag == 0 && suremp4playhasstopped == 0; i++) {
        printf("sleeping for read info of mp4 time !!!!\n");
        board_sleep(1);
    }
    if (gReadInfoOkFlag == -1) {
        gReadInfoOkFlag = 0;
        clear_icon();
        Clear_Osd_Area(&gPosPlaybackTime);
        Clear_Osd_Area(&gPosVoice);
        suremp4timerhasstopped = 1;  // the previous and next keys wait for it
        return nullptr;
    }
    Osd_Show_Picture("/comm/playbacking_area.jpg", gPosPlaybackTime);
    using Clock = std::chrono::steady_clock;
    bool counting = false;  // in state 0 since the reading below
    int from = 0;
    Clock::time_point since;
    for (int s; GetTheStatusOfTheMp4Player(&s), s != PLAY_STATE_STOP;) {
        if (s == PLAY_STATE_PLAY) {
            if (!counting) {
                ReadCurTimeOfMp4(&from);
                since = Clock::now();
                counting = true;
            }
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since);
            PrintPlaybackTime(from + int(elapsed.count()));
            clear_icon();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } else {
            counting = false;
            int position = 0;
            ReadCurTimeOfMp4(&position);
            PrintPlaybackTime(position);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    g_bar_item = kItemEnded;
    Kel_Printf(LOG_INFO, "End the thread OK !!!!!!!!!\n");
    suremp4timerhasstopped = 1;
    clear_icon();
    Clear_Osd_Area(&gPosPlaybackTime);
    Clear_Osd_Area(&gPosVoice);
    return nullptr;
}

int Playback_Stop() {
    std::scoped_lock l(g_control_lock);
    if (!g_control_live) return -1;
    mp4playpthreadstop = 1;
    // A stop that reaches the player just before the next file starts would be lost: it is sent
    // again every second until the control thread has ended.
    timespec limit;
    do {
        gPlaybackPlayer.control(PLAY_STATE_STOP);
        clock_gettime(CLOCK_REALTIME, &limit);
        limit.tv_sec += 1;
    } while (pthread_timedjoin_np(gMP4PlayThread, nullptr, &limit) == ETIMEDOUT);
    Kel_PthreadMng_Del(gMP4PlayThread);
    g_control_live = false;
    return 0;
}

// ---- Creation

CtlSlipList gCtlPlaybackList{1, 1, 0, 0, 0, 0, kRows, 26, 30, 138, 116};
CtlSwitchBox gPlaybackCtlSWBox{0, 9, 0, {0, 450, 20, 60, 50}, kBarPictures};

void KelOsdCreat_Playback_ListBox() {
    Osd_Ctl_Register(kPlaybackList, 11, OsdCtl_Playback_List_Porc, &gCtlPlaybackList);
}

void KelOsdCreat_Playback_ControlSWBox() {
    Osd_Ctl_Register(kPlaybackBar, 7, OsdCtl_PlayBack_Status_Ctl_Porc, &gPlaybackCtlSWBox);
}
