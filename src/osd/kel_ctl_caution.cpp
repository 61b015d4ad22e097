// Caution pages: the pages, their keys and the recorder's two questions.
#include "osd/kel_ctl_caution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "board/board.h"
#include "media/kel_local_out.h"
#include "media/kel_media.h"
#include "media/record.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_ctl_pic_chn_set.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_disks.h"

namespace {

// Caution area, and the larger one of the playback-modes notice.
const OsdArea& caution_area() {
    return gPosCaution;
}
constexpr OsdArea kPlayModeArea = {0, 120, 80, 480, 320};

// A recording stopped from a page hands its channel back when its thread ends; the key the page
// passes on to the desktop then finds the channel free. Waited for, not slept: a part being closed
// on a slow disk takes its time.
constexpr auto kRecorderLetGo = std::chrono::seconds(10);

void wait_recorder_idle() {
    g_record_info.state.wait_for(kRecorderLetGo, [](int state) { return state == kRecIdle; });
}

void stop_scheduled_recording() {
    Reserve_record_stop();
    wait_recorder_idle();
}

int msg_error(int id) {
    printf("the %d msg type error!!!!\n", id);
    return 0;
}

CtlStatic* page_of(void* data) {
    return static_cast<CtlStatic*>(data);
}

// Code 0: the page draws itself focused. True when the code was that.
bool focus_drawn(int id, int code, void* data) {
    if (code != kOsdFocusCode) return false;
    CtlStaticDefaultProc(id, 0, page_of(data));
    return true;
}

// The page's picture goes and the desktop takes the keys, or the key `code` as if pressed there.
void to_desktop(int code = kOsdFocusCode) {
    Desktop_ClearMenuArea(caution_area());
    SendSoftMsg(kDesktop, code);
}

// ---- Notices and refusals

// Deletes the focused recording, then the desktop's PLAY key opens the list again without it; MENU
// goes back to the list as it was.
int OsdCtl_Mp4Del_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    if (focus_drawn(id, code, data)) return 0;
    if (code == KEY_OK) {
        Caution_Mp4Delete(Playback_FocusedPath());
        SendSoftMsg(kDesktop, KEY_PLAY_PAUSE);
    } else if (code == KEY_MENU) {
        Flush_ListArea(1, &gCtlPlaybackList);
        OsdFocus_Move(kPlaybackList);
    } else {
        msg_error(id);
    }
    return 0;
}

// The update pages' notices: OK returns to the setup menu with the package list focused.
int update_notice(int id, int code, void* data) {
    if (focus_drawn(id, code, data)) return 0;
    if (code != KEY_OK) return msg_error(id);
    Main_Menu_Init();
    Init_Disp_Setup_Page();
    FwUpdate_Flush_List();
    OsdFocus_Move(kFwPackageList);
    return 0;
}

int OsdCtl_UpdateFileDamage_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return update_notice(id, code, data);
}

int OsdCtl_UpdateFailed_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return update_notice(id, code, data);
}

int OsdCtl_Mp4PlayMode_InfoPorc(int id, int code, void* data, const OsdMsg*) {
    if (focus_drawn(id, code, data)) return 0;
    if (code != KEY_INFO) return msg_error(id);
    Desktop_ClearMenuArea(gPosRecList);
    Flush_ListArea(1, &gCtlPlaybackList);
    OsdFocus_Move(kPlaybackList);
    return 0;
}

int OsdCtl_FirstConfig_ChnTablePorc(int id, int code, void* data, const OsdMsg*) {
    if (focus_drawn(id, code, data)) {
        Kel_Osd_Display("/diff/ctl_ok_focus.jpg", 0, 340, 280, 81, 27, 1, 1);
        return 0;
    }
    if (code != KEY_OK) return msg_error(id);
    First_PowerOn_Config_ChnTable();
    return 0;
}

// Pages that OK takes away.
int ok_notice(int id, int code, void* data) {
    if (focus_drawn(id, code, data)) return 0;
    if (code != KEY_OK) return msg_error(id);
    to_desktop();
    return 0;
}

