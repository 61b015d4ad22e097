// The settings-file fuzz target over its seeds, every cut of them and damaged copies: the loader, the
// section walk and the save must come through each without a fault and read back what they saved,
// under the sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include "fuzz_damage.h"
#include "ini_fuzz.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {

TEST(IniFuzz, ComesThroughCutAndDamagedSettingsFiles) {
    TempBoardRoot root;
    // Bytes that steer the line parser: section brackets, the equals sign, quotes, comments, ends.
    CaptureOutput([] {
        RunOverDamagedSeeds(IniFuzzSeeds(), {'[', ']', '=', '\'', '"', ';', '#', '\n', ' ', '\t', '\r', 0}, 1,
                            IniFuzzOne);
    });
    iniparser_freedict(NET_WAY_INI);
}

}  // namespace
