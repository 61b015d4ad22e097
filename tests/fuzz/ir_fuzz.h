// The infrared fuzz target's entry and seeds, for the unit tests (which hold another target's
// libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A key frame, a learned stream and a one-table form.
std::vector<std::vector<uint8_t>> IrFuzzSeeds();
// One input; aborts when a result breaks its contract. Tables go to the current board root.
int IrFuzzOne(const uint8_t* data, size_t size);