int OsdCtl_CVNoSignal_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return ok_notice(id, code, data);
}
int OsdCtl_TVNoTable_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return ok_notice(id, code, data);
}
int OsdCtl_CantSwitchSourceLive_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return ok_notice(id, code, data);
}
int OsdCtl_CantOpenPIPLive_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return ok_notice(id, code, data);
}

int OsdCtl_USB_Buys(int id, int code, void* data, const OsdMsg*) {
    if (focus_drawn(id, code, data)) return 0;
    if (code != KEY_OK) return msg_error(id);
    Desktop_ClearMenuArea(gPosRecList);
    SendSoftMsg(kDesktop, kOsdFocusCode);
    return 0;
}

// Pages that ask whether to stop the recording in the way: 1 stops it and does what was refused
// (`then`), 2 leaves everything as it is.
int stop_or_keep(int id, int code, void* data, void (*then)()) {
    if (focus_drawn(id, code, data)) return 0;
    if (code == KEY_1) {
        then();
    } else if (code == KEY_2) {
        to_desktop();
    } else {
        msg_error(id);
    }
    return 0;
}

int OsdCtl_ImmRecConflict_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return stop_or_keep(id, code, data, [] {
        stop_scheduled_recording();
        to_desktop(KEY_RECORD);
    });
}

int OsdCtl_PlayRecConflict_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return stop_or_keep(id, code, data, [] {
        stop_scheduled_recording();
        to_desktop(KEY_PLAY_PAUSE);
    });
}

int OsdCtl_CantSwitchSourceSave_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return stop_or_keep(id, code, data, [] {
        Desktop_ClearMenuArea(caution_area());
        stop_scheduled_recording();
        Kel_LocalOut_ChangeSource();
        SendSoftMsg(kDesktop, kOsdFocusCode);
    });
}

int OsdCtl_CantOpenPIPSave_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return stop_or_keep(id, code, data, [] {
        Desktop_ClearMenuArea(caution_area());
        stop_scheduled_recording();
        SendSoftMsg(kDesktop, KEY_PIP);
    });
}

int OsdCtl_CantClosePIPSave_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return stop_or_keep(id, code, data, [] {
        Desktop_ClearMenuArea(caution_area());
        if (immediate_record_stop() == 0) wait_recorder_idle();
        SendSoftMsg(kDesktop, KEY_PIP);
    });
}

// ---- No channel for the TV output

// The counts are written into the items' own text at each opening.
char g_live_count[8];
char g_record_count[8];
CtlItem g_no_channel_items[2];
CtlStaticItems g_no_channel;

int OsdCtl_NoChn4LocalPorc(int id, int code, void* data, const OsdMsg*) {
    auto* page = static_cast<CtlStaticItems*>(data);
    switch (code) {
        case kOsdFocusCode: {
            int live = 0, recording = 0, local = 0;
            AVEnc_Schu_GetInfo(&live, &recording, &local);
            snprintf(g_live_count, sizeof g_live_count, "%d", live);
            snprintf(g_record_count, sizeof g_record_count, "%d", recording);
            page->focus_pic = page->normal_pic =
                recording > 0 ? "/diff/userfull_cancelrec.jpg" : "/diff/userfull_background.jpg";
            page->count = recording > 0 ? 2 : 0;
            CtlStaticADataDefaultProc(id, 0, page);
            break;
        }
        case KEY_1:
            // The page goes first: the desktop powers off and on again, and finds the channel free.
            Desktop_ClearMenuArea(caution_area());
            stop_scheduled_recording();
            SendSoftMsg(kDesktop, KEY_POWER);
            SendSoftMsg(kDesktop, KEY_POWER);
            break;
        case KEY_2:
        case KEY_OK:
            to_desktop(KEY_POWER);
            break;
        default:
            msg_error(id);
    }
    return 0;
}

