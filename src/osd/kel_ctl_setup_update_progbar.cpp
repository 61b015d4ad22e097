// Firmware update pages.
#include "osd/kel_ctl_setup_update_progbar.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "board/board.h"
#include "board/board_disk.h"
#include "devices/kel_led.h"
#include "net/kel_dev_search.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_dvs_osd.h"
#include "osd/kel_jpeg_dec.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_dvs_end.h"
#include "system/kel_fw_package.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_sys.h"

// Lists the update packages found on the disks, tests the chosen one, copies it to the staging
// folder and ends the program so that the board can install it. OK on the list runs the package
// test and opens the progress page; OK there starts the "FwUpdate" thread and then copies inside
// the key procedure. The two threads share the atomic percentage, which the thread draws, and the
// copy state, which is changed under a lock and ends the thread's wait. A finished copy lets the
// thread exit the program, while a failed one makes it return, so that the key procedure can join
// it and show the failure.
static const char KEL_MODULE[] = "src/app/kel_ctl_setup_update_progbar";

// Width in pixels of a picture given by its OSD path, or -1 when the path is null, cannot be
// resolved or the header cannot be read. The height is read along with it and dropped.
int get_pic_width(const char* path) {
    if (!path) {
        KEL_ERROR("OSD dec jpeg filename is NULL\n");
        return -1;
    }
    char full[128];
    int width = 0, height = 0;
    if (Osd_Picture_Path(path, full, sizeof full) != 0 || kel_get_jpeg_pic_info(full, &width, &height) != 0) {
        KEL_ERROR("OSD get jpeg file info error\n");
        return -1;
    }
    return width;
}

char gcurversion[16] = "1.0.0";
char gupdateversion[16] = "1.0.0";
// Atomic because the copy writes it on the key procedure's thread while the "FwUpdate" thread
// reads it for drawing.
std::atomic<int> gpersent{0};
char gperstr[8] = "0%";
std::atomic<int> g_fw_copy_state{kFwCopyRunning};
std::atomic<int> g_fw_update_running{0};

