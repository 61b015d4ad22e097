// The control-protocol fuzz target's entry and seeds, for the unit tests (which hold another
// target's libFuzzer entry) and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes the configuration files the commands read and change under the current board root and
// loads them; empties the task queue.
void WcpFuzzBoard();
// One message per command with a handler, each as a client would send it.
std::vector<std::vector<uint8_t>> WcpFuzzSeeds();
// One input: a sequence of requests, each run through the dispatcher on a logged-in session; aborts
// when a reply breaks its contract.
int WcpFuzzOne(const uint8_t* data, size_t size);
