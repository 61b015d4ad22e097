// Desktop: control 0, the live TV screen with its overlays, which takes the keys while no menu
// page has the focus. Its record is shared: the menu thread, the local output and the recorder
// read and write it (the local output also from the record scheduler's thread), each field a
// single word.
#pragma once

#include <atomic>
#include <cstdint>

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
