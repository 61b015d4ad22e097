// The settings-file fuzz target over its seeds, every cut of them and damaged copies: the loader, the
// section walk and the save must come through each without a fault and read back what they saved,
// under the sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include <random>

#include "ini_fuzz.h"
#include "kel_iniparser.h"
#include "test_support.h"

namespace {

TEST(IniFuzz, ComesThroughCutAndDamagedSettingsFiles) {
    TempBoardRoot root;
    std::mt19937 rng(20261217);
    // Bytes that steer the line parser: section brackets, the equals sign, quotes, comments, ends.
    static const uint8_t kSyntax[] = {'[', ']', '=', '\'', '"', ';', '#', '\n', ' ', '\t', '\r', 0};
    CaptureOutput([&] {
        for (const auto& seed : IniFuzzSeeds()) {
            for (size_t n = 0; n <= seed.size(); n++) IniFuzzOne(seed.data(), n);
            for (int i = 0; i < 300; i++) {
                std::vector<uint8_t> damaged = seed;
                for (int k = 1 + int(rng() % 4); k > 0 && !damaged.empty(); k--) {
                    uint8_t& at = damaged[rng() % damaged.size()];
                    at = rng() % 2 ? kSyntax[rng() % sizeof kSyntax] : uint8_t(rng());
                }
                if (rng() % 4 == 0) damaged.resize(rng() % (damaged.size() + 200), uint8_t(rng()));
                IniFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
    iniparser_freedict(NET_WAY_INI);
}

}  // namespace
