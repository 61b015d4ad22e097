// Desktop: the live TV screen, its keys and its overlays.
#include "osd/kel_control_desktop.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_disk.h"
#include "devices/kel_avchip.h"
#include "devices/kel_led.h"
#include "devices/kel_set_tv.h"
#include "media/kel_local_out.h"
#include "media/kel_media.h"
#include "media/record.h"
#include "net/kel_boxfile_transfer.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_ctl_record_list.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_video_font.h"
#include "system/kel_disks.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_control_desktop";

DesktopState gCtrlDesktop;

namespace {

constexpr int kFreeMiBToRecord = 100;

// The mute symbol shares its bottom rows with the menu region, whose clears would cut it while the
// box stays muted. Whether it is shown, and its drawing, go under one lock: the region is cleared
// from the clear timer and the recorder's threads while the keys draw or remove the symbol.
std::mutex g_mute_lock;
bool g_mute_shown = false;

void show_mute_symbol(bool on) {
    std::scoped_lock l(g_mute_lock);
    if (on)
        Osd_Show_Picture("/comm/mute.jpg", gPosMute);
    else
        Clear_Osd_Area(&gPosMute);
    g_mute_shown = on;
}

bool valid_source(int source) {
    return source == 0 || source == 1;
}

// The state of the immediate recording: a RecordStatus, or RECORD_IDLE while none runs (a
// scheduled one may).
int immediate_recording() {
    int reserved = 0;
    int state = Kel_is_recording(&reserved, nullptr);
    return reserved == 0 ? state : RECORD_IDLE;
}

void draw(const char* picture, int x, int y, int show) {
    Kel_Osd_Display(picture, 0, x, y, 0, 0, 1, show);
}

void draw_record_background() {
    Osd_Show_Picture("/comm/ctl_desktop_record_area.jpg", gPosRecord);
}

// The caution for an AV channel that another user holds: by its use, the live-stream or the
// recording caution; -1 for a use that should not have refused it.
int busy_caution(int channel, int live, int recording) {
    switch (AVEnc_Schu_GetChnInfo(channel)) {
        case 0:
        case 2:
            return live;
        case 1:
            return recording;
        default:
            KEL_ERROR("Get Chn State\n");
            return -1;
    }
}

void show_busy_caution(int channel, int live, int recording) {
    int caution = busy_caution(channel, live, recording);
    if (caution > 0) SendSoftMsg(caution, 0);
}

// ---- Keys

void power_off(DesktopState* d) {
    gsystimestopflag = 1;
    if (immediate_recording() != RECORD_IDLE) immediate_record_stop();
    // A playback gives the TV output back before it goes to standby.
    Playback_Stop();
    if (d->mute == 1) {
        show_mute_symbol(false);
        d->mute = 0;
    }
    Kel_TVScan_Stop();
    if (d->pip_open == 1) {
        Kel_LocalOut_ClosePIP();
        d->pip_open = 0;
    }
    Kel_LocalOut_PowerOff();
    d->power = 0;
}

// The caution a power-on holds back or shows for the source now on the TV: none (0) when it has
// a signal.
int signal_caution(int source) {
    if (Kel_Driver_GetIsHaveSignal(source + 1)) return 0;
    return source == 0 ? kCautionNoSignalCv : kCautionNoSignalCam;
}

void power_on(DesktopState* d) {
    // At the first power-on the viewer chooses the language first; a caution waits until then.
    bool language_due = kel_GetDefOSD_Language() == 0;
    int rc = Kel_LocalOut_PowerOn();
    if (rc == -1) {
        if (language_due)
            kel_SetDefLanLocalNullSource(1);
        else
            SendSoftMsg(kCautionNoChannel, 0);
        Kel_Driver_OpenOutPut();
        d->power = 1;
    } else if (rc == 0) {
        Kel_Driver_OpenOutPut();
        d->power = 1;
        int source = d->source;
        int caution = signal_caution(source);
        if (language_due)
            kel_SetDefLanLocalNullSource(caution);
        else if (caution)
            SendSoftMsg(caution, 0);
        PrintSource(source);
    } else {
        kel_SetDefLanLocalNullSource(0);
    }
    if (language_due) {
        Init_Disp_DefLan_Page();
        SendSoftMsg(kDefaultLanguagePage, 0);
    }
    // While the first configuration is pending, a power-on that shows neither a caution nor the
    // language page (the power key closed the menu, so the desktop has the focus) shows its page.
    if (d->power == 1 && d->first_config == 0 && OsdFocus_Current() == kDesktop)
        SendSoftMsg(kFirstConfigPage, 0);
}

void key_info() {
    if (dispinfoflag == 1) {
        Desktop_ClearMenuArea(gPosPlayBackList);
        gDispStatus[kDispInfo] = kDispIdle;  // its time-out must not clear a page opened meanwhile
        dispinfoflag = 0;
        return;
    }
    Init_Disp_Info_FastKey();
    gDispStatus[kDispInfo] = kDispRestart;
    dispinfoflag = 1;
}

// Opening a menu page ends the desktop's own notices, so their time-outs cannot clear the page.
void leave_desktop_overlays() {
    gDispStatus[kDispRecErr] = kDispIdle;
    gDispStatus[kDispInfo] = kDispIdle;
}

void key_play_pause(DesktopState* d) {
    switch (immediate_recording()) {
        case RECORD_RUNNING:
            Kel_Printf(LOG_INFO, "To pause\n");
            immediate_record_pending();
            return;
        case RECORD_PAUSED:
            Kel_Printf(LOG_INFO, "To recording\n");
            Kel_Driver_SetLed_Flash(LED_ACTIVITY);
            immediate_record_restart();
            return;
        case RECORD_WAITING:
            return;
    }
    if (d->pip_open == 1) {
        Kel_LocalOut_ClosePIP();
        d->pip_open = 0;
    }
    if (Kel_is_recording(nullptr, nullptr) != RECORD_IDLE) {
        SendSoftMsg(kCautionScheduledTask, 0);
        return;
    }
    gsystimestopflag = 1;
    leave_desktop_overlays();
    VIDEO_SetFont("15_19_d");
    Open_Playback_List();
}

void key_source(DesktopState* d) {
    if (d->pip_open == 1 || immediate_recording() != RECORD_IDLE) return;
    int old_source = d->source;
    if (Kel_LocalOut_ChangeSource() == -1) {
        show_busy_caution(valid_source(old_source) ? 1 - old_source : 0, kCautionSourceLive,
                          kCautionSourceRecording);
        return;
    }
    int source = d->source;
    if (int caution = signal_caution(source)) SendSoftMsg(caution, 0);
    PrintSource(source);
}

void key_menu() {
    if (immediate_recording() != RECORD_IDLE) {
        printf("recording...\n");
        return;
    }
    if (dispinfoflag == 1) return;
    gDispStatus[kDispMenu] = kDispRestart;
    leave_desktop_overlays();
    Clear_Osd_Area(&gPosVoice);
    Main_Menu_Init();
    SendSoftMsg(kSetupItem, 0);
    Init_Disp_Setup_Page();
    VIDEO_SetFont("15_19_d");
}

void key_record_list() {
    gDispStatus[kDispMenu] = kDispRestart;
    leave_desktop_overlays();
    VIDEO_SetFont("15_19_d");
    Open_Record_List();
}

void key_pip(DesktopState* d) {
    if (d->pip_open == 1) {
        if (immediate_recording() != RECORD_IDLE && g_record_info.channel == d->pip_source) {
            SendSoftMsg(kCautionPipRecorded, 0);
            return;
        }
        Kel_LocalOut_ClosePIP();
        d->pip_open = 0;
        return;
    }
    int source = d->source;
    if (Kel_LocalOut_OpenPIP() == -1) {
        show_busy_caution(valid_source(source) ? 1 - source : 1, kCautionPipLive, kCautionPipRecording);
        return;
    }
    d->pip_open = 1;
}

void key_record(DesktopState* d) {
    gsystimestopflag = 1;
    if (kel_check_storage_exist() != 1) {
        DispRecordError(0, 0);
        return;
    }
    int reserved = 0;
    int state = Kel_is_recording(&reserved, nullptr);
    if ((state == RECORD_RUNNING && reserved == 0) || state == RECORD_PAUSED) {
        Kel_Printf(LOG_INFO, "Stop the immediate record\n");
        int rc = immediate_record_stop();
        board_sleep(2);
        if (rc == 0) Clear_Osd_Area(&gPosRecord);
        return;
    }
    if (state != RECORD_IDLE) {
        SendSoftMsg(kCautionRecording, 0);
        return;
    }
    if (g_tranfile_stats != 0) {
        SendSoftMsg(kCautionUsbBusy, 0);
        return;
    }
    int source = d->source;
    if (!valid_source(source)) {
        // The TV output holds no AV channel (none was free at power-on): there is nothing to record.
        KEL_ERROR("No AVEncChn for assignment\n");
        return;
    }
    uint8_t disk = 0;
    if (FindRecordDiskId(&disk) != 0) {
        DispRecordError(1, 0);
        return;
    }
    Kel_Printf(LOG_INFO, "Begin to immediate record\n");
    draw_record_background();
    PrintRecordTime(0);
    RecordTask task{};
    task.disk_id = disk;
    RecordTaskSet(&task, source);
    if (add_record_task(&task, RECORD_IMMEDIATE) != 0) {
        // No recording starts, so nothing would ever take the overlay away.
        KEL_ERROR("Add immediate record task error\n");
        Clear_Osd_Area(&gPosRecord);
    }
}

// ---- Recording-time display

// The display's thread: started by an immediate recording's thread and joined by it at the
// recording's end, so no display outlives its recording (nor the devices it draws on). Only one
// recording thread at a time touches these, and the scheduler joins each before the next starts.
pthread_t g_record_timer;
bool g_record_timer_started = false;
std::atomic<bool> g_record_timer_stop{false};

void* record_timer(void* arg) {
    Kel_PthreadMng_SetName("record_timer");
    bool scheduled = arg != nullptr;
    if (scheduled) {
        g_stop_keycommand_flag = 0;
        gsystimestopflag = 1;
        board_sleep(1);
        Desktop_ClearMenuArea(gPosRecList);
        Kel_LocalOut_On();
        Osd_Show_Picture("/diff/notice_rectask_come.jpg", gPosCaution);
        board_sleep(2);
        Desktop_ClearMenuArea(gPosRecList);
        SendSoftMsg(kDesktop, kOsdFocusCode);
    }
    printf("record task comming!!\n");
    draw_record_background();
    gCtrlDesktop.record_base = 0;
    time_t start = board_time();
    int shown = 0;
    gsystimestopflag = 1;
    Kel_Driver_SetLed_Flash(LED_ACTIVITY);
    // Drawn once the count has begun, so that the time shown is always one counted.
    PrintRecordTime(0);
    // The join ends it too: the recorder may be busy again (a next task waiting) once this recording
    // is over.
    for (int state; !g_record_timer_stop && (state = Kel_is_recording(nullptr, nullptr)) != RECORD_IDLE;) {
        if (state == RECORD_RUNNING) {
            time_t now = board_time();
            // A clock set back must not take back time already recorded: count on from the time shown.
            if (int(now - start) + gCtrlDesktop.record_base < shown) {
                start = now;
                gCtrlDesktop.record_base = shown;
            }
            shown = int(now - start) + gCtrlDesktop.record_base;
            PrintRecordTime(shown);
        } else if (state == RECORD_PAUSED) {
            Kel_Driver_SetLed_Light(LED_ACTIVITY);
            start = board_time();
            gCtrlDesktop.record_base = shown;
        }
        board_sleep(1);
    }
    board_sleep(1);
    Clear_Osd_Area(&gPosRecord);
    Kel_Driver_SetLed_Light(LED_ACTIVITY);
    return nullptr;
}

}  // namespace

