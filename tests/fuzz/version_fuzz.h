// The firmware version-file fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Version files as packages carry them, and near misses.
std::vector<std::vector<uint8_t>> VersionFuzzSeeds();
// One version file, as a package on a USB disk holds it; aborts when the reader overruns its text
// or passes a file that does not name three versions.
int VersionFuzzOne(const uint8_t* data, size_t size);