// ---- The recorder's questions

// A question between its opening and its answer. `open` keeps a late digit (the recorder stopped
// waiting) from answering the next question; `back` is the control that had the keys when it opened.
struct Question {
    std::atomic<bool> open{false};
    std::atomic<int> back{kDesktop};
};
Question g_questions[2];  // pages 90 and 91

Question& question_of(int id) {
    return g_questions[id == kCautionRecTryGetChn ? 1 : 0];
}

std::atomic<int>& answer_word(const CtlStatic& page) {
    // The page's user pointer addresses the recorder's answer word, which the page writes.
    return *static_cast<std::atomic<int>*>(const_cast<void*>(page.user));
}

// The keys go back to the control that had them before this page. When the recorder's own code 2
// answered, that page itself is the previous control: the one remembered at the opening then. An
// answer that releases a playback ends the playback's pages too: the desktop takes the keys.
int control_to_return_to(int id, int code) {
    int previous = OsdFocus_Previous();
    int back = previous != id ? previous : question_of(id).back.load();
    if (code == KEY_2 && (back == kPlaybackList || back == kPlaybackBar)) back = kDesktop;
    return back;
}

int question(int id, int code, void* data) {
    CtlStatic* page = page_of(data);
    Question& q = question_of(id);
    if (code == kOsdFocusCode) {
        int previous = OsdFocus_Previous();
        if (previous != id) q.back = previous;
        q.open = true;
        CtlStaticDefaultProc(id, 0, page);
        return 0;
    }
    if ((code != KEY_1 && code != KEY_2) || !q.open.exchange(false)) return msg_error(id);
    answer_word(*page) = code;
    Clear_Osd_Area(&page->area);
    // Released for the recorder: the focus stays until it hands the TV's channel on to the desktop.
    if (id == kCautionRecTryGetChn && code == KEY_2) return 0;
    SendSoftMsg(control_to_return_to(id, code), kOsdFocusCode);
    return 0;
}

int OsdCtl_RecConflict_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return question(id, code, data);
}
int OsdCtl_RecTryGetChn_CautionPorc(int id, int code, void* data, const OsdMsg*) {
    return question(id, code, data);
}

// ---- The pages

struct Page {
    int id;
    OsdCtlProc proc;
    const char* picture;
};

const Page kPages[] = {
    {kCautionMp4Delete, OsdCtl_Mp4Del_CautionPorc, "/diff/notice_mp4_delect_config_page.jpg"},
    {kCautionUpdateDamaged, OsdCtl_UpdateFileDamage_CautionPorc, "/diff/notice_update_bag_damage.jpg"},
    {kCautionUpdateFailed, OsdCtl_UpdateFailed_CautionPorc, "/diff/notice_update_failed_page.jpg"},
    {kCautionPlayModeInfo, OsdCtl_Mp4PlayMode_InfoPorc, "/diff/notice_mp4_playmode_info_page.jpg"},
    {kFirstConfigPage, OsdCtl_FirstConfig_ChnTablePorc, "/comm/chn_table_first_config_page.jpg"},
    {kCautionRecConflict, OsdCtl_RecConflict_CautionPorc, "/diff/record_conflict.jpg"},
    {kCautionRecTryGetChn, OsdCtl_RecTryGetChn_CautionPorc, "/diff/record_trygetchn.jpg"},
    {kCautionRecording, OsdCtl_ImmRecConflict_CautionPorc, "/diff/immrecord_conflict.jpg"},
    {kCautionScheduledTask, OsdCtl_PlayRecConflict_CautionPorc, "/diff/immrecord_conflict.jpg"},
    {kCautionNoSignalCv, OsdCtl_CVNoSignal_CautionPorc, "/diff/cv_no_signal.jpg"},
    {kCautionNoSignalCam, OsdCtl_TVNoTable_CautionPorc, "/diff/tv_no_table.jpg"},
    {kCautionSourceLive, OsdCtl_CantSwitchSourceLive_CautionPorc, "/diff/cant_switch_source_live.jpg"},
    {kCautionSourceRecording, OsdCtl_CantSwitchSourceSave_CautionPorc, "/diff/cant_switch_source_save.jpg"},
    {kCautionPipLive, OsdCtl_CantOpenPIPLive_CautionPorc, "/diff/cant_open_pip_live.jpg"},
    {kCautionPipRecording, OsdCtl_CantOpenPIPSave_CautionPorc, "/diff/cant_switch_source_save.jpg"},
    {kCautionPipRecorded, OsdCtl_CantClosePIPSave_CautionPorc, "/diff/cant_close_pip_save.jpg"},
    {kCautionUsbBusy, OsdCtl_USB_Buys, "/diff/record_live_usb_busy.jpg"},
};