void Desktop_ToggleMute(DesktopState* d) {
    if (d->mute == 0) {
        d->mute = 1;
        Kel_Driver_AudioMute();
        PrintMuteFlag(1);
    } else {
        d->mute = 0;
        PrintMuteFlag(0);
        Kel_Driver_AudioAdjust(d->volume);
    }
}

void Desktop_StepVolume(DesktopState* d, int step) {
    int volume = std::clamp(d->volume + step, 0, kDesktopMaxVolume);
    d->volume = volume;
    PrintVolumeBar(volume);
    Kel_Driver_AudioAdjust(volume);
}

// ---- Control 0

void KelOsdCreat_Desktop_Ctl() {
    gCtrlDesktop.power = 0;
    gCtrlDesktop.source_attr = 2;
    gCtrlDesktop.volume = kDesktopDefaultVolume;
    gCtrlDesktop.mute = 0;
    gCtrlDesktop.first_config = 0;
    gCtrlDesktop.tv_channel = 3;
    gCtrlDesktop.record_base = 0;
    OsdControl& c = gOsdControl[0];
    c.kind = 0;  // the desktop's own kind
    c.id = 0;
    c.proc = CtrlProc_Desktop;
    c.data = &gCtrlDesktop;
    CreatContrl(&c);
    Osd_Para_Read(0);
    gCtrlDesktop.tv_channel = Desktop_LimitChannel(gCtrlDesktop.tv_channel);
}

