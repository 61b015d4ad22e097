// The record-member fuzz target over its seeds, every cut of them and damaged copies: the member
// builder, the row text and the rules must come through each without a fault, under the sanitizers
// too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "board/board.h"
#include "osd/kel_record_member.h"
#include "record_member_fuzz.h"
#include "test_support.h"

namespace {

TEST(RecordMemberFuzz, ComesThroughCutAndDamagedTasks) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        for (const auto& seed : RecordMemberFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n += 7) RecordMemberFuzzOne(seed.data(), n);
            for (int i = 0; i < 500; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 6); k > 0; k--)
                    damaged[rng() % damaged.size()] =
                        rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : '0' + rng() % 10);
                RecordMemberFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
    gDiskCount = 0;
    board_set_time(time(nullptr));
}

}  // namespace
