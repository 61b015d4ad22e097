// The settings-file fuzz target's entry and seeds, for the unit tests (which hold another target's
// libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Settings files as the box ships and edits them: sections, quoted values, comments, keys before
// the first section, a repeated section.
std::vector<std::vector<uint8_t>> IniFuzzSeeds();
// One input as the content of /dvs/net_way.ini in the current board root; aborts when a result
// breaks its contract.
int IniFuzzOne(const uint8_t* data, size_t size);
