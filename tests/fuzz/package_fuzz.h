// The firmware package fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A member of a test archive: its name, data and Unix file mode (0120777 makes it a link).
struct ZipMember {
    std::string name, data;
    uint32_t mode = 0100644;
};
// A zip archive of the members, stored without compression, made on Unix; the tests build packages
// with it.
std::vector<uint8_t> ZipArchive(const std::vector<ZipMember>& members);
// A valid package and two refused ones.
std::vector<std::vector<uint8_t>> PackageFuzzSeeds();
// One uploaded file; aborts when the reader passes a package it must refuse, or extracts anywhere
// but its folder.
int PackageFuzzOne(const uint8_t* data, size_t size);
