// The relay's record fuzz target's entry and seeds, for relaymate's unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The first byte chooses the reader (0 control record, 1 P2P answer, 2 CMS answer, 3 relayed
// request); the rest is its input. Seeds: an acknowledgement, both lookup answers and two requests.
std::vector<std::vector<uint8_t>> RelayFuzzSeeds();
// One input through its reader; aborts when one breaks its contract.
int RelayFuzzOne(const uint8_t* data, size_t size);
