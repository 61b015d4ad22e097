// relaymate's settings-file fuzz target's entry and seeds, for relaymate's unit tests and the fuzz
// build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes the kernel command line that the identity fields read under the current board root.
void RelaySettingsFuzzBoard();
// /dvs/net_way.ini as the box ships it to relaymate, and the settings-file target's seeds.
std::vector<std::vector<uint8_t>> RelaySettingsFuzzSeeds();
// One input as the content of /dvs/net_way.ini in the current board root, through relaymate's build
// of the settings store and its readers and one of its writes; aborts when a result breaks its
// contract.
int RelaySettingsFuzzOne(const uint8_t* data, size_t size);
