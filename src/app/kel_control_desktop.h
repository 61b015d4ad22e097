// Desktop: the live TV screen's state record, control 0 of the menu. The menu thread owns it; the
// local output writes the source and picture-in-picture fields from the menu thread and the record
// scheduler's thread, which is why those are single atomic words.
#pragma once

#include <atomic>
#include <cstdint>

struct DesktopState {
    int32_t power = 0;        // 1 on, 0 standby
    int32_t source_attr = 0;  // comm_attr:source as stored
    int32_t volume = 0;       // 0..20
    int32_t mute = 0;
    int32_t first_conf = 0;  // comm_attr:firstconf
    int32_t video_norm = 0;  // of the channels' inputs; not read by the menu
    int32_t tv_channel = 0;  // 1..125
    int32_t record_time_base = 0;
    // The TV output starts off (showing source 0 without holding its channel), its window closed.
    std::atomic<int32_t> source{-1};      // AV channel in the main window; -1 while the output is off
    std::atomic<int32_t> pip_open{0};     // 1 while the picture-in-picture window is open
    std::atomic<int32_t> pip_source{-1};  // AV channel in the window; -1 while it is closed
};

extern DesktopState gCtrlDesktop;
