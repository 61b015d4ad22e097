// The record-member fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Two packed tasks each, as the schedule pages and clients store them.
std::vector<std::vector<uint8_t>> RecordMemberFuzzSeeds();
// Packed tasks (stored by clients or read from the task file) through the record list's member
// builder, its row text and the schedule rules; aborts when a member leaves its tables.
int RecordMemberFuzzOne(const uint8_t* data, size_t size);
