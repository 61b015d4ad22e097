// The RTSP fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The requests of a whole dialogue: OPTIONS, DESCRIBE, both SETUPs, PLAY, TEARDOWN.
std::vector<std::vector<uint8_t>> RtspFuzzSeeds();
// One received text (its first 4095 bytes, as one receive takes them); aborts when an answer or a
// parse result breaks its contract.
int RtspFuzzOne(const uint8_t* data, size_t size);
