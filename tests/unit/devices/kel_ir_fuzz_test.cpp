// The infrared fuzz target over its seeds and damaged copies of them: the decoder, the learned-stream
// check and the table upload must come through each without a fault, under the sanitizers too.
// Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "devices/kel_ir_table.h"
#include "ir_fuzz.h"
#include "test_support.h"

namespace {

TEST(IrFuzz, ComesThroughCutAndDamagedRecordsAndForms) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    // The form seed is one the upload takes, so its damaged copies reach every check of the upload.
    const std::vector<uint8_t> form = IrFuzzSeeds().back();
    CaptureOutput([&] { ASSERT_EQ(update_ir_table(form.data(), form.size()), 0); });
    CaptureOutput([&] {
        for (const auto& seed : IrFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n += seed.size() / 64 + 1) IrFuzzOne(seed.data(), n);
            for (int i = 0; i < 300; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 6); k > 0; k--) {
                    // Byte 0 keeps a form a form; the counts and lengths near the start matter most.
                    size_t at = 1 + (rng() % 2 ? rng() % 16 : rng() % (damaged.size() - 1));
                    damaged[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : 0x00);
                }
                if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 600), uint8_t(rng()));
                IrFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
}

}  // namespace
