// Seeds of a fuzz target, cut and damaged, for the unit tests that run the target's entry point.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

// Runs `one(data, size)` over every seed cut at each `step`-th length, and over 300 damaged copies of
// it: one to four bytes replaced, half of them by one of `syntax` (the bytes that steer the parser),
// and one copy in four cut short or grown with a random byte.
template <typename One>
void RunOverDamagedSeeds(const std::vector<std::vector<uint8_t>>& seeds, const std::vector<uint8_t>& syntax,
                         size_t step, One one) {
    std::mt19937 rng(20261217);
    for (const auto& seed : seeds) {
        for (size_t n = 0; n <= seed.size(); n += step) one(seed.data(), n);
        for (int i = 0; i < 300; i++) {
            std::vector<uint8_t> damaged = seed;
            for (int k = 1 + int(rng() % 4); k > 0 && !damaged.empty(); k--) {
                uint8_t& at = damaged[rng() % damaged.size()];
                at = rng() % 2 ? syntax[rng() % syntax.size()] : uint8_t(rng());
            }
            if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 200), uint8_t(rng()));
            one(damaged.data(), damaged.size());
        }
    }
}
