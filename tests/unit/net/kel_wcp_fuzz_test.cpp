// The control-protocol fuzz target over its seeds and damaged copies of them: every command with a
// handler must come through cut, damaged and oversized requests without a fault, under the
// sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "board/board.h"
#include "media/record_task.h"
#include "system/kel_iniparser.h"
#include "test_support.h"
#include "wcp_fuzz.h"

namespace {

TEST(WcpFuzz, ComesThroughCutAndDamagedRequests) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        WcpFuzzBoard();
        for (const auto& seed : WcpFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n += seed.size() / 32 + 1) WcpFuzzOne(seed.data(), n);
            for (int i = 0; i < 200; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 6); k > 0; k--) {
                    // The opcode bytes stay mostly as they are, so the damage reaches the handlers.
                    size_t at = 2 + rng() % (damaged.size() - 2);
                    damaged[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0xFF : 0x00);
                }
                if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 600), uint8_t(rng()));
                WcpFuzzOne(damaged.data(), damaged.size());
            }
        }
        task_queue_init();
    });
    iniparser_freedict(NET_WAY_INI);
    iniparser_freedict(CONFIG_CHN_INI);
}

}  // namespace