int CtrlProc_Desktop(int, int code, void* data, const OsdMsg*) {
    return Default_CtrlProc_Desktop(code, static_cast<DesktopState*>(data));
}

int Default_CtrlProc_Desktop(int code, DesktopState* d) {
    if (!d) {
        KEL_ERROR("OSD Desktop ctrl ctrlData NULL\n");
        return -1;
    }
    if (code == KEY_POWER) {
        if (d->power == 1)
            power_off(d);
        else
            power_on(d);
        return 0;
    }
    if (code == KEY_INFO) {
        key_info();
        return 0;
    }
    if (code == KEY_MENU) {
        key_menu();
        return 0;
    }
    // Every other key does nothing while the information panel is shown.
    if (dispinfoflag == 1) return 0;
    switch (code) {
        case KEY_PLAY_PAUSE:
            key_play_pause(d);
            break;
        case KEY_SOURCE:
            key_source(d);
            break;
        case KEY_PIP_SWAP:
            if (d->pip_open == 1) Kel_LocalOut_PIPSwap();
            break;
        case KEY_MUTE:
            Desktop_ToggleMute(d);
            break;
        case KEY_RECORD:
            key_record(d);
            break;
        case KEY_RECORD_LIST:
            key_record_list();
            break;
        case KEY_RIGHT:
            Desktop_StepVolume(d, +1);
            break;
        case KEY_LEFT:
            Desktop_StepVolume(d, -1);
            break;
        case KEY_PIP:
            key_pip(d);
            break;
        case KEY_PIP_POSITION:
            if (d->pip_open == 1) Kel_LocalOut_PIPPosition();
            break;
        default:
            break;
    }
    return 0;
}

