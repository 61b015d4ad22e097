// The player's fuzz target: its entry and seeds, for the unit tests (which hold another target's
// libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The writer's own recordings: a normal part and a part without audio.
std::vector<std::vector<uint8_t>> Mp4PlayFuzzSeeds();
// One input: the file's content through the player's read path; any fault shows to the sanitizers.
int Mp4PlayFuzzOne(const uint8_t* data, size_t size);
