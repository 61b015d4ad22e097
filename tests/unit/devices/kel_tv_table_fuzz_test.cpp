// The channel-table fuzz target over its seeds, every cut of them and damaged copies: the reader and
// the look-ups must come through each without a fault, under the sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"
#include "tv_table_fuzz.h"

namespace {

TEST(TvTableFuzz, ComesThroughCutAndDamagedTables) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        for (const auto& seed : TvTableFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n++) TvTableFuzzOne(seed.data(), n);
            for (int i = 0; i < 300; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 4); k > 0 && !damaged.empty(); k--) {
                    // The count and the first record's numbers matter most.
                    size_t at =
                        rng() % 2 ? rng() % std::min<size_t>(damaged.size(), 48) : rng() % damaged.size();
                    damaged[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : 0x00);
                }
                if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 200), uint8_t(rng()));
                TvTableFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
}

}  // namespace
