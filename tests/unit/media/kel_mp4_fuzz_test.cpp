// The reader's fuzz target over the writer's own recordings, every cut of them and damaged
// copies (bytes of the sample tables above all): it must come through every one of them without
// a fault, under the sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "mp4_seeds.h"
#include "test_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Feed(const Bytes& file) {
    LLVMFuzzerTestOneInput(file.data(), file.size());
}

TEST(Mp4ReaderFuzz, ComesThroughCutAndDamagedFiles) {
    std::vector<Bytes> seeds = Mp4Seeds();
    LLVMFuzzerInitialize(nullptr, nullptr);
    ASSERT_EQ(seeds.size(), 2u);
    std::mt19937 rng(20240601);
    CaptureOutput([&] {
        for (const Bytes& seed : seeds) {
            Feed(seed);
            for (size_t n = 0; n < seed.size(); n += seed.size() / 100 + 1)
                Feed(Bytes(seed.begin(), seed.begin() + long(n)));
        }
        // Damage to the part with both tracks reaches every read; sanitizer builds make each run
        // slow, so the count stays modest.
        const Bytes& seed = seeds[0];
        std::string text(seed.begin(), seed.end());
        size_t moov = text.rfind("moov");
        ASSERT_NE(moov, std::string::npos);
        for (int i = 0; i < 1200; i++) {
            Bytes damaged = seed;
            int changes = 1 + int(rng() % 8);
            for (int k = 0; k < changes; k++) {
                size_t from = rng() % 5 ? moov - 4 : 0;
                size_t at = from + rng() % (damaged.size() - from);
                switch (rng() % 4) {
                    case 0:
                        damaged[at] = uint8_t(rng());
                        break;
                    case 1:
                        damaged[at] ^= uint8_t(1 << (rng() % 8));
                        break;
                    default: {  // a size, count or offset field set to an extreme
                        uint8_t fill = rng() % 2 ? 0xff : 0x00;
                        for (size_t b = at; b < std::min(at + 4, damaged.size()); b++) damaged[b] = fill;
                    }
                }
            }
            Feed(damaged);
        }
    });
}

}  // namespace
