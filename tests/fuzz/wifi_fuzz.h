// The Wi-Fi survey fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Survey lines as the adapter prints them.
std::vector<std::vector<uint8_t>> WifiFuzzSeeds();
// One survey line (names come over the air); aborts when an entry breaks its layout.
int WifiFuzzOne(const uint8_t* data, size_t size);
