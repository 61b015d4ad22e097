// What the libFuzzer targets that work on board files share at start: a board root of the target's
// own under /tmp (removed at exit), and, with DVS_FUZZ_SEEDS=DIR, the target's seeds written into an
// empty DIR to start from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// `root` is a mkdtemp template that stays alive for the program, such as a static array.
inline void FuzzScratchStart(char* root, const char* seed_prefix, const std::vector<std::vector<uint8_t>>& seeds) {
    static char* g_root = root;
    if (!mkdtemp(root)) return;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    });
    std::filesystem::create_directories(std::string(root) + "/dvs");
    setenv("DVS_ROOT", root, 1);
    const char* dir = getenv("DVS_FUZZ_SEEDS");
    if (!dir) return;
    int n = 0;
    for (const auto& seed : seeds) {
        std::string path = std::string(dir) + "/" + seed_prefix + std::to_string(n++);
        if (FILE* f = fopen(path.c_str(), "wbx")) {
            fwrite(seed.data(), 1, seed.size(), f);
            fclose(f);
        }
    }
}
