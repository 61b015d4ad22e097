// The registration-server record fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A lookup answer naming two servers, a force-logout notice and a test acknowledgement.
std::vector<std::vector<uint8_t>> CmsFuzzSeeds();
// One datagram through every server-record judgement; aborts when one breaks its contract.
int CmsFuzzOne(const uint8_t* data, size_t size);
