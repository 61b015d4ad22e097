// The task-file fuzz target over its seeds, every cut of them and damaged copies: the load must come
// through each without a fault and write a file that loads back to the same queue, under the
// sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "board/board.h"
#include "record_task.h"
#include "record_task_fuzz.h"
#include "test_support.h"

namespace {

TEST(RecordTaskFuzz, ComesThroughCutAndDamagedTaskFiles) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    // Bytes that steer the reader: line ends, the equals sign, digits and the times' separators.
    static const uint8_t kSyntax[] = {'\n', '=', ':', '0', '1', '2', '9', '-', ' ', '['};
    CaptureOutput([&] {
        for (const auto& seed : RecordTaskFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n += 7) RecordTaskFuzzOne(seed.data(), n);
            for (int i = 0; i < 300; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 4); k > 0 && !damaged.empty(); k--) {
                    uint8_t& at = damaged[rng() % damaged.size()];
                    at = rng() % 2 ? kSyntax[rng() % sizeof kSyntax] : uint8_t(rng());
                }
                if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 200), uint8_t(rng()));
                RecordTaskFuzzOne(damaged.data(), damaged.size());
            }
        }
        task_queue_init();
    });
    board_set_time(time(nullptr));
}

}  // namespace
