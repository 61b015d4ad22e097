// Reading the TV screen in tests: which capture test picture a window shows.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/tv_screen.h"

// "CV", "CAM" or "nothing" for the window of `height` rows at (x, y) on a composed screen, read
// from the second letter of the picture's name: "V" lights the first column of its top row, "A"
// the second. Anything drawn over the name reads as "nothing".
inline std::string source_shown(const std::vector<uint8_t>& screen, int x, int y, int height) {
    int margin = height / 16, scale = std::max(1, height / 72);
    auto lum = [&](int col) {
        int px = x + margin + (7 + col) * scale + scale / 2, py = y + margin + scale + scale / 2;
        const uint8_t* p = &screen[(size_t(py) * kTvWidth + size_t(px)) * 3];
        return (p[0] + p[1] + p[2]) / 3;
    };
    int first = lum(0), second = lum(1);
    if (first > 200 && second < 50) return "CV";
    if (first < 50 && second > 200) return "CAM";
    return "nothing";
}

// Waits (generously) until the window at (x, y) reads `name`; true when it did.
inline bool screen_shows(const std::string& name, int x, int y, int height) {
    std::vector<uint8_t> screen(size_t(kTvWidth) * kTvHeight * 3);
    for (int i = 0; i < 1500; i++) {
        tv_screen_compose(screen.data());
        if (source_shown(screen, x, y, height) == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
