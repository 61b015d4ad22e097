// relaymate's fuzz targets over their committed corpus folders (tests/fuzz/corpus/NAME), under the
// sanitizers in their builds: a finding's reproducer dropped in the folder stays fixed.
#include <gtest/gtest.h>

#include "fuzz_corpus.h"
#include "relay_fuzz.h"
#include "relay_settings_fuzz.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {

const std::vector<FuzzCorpusTarget> kTargets = {
    {"relay_fuzz", RelayFuzzOne, nullptr},
    {"relay_settings_fuzz", RelaySettingsFuzzOne, RelaySettingsFuzzBoard},
};

TEST(RelayFuzzCorpus, EveryTargetOfTheBuildRunsHere) {
    ExpectEveryFuzzTargetListed(DVS_FUZZ_TARGETS, kTargets);
}

class RelayFuzzCorpusRun : public testing::TestWithParam<FuzzCorpusTarget> {};

TEST_P(RelayFuzzCorpusRun, ComesThroughEveryFileOfItsFolder) {
    TempBoardRoot root;
    CaptureOutput([] { RunFuzzCorpus(GetParam()); });
    iniparser_freedict(NET_WAY_INI);
}

INSTANTIATE_TEST_SUITE_P(Targets, RelayFuzzCorpusRun, testing::ValuesIn(kTargets), FuzzCorpusTestName);

}  // namespace