// True for a name of a directory entry that stays in its directory.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int Caution_Mp4Delete(const std::string& path) {
    // MNT/disk_N/record/NAME: the folder opened without following a link, the file removed from it
    // by name, so nothing outside a disk's record folder can be reached.
    static const std::string kDisk = "/disk_", kRecord = "/record/";
    const std::string mnt = board_path("/mnt");
    size_t digits = mnt.size() + kDisk.size(), end = digits;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') end++;
    if (path.compare(0, mnt.size(), mnt) != 0 || path.compare(mnt.size(), kDisk.size(), kDisk) != 0 ||
        end == digits || path.compare(end, kRecord.size(), kRecord) != 0 ||
        !plain_name(path.substr(end + kRecord.size()))) {
        printf("refused to delete %s\n", path.c_str());
        return -1;
    }
    const std::string name = path.substr(end + kRecord.size());
    int rc = -1;
    int record = Kel_Disk_OpenFolder("/mnt" + path.substr(mnt.size(), end + kRecord.size() - mnt.size()));
    struct stat st {};
    if (record >= 0 && fstatat(record, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        rc = unlinkat(record, name.c_str(), 0);
    if (record >= 0) close(record);
    if (rc != 0) printf("refused to delete %s\n", path.c_str());
    return rc == 0 ? 0 : -1;
}

void KelOsdCreat_Caution_Frame() {
    static CtlStatic records[std::size(kPages)];
    for (size_t i = 0; i < std::size(kPages); i++) {
        const Page& p = kPages[i];
        OsdArea area = p.id == kCautionPlayModeInfo ? kPlayModeArea : caution_area();
        const void* user = nullptr;
        if (p.id == kCautionRecConflict || p.id == kCautionRecTryGetChn) {
            area.layer = 1;
            user = p.id == kCautionRecConflict ? &recConflict : &recTryGetChn;
        }
        records[i] = {1, area, p.picture, p.picture, user};
        Osd_Ctl_Register(p.id, 2, p.proc, &records[i]);
    }
    const OsdArea& a = caution_area();
    g_no_channel_items[0] = {1, 0, {0, a.x + 175, a.y + 143, 50, 30}, g_live_count, nullptr};
    g_no_channel_items[1] = {1, 0, {0, a.x + 300, a.y + 143, 50, 30}, g_record_count, nullptr};
    g_no_channel = {
        1, a, "/diff/userfull_background.jpg", "/diff/userfull_background.jpg", 0, g_no_channel_items};
    Osd_Ctl_Register(kCautionNoChannel, 2, OsdCtl_NoChn4LocalPorc, &g_no_channel);
}

void Caution_Question_End(int id) {
    Question& q = question_of(id);
    std::scoped_lock l(gDvsOsd.dispatch_lock);
    if (q.open.exchange(false)) Clear_Osd_Area(&page_of(gOsdControl[id].data)->area);
    if (OsdFocus_Current() != id) return;
    // In standby nothing but the power key is delivered: the desktop is what takes the keys after it.
    if (Control_Desktop_IsPowerOn())
        SendSoftMsg(q.back, kOsdFocusCode);
    else
        OsdFocus_Set(kDesktop);
}