namespace {

constexpr int kRows = 10;
constexpr size_t kMaxPath = 254;
// The copy's buffer: 4069 bytes, as the board has always copied.
constexpr size_t kCopyBlock = 4069;
// Longest wait between two redraws while the copy runs; the outcome cuts it short.
constexpr auto kRefresh = std::chrono::milliseconds(300);
const char kVersionMember[] = "dvs/5937version.txt";
const char kStaging[] = "/update";

// The progress page, relative to the main menu area (x 72, y 80).
constexpr int kPageX = 72, kPageY = 80;
// These are indexes into gFwUpdateItem, so the order here and the order of the table must match.
enum FwItem { kCurVersion, kNewVersion, kButton, kUpdating, kPercent };
// The text items hold the addresses of the version and percentage buffers, so a new text written
// into a buffer shows at the next draw without a change to this table.
CtlItem gFwUpdateItem[5] = {
    {0, 0, {0, kPageX + 382, kPageY + 20, 0, 0}, gcurversion, nullptr},
    {0, 0, {0, kPageX + 382, kPageY + 50, 0, 0}, gupdateversion, nullptr},
    {1,
     1,
     {0, kPageX + 274, kPageY + 78, 81, 27},
     "/diff/ctl_setup_fwupdate_buttion_focus.jpg",
     "/comm/ctl_setup_fwupdate_buttion_normal.jpg"},
    {1,
     1,
     {0, kPageX + 200, kPageY + 112, 296, 36},
     "/diff/ctl_setup_fw_updating_focus.jpg",
     "/comm/ctl_setup_fw_updating_normal.jpg"},
    {0, 0, {0, kPageX + 510, kPageY + 156, 0, 0}, gperstr, nullptr},
};
const char kPageBackground[] = "/diff/ctl_setup_fwupdate_init_page.jpg";

// Guards the "FwUpdate" thread's wait for the copy's outcome.
std::mutex g_fw_lock;
std::condition_variable g_fw_outcome;
pthread_t g_fw_thread;

// The state is stored under the lock so that it cannot change between the waiting thread's test
// and its sleep, which would lose the wake-up. The notification needs no lock.
void set_copy_state(int state) {
    {
        std::scoped_lock l(g_fw_lock);
        g_fw_copy_state = state;
    }
    g_fw_outcome.notify_all();
}

void stop_menu_timeout() {
    gDispStatus[kDispMenu] = kDispIdle;
}

// Position in the whole list, counted from 0: row 3 of page 2 is 3 + 10 * 2 = 23.
int focused_index() {
    return gCtlFwUpdateList.row + kRows * gCtlFwUpdateList.page;
}

// The list is asked by a number that starts at 1, hence the added one: position 23 asks for member
// 24. The result may be null, and the callers test it.
const DirListMember* focused_package() {
    return Get_DirList_Member(focused_index() + 1, &g_struDir_ListHead);
}

// A private folder under the board's /tmp for the members looked at; removed by its owner.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        // mkdtemp writes the final name into the template itself. If it fails, `path` stays empty,
        // which the caller has to test and the destructor skips.
        std::string tmpl = board_path("/tmp/fwcheck.XXXXXX");
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// ---- Keys of the package list

void check_package() {
    const DirListMember* m = focused_package();
    if (!m) return;
    // The test also fills gupdateversion, so it has to come before the progress page, which shows
    // that text beside the current version.
    if (Kel_Version_Check(m->path) != 0) {
        Kel_Printf(LOG_INFO, "check update file error\n");
        SendSoftMsg(kCautionUpdateDamaged, kOsdFocusCode);
        return;
    }
    Kel_Printf(LOG_INFO, "check update file ok\n");
    Kel_Get_Cur_Ver();
    Init_Disp_Setup_FwUpdate_PB_Page();
    OsdFocus_Move(kFwProgressBar);
}

void leave_list() {
    // Drawn while the list still holds its row and page; the reset below would make it a different
    // item.
    DrawDllSlipItem(1, &gCtlFwUpdateList);
    gCtlFwUpdateList.row = 0;
    gCtlFwUpdateList.page = 0;
    gCtlFwUpdateList.entry = 0;
    Destroy_Both_DirLists();
    Disp_Setup_FwUpdate_prompt_Page();
    SendSoftMsg(kFwUpdateItem, kOsdFocusCode);
}

// ---- The update

void draw_progress(int percent) {
    // Repeated at each redraw, so that a menu status set in the meantime does not last through the
    // update.
    stop_menu_timeout();
    gFwUpdateItem[kButton].focus = 0;
    gFwUpdateItem[kUpdating].focus = 0;
    gCtlFwUpdateProgressBar.percent = percent;
    snprintf(gperstr, sizeof gperstr, "%d%%", percent);
    CtlChnScanProgressBarDefaultProc(kFwProgressBar, 0, &gCtlFwUpdateProgressBar);
}

void end_thread() {
    // Waits for the thread to return, so the copy state must already be kFwCopyFailed; while it is
    // kFwCopyRunning this would block for good.
    if (pthread_join(g_fw_thread, nullptr) == 0) Kel_PthreadMng_Del(g_fw_thread);
}

// Runs the whole copy before it returns, so the calling thread handles no other key meanwhile. On
// success g_fw_update_running stays 1, and OK and MENU remain refused until the program exits.
void start_update() {
    const DirListMember* m = focused_package();
    if (!m) {
        Kel_Printf(LOG_INFO, "get list member failed!!\n");
        return;
    }
    g_fw_update_running = 1;
    Kel_Printf(LOG_INFO, "begin to update\n");
    gpersent = 0;
    // Must be reset before the thread starts: after a failed attempt the old state would still be
    // kFwCopyFailed and the new thread would return at once.
    g_fw_copy_state = kFwCopyRunning;
    // Without the thread nothing would end the program after the copy: no copy then.
    bool thread = Kel_FwUpdate_Start() == 0;
    stop_menu_timeout();
    if (thread) {
        Kel_Printf(LOG_INFO, "begin to copyfile\n");
        if (kel_cpyfile2("/update/update.zip", m->path, &gpersent) == 0) return;  // the thread ends dvsd
        end_thread();
    }
    // Cleared after the join, so a new attempt cannot overwrite g_fw_thread while the old thread
    // still runs.
    g_fw_update_running = 0;
    SendSoftMsg(kCautionUpdateFailed, kOsdFocusCode);
}

}  // namespace

