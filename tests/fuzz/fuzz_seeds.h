// Seeds for a libFuzzer run: with DVS_FUZZ_SEEDS=DIR, the seeds are written into DIR (as PREFIX0,
// PREFIX1, ...) unless files of those names are there already.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void WriteFuzzSeeds(const char* prefix, const std::vector<std::vector<uint8_t>>& seeds) {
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
