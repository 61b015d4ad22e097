// The player's fuzz target over the writer's own recordings, cuts of them and damaged copies: the
// read path with its trick-play seeks and the simulated decoders must come through each without a
// fault, under the sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "mp4_play_fuzz.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Mp4PlayFuzz, ComesThroughCutAndDamagedFiles) {
    std::vector<Bytes> seeds = Mp4PlayFuzzSeeds();
    ASSERT_EQ(seeds.size(), 2u);
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        for (const Bytes& seed : seeds) {
            Mp4PlayFuzzOne(seed.data(), seed.size());
            for (size_t n = 0; n < seed.size(); n += seed.size() / 40 + 1) Mp4PlayFuzzOne(seed.data(), n);
        }
        // Damage in the media data reaches the decoders; damage in the index reaches the seeks.
        const Bytes& seed = seeds[0];
        for (int i = 0; i < 150; i++) {
            Bytes damaged = seed;
            for (int k = 0, changes = 1 + int(rng() % 16); k < changes; k++)
                damaged[rng() % damaged.size()] ^= uint8_t(1 << (rng() % 8));
            Mp4PlayFuzzOne(damaged.data(), damaged.size());
        }
    });
}

}  // namespace