// ---- Pages

// Rows 21 apart, not 24: ten rows from y 132 end with the list's page (y 88, 253 high) at y 341, where
// the next page draws nothing over what would pass it.
CtlSlipList gCtlFwUpdateList = {0, 0, 0, 0, 0, 0, kRows, 21, 16, 458, 132};
// Drawn by the key procedure before an update and by the "FwUpdate" thread during one; the key
// procedure is busy with the copy then, so the two do not draw it at the same time.
CtlProgressBar gCtlFwUpdateProgressBar = {1,
                                          5,
                                          {0, kPageX, kPageY, 576, 260},
                                          0,
                                          kPageX + 200,
                                          kPageY + 158,
                                          12,
                                          296,
                                          kPageBackground,
                                          gFwUpdateItem};

void Disp_Setup_FwUpdate() {
    Osd_Show_Picture("/diff/ctl_setup_fwupdate_ini_list_page.jpg", gPosition2);
}

void Init_Disp_Setup_FwUpdate_List() {
    Disp_Setup_FwUpdate();
    Flush_ListArea(0, &gCtlFwUpdateList);
}

void Disp_Setup_FwUpdate_prompt_Page() {
    Osd_Show_Picture("/diff/ctl_setup_fwupdate_prompt_page.jpg", gPosition2);
}

// Fills the list afresh from /mnt/ with the focus on the first row. The old lists are destroyed
// before the search, and the page's item count is taken after it. The rows themselves are drawn by
// a later flush.
void FwUpdate_Open_List() {
    Disp_Setup_FwUpdate();
    g_video_play_mode = 0;
    Destroy_Both_DirLists();
    gCtlFwUpdateList.row = 0;
    gCtlFwUpdateList.page = 0;
    gCtlFwUpdateList.entry = 0;
    OSD_ShowRecordMp4("/mnt/", "", "tar.gz");
    gCtlFwUpdateList.on_page = uint8_t(GetCurPageItemNum(0, g_struDir_ListHead.count, kRows));
}

void FwUpdate_Flush_List() {
    Flush_ListArea(0, &gCtlFwUpdateList);
}

