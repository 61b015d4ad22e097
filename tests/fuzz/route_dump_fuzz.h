// The route-dump fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Route dumps as the kernel answers: a default route through 10.77.0.1 beside a local route, in one
// answer and in two, each ended by NLMSG_DONE.
std::vector<std::vector<uint8_t>> RouteDumpFuzzSeeds();
// The answers of one route dump (each a 2-byte little-endian length and its bytes) through the
// reader and the gateway lookup; aborts when a result breaks its contract.
int RouteDumpFuzzOne(const uint8_t* data, size_t size);
