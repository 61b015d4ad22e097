// The channel-table fuzz target's entry and seeds, for the unit tests (which hold another target's
// libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A table of three channels, an empty one and one with a count above what may be read.
std::vector<std::vector<uint8_t>> TvTableFuzzSeeds();
// One input as the content of /dvs/TVChNo_table in the current board root; aborts when a result
// breaks its contract.
int TvTableFuzzOne(const uint8_t* data, size_t size);
