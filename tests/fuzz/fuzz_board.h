// What the libFuzzer entries of the targets that write board files share: a scratch board root of
// the target's own, and the seeds written out for libFuzzer to start from.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Makes a board root from `tmpl` (a mkdtemp template the process keeps), removed at exit, with its
// /dvs folder, and points DVS_ROOT at it. False when it cannot be made.
inline bool FuzzScratchRoot(char* tmpl) {
    if (!mkdtemp(tmpl)) return false;
    static char* root = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    std::filesystem::create_directories(std::string(tmpl) + "/dvs");
    setenv("DVS_ROOT", tmpl, 1);
    return true;
}

// With DVS_FUZZ_SEEDS=DIR, an empty DIR gets the seeds as files "<prefix><n>".
inline void FuzzWriteSeeds(const char* prefix, const std::vector<std::vector<uint8_t>>& seeds) {
    const char* dir = getenv("DVS_FUZZ_SEEDS");
    if (!dir) return;
    int n = 0;
    for (const auto& seed : seeds) {
        std::string path = std::string(dir) + "/" + prefix + std::to_string(n++);
        if (FILE* f = fopen(path.c_str(), "wbx")) {
            fwrite(seed.data(), 1, seed.size(), f);
            fclose(f);
        }
    }
}

// Both, for a target that needs nothing else at start.
inline void FuzzScratchStart(char* tmpl, const char* prefix, const std::vector<std::vector<uint8_t>>& seeds) {
    if (FuzzScratchRoot(tmpl)) FuzzWriteSeeds(prefix, seeds);
}
