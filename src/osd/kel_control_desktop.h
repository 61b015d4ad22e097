// Desktop: control 0, the live TV screen with its overlays, which takes the keys while no menu
// page has the focus: power (standby), volume, mute, source, picture-in-picture, the information
// panel and the immediate recording. Also the recording overlay with its time display thread, the
// recording error notices and the restore of the last volume and channel at start-up.
//
// Its record is shared: the menu thread, the local output and the recorder read and write it (the
// local output also from the record scheduler's thread), each field a single word. The keys run on
// the "MSG RECV" thread; the recording-time display runs on a detached thread of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "osd/kel_dvs_osd.h"

struct DesktopState {
    std::atomic<int32_t> power{0};         // 1 on, 0 standby: in standby only KEY_POWER is delivered
    std::atomic<int32_t> source_attr{0};   // comm_attr:source, loaded and saved unchanged
    std::atomic<int32_t> volume{0};        // 0..20
    std::atomic<int32_t> mute{0};          // 1 while muted
    std::atomic<int32_t> first_config{0};  // comm_attr:firstconf: 0 until a channel table was chosen
    std::atomic<int32_t> video_norm{0};    // of the channels' inputs; not read by the menu
    std::atomic<int32_t> tv_channel{0};    // 1..125
    std::atomic<int32_t> record_base{0};   // seconds recorded before the last pause
    // The TV output starts off (showing source 0 without holding its channel), its window closed.
    std::atomic<int32_t> source{-1};      // AV channel in the main window; -1 while the output is off
    std::atomic<int32_t> pip_open{0};     // 1 while the picture-in-picture window is open
    std::atomic<int32_t> pip_source{-1};  // AV channel in the window; -1 while it is closed
};

// The data of control 0. Standby until the desktop's creator fills it.
extern DesktopState gCtrlDesktop;

// The volume scale of the remote's keys and the volume used when none was remembered.
constexpr int kDesktopMaxVolume = 20;
constexpr int kDesktopDefaultVolume = 10;
// TV channels the tuners are set to.
constexpr int kDesktopMinChannel = 1;
constexpr int kDesktopMaxChannel = 125;

// Fills the desktop's record with its start values, registers control 0 and loads its settings.
void KelOsdCreat_Desktop_Ctl();
// The key procedure of control 0.
int CtrlProc_Desktop(int id, int code, void* data, const OsdMsg* msg);
int Default_CtrlProc_Desktop(int code, DesktopState* desktop);

// Start-up, before the menu exists: the last volume to the decoder chip, both tuners to the last
// channel. 0.
int TV_Init();
// The remembered volume (/dvs/lastAudio) on the key's scale: the default when none is remembered,
// the loudest step for one beyond the scale.
int Desktop_LastVolume();
// A channel number limited to the tuners' 1..125.
int Desktop_LimitChannel(int channel);

// 1 while the TV is on.
int Control_Desktop_IsPowerOn();
// 1 with *channel := the AV channel in the window while the picture-in-picture window is open,
// else 0 with *channel := -1.
int isPIPOpen(int* channel);

// Shows a recording notice at the caution area: the disk-full notice (disk_full 1) or the
// no-device notice (0). wait_ok 0: it goes with the 5-second time-out; 1: its OK button (control
// 81) takes the focus and the viewer's OK or MENU takes it away. Sleeps a second first, on the
// calling thread.
void DispRecordError(int disk_full, int wait_ok);
// Starts the recording-time display, which runs until the recorder is idle or it is joined;
// scheduled 1 for a scheduled task. 0 or -1. Called by a recording's thread, which joins it.
int Record_Timer_thread_creat(int scheduled);
// Ends the display (within a board second and the second it takes to clear its area) and joins its
// thread; nothing when none was started.
void Record_Timer_Join();

struct RecordTask;
// Fills the fields of an immediate recording of AV channel `source` (0 the composite/TV input,
// 1 the camera): the tuner's channel and frequency, and the file-name prefix from the local time.
void RecordTaskSet(RecordTask* task, int source);
// 0 with *disk := the number of the first USB disk with more than 100 MiB free; -1 when none.
int FindRecordDiskId(uint8_t* disk);

// The MUTE key and the volume keys (RIGHT +1, LEFT -1, within 0..20), on the desktop and on the
// playback bar: the sound and its overlays.
void Desktop_ToggleMute(DesktopState* d);
void Desktop_StepVolume(DesktopState* d, int step);

// Overlays.
void PrintSource(int source);
void PrintVolumeBar(int volume);
void PrintMuteFlag(int on);
// Clears an area of the menu region (the record list's or the playback list's); the mute symbol,
// whose bottom rows lie in that region, is drawn again while it is shown. Any thread.
void Desktop_ClearMenuArea(const OsdArea& area);
void PrintRecordTime(int seconds);
