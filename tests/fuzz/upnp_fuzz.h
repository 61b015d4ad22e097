// The UPnP answer fuzz target's entry and seeds, for the unit tests and the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An SSDP answer, a device description and a SOAP answer as a router sends them.
std::vector<std::vector<uint8_t>> UpnpFuzzSeeds();
// One router text through every parser; aborts when a parser breaks its contract.
int UpnpFuzzOne(const uint8_t* data, size_t size);