int Control_Desktop_IsPowerOn() {
    return gCtrlDesktop.power;
}

int isPIPOpen(int* channel) {
    bool open = gCtrlDesktop.pip_open == 1;
    if (channel) *channel = open ? int(gCtrlDesktop.pip_source) : -1;
    return open ? 1 : 0;
}

// ---- Start-up

int Desktop_LastVolume() {
    int volume = Audio_GetLast();
    return volume < 0 ? kDesktopDefaultVolume : std::min(volume, kDesktopMaxVolume);
}

int Desktop_LimitChannel(int channel) {
    return std::clamp(channel, kDesktopMinChannel, kDesktopMaxChannel);
}

int TV_Init() {
    int volume = Desktop_LastVolume();
    int channel = Desktop_LimitChannel(TVGet_Last_Chn());
    for (int tuner = 0; tuner < 2; tuner++) gTVCtrl.tc_tuner[tuner].tt_chn_no = channel;
    for (int tuner = 0; tuner < 2; tuner++) Kel_TVChnSet_AsNo(tuner, channel);
    Kel_Driver_AudioAdjust(volume);
    return 0;
}

// ---- Recording

void DispRecordError(int disk_full, int wait_ok) {
    g_stop_keycommand_flag = 0;
    gsystimestopflag = 1;
    board_sleep(1);
    Desktop_ClearMenuArea(gPosRecList);
    Osd_Show_Picture(disk_full ? "/diff/notice_disk_full_page.jpg" : "/diff/notice_no_device_page.jpg",
                     gPosCaution);
    if (wait_ok == 1)
        SendSoftMsg(kRecordErrorOk, 0);
    else
        gDispStatus[kDispRecErr] = kDispRestart;
}

