// The task-file fuzz target's entry and seeds, for the unit tests (which hold another target's
// libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Task files as the recorder writes them: tasks to come, one over, a daily and a weekly one, a cut
// section.
std::vector<std::vector<uint8_t>> RecordTaskFuzzSeeds();
// One input as the content of /dvs/record.ini in the current board root, loaded at a fixed board
// time; aborts when a result breaks its contract.
int RecordTaskFuzzOne(const uint8_t* data, size_t size);
