// Desktop: control 0, the live TV screen with its overlays, which takes the keys while no menu
// page has the focus. Its record is shared: the menu thread, the local output and the recorder
// read and write it, each field a single word.
#pragma once

#include <atomic>
#include <cstdint>

struct DesktopState {
    std::atomic<int32_t> power;         // 1 on, 0 standby: in standby only KEY_POWER is delivered
    std::atomic<int32_t> source_attr;   // comm_attr:source, loaded and saved unchanged
    std::atomic<int32_t> volume;        // 0..20
    std::atomic<int32_t> mute;          // 1 while muted
    std::atomic<int32_t> first_config;  // comm_attr:firstconf: 0 until a channel table was chosen
    std::atomic<int32_t> video_norm;
    std::atomic<int32_t> tv_channel;    // 1..125
    std::atomic<int32_t> record_base;   // seconds recorded before the last pause
    std::atomic<int32_t> source;        // on the TV output: 0 composite/TV, 1 camera
    std::atomic<int32_t> pip_open;
    std::atomic<int32_t> pip_source;    // AV channel shown in the PIP window
};

// The data of control 0. All zero (standby) until the desktop's creator fills it.
extern DesktopState gCtrlDesktop;