int Record_Timer_thread_creat(int scheduled) {
    Record_Timer_Join();
    if (pthread_create(&g_record_timer, nullptr, record_timer, scheduled ? &gCtrlDesktop : nullptr) != 0) {
        KEL_ERROR("Create record timer thread error\n");
        return -1;
    }
    g_record_timer_started = true;
    return 0;
}

void Record_Timer_Join() {
    if (!g_record_timer_started) return;
    g_record_timer_stop = true;
    pthread_join(g_record_timer, nullptr);
    g_record_timer_started = false;
    g_record_timer_stop = false;
}

void RecordTaskSet(RecordTask* task, int source) {
    snprintf(task->end_time, sizeof task->end_time, "forever");
    task->dayorweek = 1;
    if (valid_source(source)) {
        task->channel = uint16_t(gTVCtrl.tc_tuner[source].tt_chn_no);
        task->tv_freq = uint32_t(gTVCtrl.tc_tuner[source].tt_freq);
    }
    task->video_source = uint8_t(source);
    struct tm t = board_localtime();
    snprintf(task->filename, sizeof task->filename, "%s-%02d%02d%02d-%02d%02d%02d",
             source == 1 ? "CAM" : "AV", (t.tm_year + 1900) % 2000, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
}

int FindRecordDiskId(uint8_t* disk) {
    std::vector<int> disks;
    Kel_Disks_Mounted(&disks);
    for (int number : disks) {
        uint64_t free_bytes = 0;
        if (board_free_space(Kel_Disk_Mount(number), &free_bytes) != 0) continue;
        int free_mib = int(std::min<uint64_t>(free_bytes >> 20, INT32_MAX));
        if (free_mib > kFreeMiBToRecord) {
            printf("Ok find disk%d free space is %d\n", number, free_mib);
            *disk = uint8_t(number);
            return 0;
        }
    }
    printf("all disk has no space !!\n");
    return -1;
}

// ---- Overlays

void PrintVolumeBar(int volume) {
    show_mute_symbol(false);
    draw("/comm/vol_board.jpg", gPosVoice.x, gPosVoice.y, 0);
    for (int i = 0; i < std::min(volume, kDesktopMaxVolume); i++)
        draw("/comm/vol_bar.jpg", gPosVoice.x + 80 + 15 * i, gPosVoice.y + 4, 0);
    Flush_Osd_Area(&gPosVoice);
    gDispStatus[kDispVoice] = kDispRestart;
}

void PrintMuteFlag(int on) {
    if (on != 0) Clear_Osd_Area(&gPosVoice);
    show_mute_symbol(on != 0);
}

void Desktop_ClearMenuArea(const OsdArea& area) {
    Clear_Osd_Area(&area);
    std::scoped_lock l(g_mute_lock);
    if (g_mute_shown) Osd_Show_Picture("/comm/mute.jpg", gPosMute);
}

void PrintSource(int source) {
    if (!valid_source(source)) return;
    Clear_Osd_Area(&gPosChn);
    draw(source == 0 ? "/comm/sourceCV.jpg" : "/comm/sourceCAM.jpg", gPosChn.x, gPosChn.y, 0);
    Flush_Osd_Area(&gPosChn);
    gDispStatus[kDispChn] = kDispRestart;
}

void PrintRecordTime(int seconds) {
    const OsdArea& a = gPosRecord;
    draw("/comm/record_flag.jpg", a.x + 16, a.y + 6, 1);
    // The main picture is marked when the recorded channel is the one on the TV, and at the start.
    int channel = g_record_info.channel;
    bool main = seconds == 0 || channel == gCtrlDesktop.source;
    draw(main ? "/comm/record_picmain.jpg" : "/comm/record_picsub.jpg", a.x + 46, a.y + 6, 1);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    for (int i = 0; i < 8; i++) {
        std::string picture =
            text[i] == ':' ? "/comm/recordchar58.jpg" : std::string("/comm/recordnum") + text[i] + ".jpg";
        draw(picture.c_str(), a.x + 10 + 10 * i, a.y + 26, 1);
    }
}
