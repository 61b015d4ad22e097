// The device-search fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A kind-1 request, a kind-0 request for the target's own ID, and an over-long datagram.
std::vector<std::vector<uint8_t>> SearchFuzzSeeds();
// One datagram; aborts when the judgement breaks its contract.
int SearchFuzzOne(const uint8_t* data, size_t size);