int OsdCtl_FwUpdate_List_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* l = static_cast<CtlSlipList*>(data);
    if (!l) return -1;
    const int count = g_struDir_ListHead.count;
    switch (code) {
        case kOsdFocusCode:
            Flush_ListArea(0, l);
            break;
        case KEY_OK:
            if (kel_check_storage_exist() != 1) {
                Kel_Printf(LOG_INFO, "no storage device!\n");
            } else if (count > 0) {
                check_package();
            }
            break;
        case KEY_MENU:
            leave_list();
            break;
        case KEY_RIGHT:
            // True when members remain past this page: with 21 members page 1 gives 20 < 21 and
            // page 2 opens, with 20 members it gives 20 < 20 and the key does nothing.
            if ((l->page + 1) * kRows < count) {
                l->page++;
                // The new page may hold fewer rows than the old one, so the focus starts at its
                // top.
                l->row = 0;
                Flush_ListArea(0, l);
            }
            break;
        case KEY_LEFT:
            if (l->page > 0) {
                l->page--;
                l->row = 0;
                Flush_ListArea(0, l);
            }
            break;
        case KEY_UP:
        case KEY_DOWN:
            // An empty page has no row to step to.
            if (l->on_page > 0) {
                l->row = Ctl_StepItem(l->row, l->on_page, code == KEY_UP ? -1 : 1);
                Flush_ListArea(0, l);
            }
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// ---- Package test

int kv_check_update_file(const char* package, const char* folder, const char* member) {
    if (!package || !folder || !member) {
        printf("[ERROR]pointer error, in %s at %d line\n", KEL_MODULE, __LINE__);
        return -1;
    }
    const std::string extracted = std::string(folder) + "/" + member;
    std::error_code ec;
    // A file left from an earlier extraction would otherwise count as the member.
    std::filesystem::remove(extracted, ec);
    // The package's name is one word whatever it holds: no shell ever reads it. It begins with "/",
    // so unzip never takes it for an option.
    board_exec({"unzip", "-o", "-qq", board_path_of(package), member, "-d", board_path_of(folder)});
    struct stat st;
    // The file decides, not unzip's exit status. lstat does not follow links, so a symbolic link
    // is not taken for a regular file.
    bool present = lstat(extracted.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::filesystem::remove(extracted, ec);
    return present ? 0 : 1;
}

// Writes "major.middle.minor" into `text`, which must hold 16 bytes. On failure it returns -1 and
// leaves `text` as it was.
int read_version(const char* path, char* text) {
    if (!path || !text) return -1;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    // One byte more than the limit is read, so that a file that is too long shows itself by n >
    // kFwSmallMember instead of being cut without notice.
    char content[kFwSmallMember + 1];
    size_t n = fread(content, 1, sizeof content, f);
    fclose(f);
    FwPackageVersion v;
    if (n > kFwSmallMember || Kel_FwPackage_ParseVersion(std::string(content, n), &v) != 0) return -1;
    snprintf(text, 16, "%d.%d.%d", v.major, v.middle, v.minor);
    return 0;
}

// Returns 0 with the package's version in gupdateversion, -1 for a null, empty or overlong path,
// -2 when the package or one of its two required members is refused, and -3 when the version
// cannot be read. The scratch folder goes away on each return after its creation.
int kv_get_update_ver(const char* path) {
    if (!path || !*path || strlen(path) > kMaxPath) {
        KEL_ERROR("[ERROR]path or file name too length\n");
        return -1;
    }
    // The whole archive first: a damaged, foreign or escaping package is never handed to unzip.
    std::string why;
    if (Kel_FwPackage_Check(path, &why) != 0) {
        KEL_ERROR("[ERROR]update pack refused: %s\n", why.c_str());
        return -2;
    }
    ScratchFolder scratch;
    if (scratch.path.empty()) {
        KEL_ERROR("[ERROR]no folder to check the update pack in\n");
        return -2;
    }
    const std::string marker = Kel_FwPackage_MarkerMember();
    if (kv_check_update_file(path, scratch.path.c_str(), marker.c_str()) != 0) {
        KEL_ERROR("[ERROR]check update pack magic file error\n");
        return -2;
    }
    if (kv_check_update_file(path, scratch.path.c_str(), kVersionMember) != 0) {
        KEL_ERROR("[ERROR]check update pack version.txt file error\n");
        return -2;
    }
    // Extracted a second time because kv_check_update_file deletes what it unpacked.
    board_exec(
        {"unzip", "-o", "-qq", board_path_of(path), kVersionMember, "-d", board_path_of(scratch.path)});
    char version[16];
    if (read_version((scratch.path + "/" + kVersionMember).c_str(), version) != 0) return -3;
    // Reached after a successful parse alone, so a refused package leaves the earlier text in
    // place.
    memcpy(gupdateversion, version, sizeof gupdateversion);
    Kel_Printf(LOG_INFO, "gupver = %s\n", gupdateversion);
    return 0;
}

int Kel_Version_Check(const char* path) {
    return kv_get_update_ver(path);
}

void Kel_Get_Cur_Ver() {
    snprintf(gcurversion, sizeof gcurversion, "%s", gSystemInfo.version);
}

// ---- Progress page

void Init_Disp_Setup_FwUpdate_PB_Page() {
    Osd_Show_Picture(kPageBackground, gPosition1);
    gFwUpdateItem[kButton].focus = 1;
    gFwUpdateItem[kUpdating].focus = 1;
    gCtlFwUpdateProgressBar.percent = 0;
    snprintf(gperstr, sizeof gperstr, "0%%");
    CtlChnScanProgressBarDefaultProc(kFwProgressBar, 0, &gCtlFwUpdateProgressBar);
}

int OsdCtl_Fw_Update_Pb_Porc(int id, int code, void*, const OsdMsg*) {
    switch (code) {
        case kOsdFocusCode:
            // Nothing to draw: the page was put on screen before the focus was moved here.
            break;
        case KEY_OK:
            if (g_fw_update_running)
                Kel_Printf(LOG_INFO, "you cann't stop the update proc\n");
            else
                start_update();
            break;
        case KEY_MENU:
            // During an update the key is ignored, so the progress page stays. Otherwise the list
            // gets the focus back with its row and page unchanged, on the same package.
            if (g_fw_update_running) break;
            Init_Disp_Setup_Page();
            CtlStaticDefaultProc(kFwUpdateItem, 0, static_cast<CtlStatic*>(gOsdControl[kFwUpdateItem].data));
            SendSoftMsg(kFwPackageList, kOsdFocusCode);
            gDispStatus[kDispMenu] = kDispRestart;
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

int Kel_FwUpdate_Start() {
    return Kel_PthreadMng_Create("FwUpdate", &g_fw_thread, nullptr, Fw_Update, nullptr);
}

// Redraws the progress until the copy has an outcome. If the copy ends before this thread first
// looks, the loop is skipped and the outcome is handled directly.
void* Fw_Update(void*) {
    std::unique_lock l(g_fw_lock);
    while (g_fw_copy_state == kFwCopyRunning) {
        // Drawing happens without the lock, otherwise set_copy_state would have to wait for the
        // picture.
        l.unlock();
        draw_progress(gpersent);
        l.lock();
        // The condition is tested again under the lock, so an outcome that came during the drawing
        // ends the wait immediately.
        g_fw_outcome.wait_for(l, kRefresh, [] { return g_fw_copy_state != kFwCopyRunning; });
    }
    const bool done = g_fw_copy_state == kFwCopyDone;
    l.unlock();
    if (!done) return nullptr;  // the menu shows the failure and goes on
    draw_progress(100);
    Desktop_ClearMenuArea(gPosRecList);
    Kel_Osd_Display("/diff/notice_updatting_page.jpg", 0, 120, 80, 480, 320, 1, 1);
    board_sleep(3);
    Kel_Printf(LOG_INFO, "exit server for update\n");
    Kel_Dvs_Exit(0);  // the board's start-up installs the staged package
}

// ---- Copy

ssize_t safe_read(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t got = board_disk_read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Writes the whole buffer or fails: if a write of 4069 bytes takes 4000, the next one sends the
// remaining 69 from offset 4000.
ssize_t kel_full_write(int fd, const void* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, static_cast<const char*>(data) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes is turned into -1, because repeating it could loop without end.
        if (n <= 0) return n < 0 ? n : -1;
        done += size_t(n);
    }
    return ssize_t(length);
}

// Stages the flushed copy `temp` of `size` bytes with its size file. 0, or -1 (logged).
static int record_update_fileszie(const std::string& temp, long long size) {
    char line[40];
    // A copy of 1000 bytes gives "update = 1000" and a line feed. Even a 19-digit size needs 30
    // bytes with the final zero, so 40 are enough.
    snprintf(line, sizeof line, "update = %lld\n", size);
    std::string why;
    if (Kel_FwPackage_Stage(board_path(kStaging), temp, line, &why) != 0) {
        KEL_ERROR("write update size error!!!\n");
        KEL_ERROR("%s\n", why.c_str());
        return -1;
    }
    return 0;
}

// The copy of `size` bytes from `in` into `out`; true when all came and went.
static bool copy_blocks(int in, int out, long long size, std::atomic<int>* percent) {
    // `size` must be at least 1, as it is the divisor of the percentage; kel_cpyfile2 refuses an
    // empty file beforehand. After 4069 of 10000 bytes the result is 40, rounded down.
    char block[kCopyBlock];
    long long copied = 0;
    for (;;) {
        ssize_t n = safe_read(in, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            KEL_ERROR("read error!!!\n");
            return false;
        }
        if (kel_full_write(out, block, size_t(n)) != n) {
            KEL_ERROR("write error!!!\n");
            return false;
        }
        copied += n;
        // A source that grew stops the copy here, before the percentage could pass 100; the
        // comparison after the loop then reports it.
        if (copied > size) break;
        *percent = int((unsigned __int128)copied * 100 / (unsigned long long)size);
    }
    if (copied != size) {
        KEL_ERROR("read error!!!\n");  // the file changed its length meanwhile
        return false;
    }
    return true;
}

// Copies into a temporary file beside the destination, tests it and stages it under its final
// name. The null-argument return also sets a final copy state, because the waiting thread and the
// join depend on one.
int kel_cpyfile2(const char* destination, const char* source, std::atomic<int>* percent) {
    if (!destination || !source || !percent) {
        printf("[ERROR]pointer fail in %sfile at %d line\n", KEL_MODULE, __LINE__);
        set_copy_state(kFwCopyFailed);
        return -1;
    }
    struct stat st;
    int rc = -1;
    std::string temp;
    int in = -1, out = -1;
    if (lstat(source, &st) != 0) {
        KEL_ERROR("[ERROR]lstat error\n!!!");
    } else if (S_ISDIR(st.st_mode)) {
        KEL_ERROR("the update file is dir, rm this!!!");
    } else if (!S_ISREG(st.st_mode) || st.st_size < 1) {
        KEL_ERROR("[ERROR] size of source file is 0");
    } else if ((out = Kel_FwPackage_TempBeside(board_path(destination), &temp)) < 0 ||
               (in = board_disk_open(source)) < 0) {
        KEL_ERROR("open dest file error!!!\n");
        perror("open");
    } else {
        *percent = 0;
        for (int led = 0; led < 4; led++) Kel_Driver_SetLed_Flash(led);
        // The flush is part of success: the program exits soon after the copy, and the size file
        // must not stand beside data that did not reach the storage.
        bool copied = copy_blocks(in, out, st.st_size, percent) && fsync(out) == 0;
        board_disk_close(in);
        in = -1;
        // close comes first in the expression so that it runs even after a failed copy; its own
        // error counts as a failed copy too.
        copied = close(out) == 0 && copied;
        out = -1;
        std::string why;
        // What reached /update is checked again: a disk may read back other bytes than it held.
        if (copied && Kel_FwPackage_Check(temp, &why) != 0) {
            KEL_ERROR("the copied update pack is damaged: %s\n", why.c_str());
            copied = false;
        }
        if (copied && record_update_fileszie(temp, st.st_size) != 0) {
            KEL_ERROR("write the update file size error\n");
        } else if (copied) {
            rc = 0;
        }
        if (rc == 0) temp.clear();  // staged: the temporary name is gone
    }
    if (in >= 0) board_disk_close(in);
    if (out >= 0) close(out);
    // Whatever failed above, a temporary file whose name is still held is removed here.
    if (!temp.empty()) unlink(temp.c_str());
    // Comes last: kFwCopyDone lets the other thread end the program, so the package must be staged
    // by then.
    set_copy_state(rc == 0 ? kFwCopyDone : kFwCopyFailed);
    return rc;
}

// ---- Creation

void KelOsdCreat_Setup_FwUpdateListBox() {
    Osd_Ctl_Register(kFwPackageList, 4, OsdCtl_FwUpdate_List_Porc, &gCtlFwUpdateList);
}

void KelOsdCreat_Setup_FwUpdateProgressBar() {
    Osd_Ctl_Register(kFwProgressBar, 5, OsdCtl_Fw_Update_Pb_Porc, &gCtlFwUpdateProgressBar);
}
