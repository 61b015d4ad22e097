// Every fuzz target's entry point over its committed corpus folder (tests/fuzz/corpus/NAME), under
// the sanitizers in their builds: a finding's reproducer dropped in the folder stays fixed. The
// targets' seeds, cuts and damaged copies run in each target's own test.
#include <gtest/gtest.h>

#include <ctime>

#include "board/board.h"
#include "cms_fuzz.h"
#include "fuzz_corpus.h"
#include "ini_fuzz.h"
#include "ir_fuzz.h"
#include "media/record_task.h"
#include "mp4_play_fuzz.h"
#include "package_fuzz.h"
#include "record_member_fuzz.h"
#include "record_task_fuzz.h"
#include "route_dump_fuzz.h"
#include "rtsp_fuzz.h"
#include "search_fuzz.h"
#include "system/kel_iniparser.h"
#include "test_support.h"
#include "tv_table_fuzz.h"
#include "upnp_fuzz.h"
#include "version_fuzz.h"
#include "wcp_fuzz.h"
#include "wifi_fuzz.h"

// The MP4 reader's target has only its libFuzzer entry.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const std::vector<FuzzCorpusTarget> kTargets = {
    {"mp4_reader_fuzz", LLVMFuzzerTestOneInput, [] { LLVMFuzzerInitialize(nullptr, nullptr); }},
    {"ir_fuzz", IrFuzzOne, nullptr},
    {"tv_table_fuzz", TvTableFuzzOne, nullptr},
    {"wcp_fuzz", WcpFuzzOne, WcpFuzzBoard},
    {"search_fuzz", SearchFuzzOne, nullptr},
    {"rtsp_fuzz", RtspFuzzOne, nullptr},
    {"wifi_fuzz", WifiFuzzOne, nullptr},
    {"package_fuzz", PackageFuzzOne, nullptr},
    {"version_fuzz", VersionFuzzOne, nullptr},
    {"mp4_play_fuzz", Mp4PlayFuzzOne, nullptr},
    {"upnp_fuzz", UpnpFuzzOne, nullptr},
    {"cms_fuzz", CmsFuzzOne, nullptr},
    {"record_member_fuzz", RecordMemberFuzzOne, nullptr},
    {"route_dump_fuzz", RouteDumpFuzzOne, nullptr},
    {"ini_fuzz", IniFuzzOne, nullptr},
    {"record_task_fuzz", RecordTaskFuzzOne, nullptr},
};

TEST(FuzzCorpus, EveryTargetOfTheBuildRunsHere) {
    ExpectEveryFuzzTargetListed(DVS_FUZZ_TARGETS, kTargets);
}

class FuzzCorpusRun : public testing::TestWithParam<FuzzCorpusTarget> {};

TEST_P(FuzzCorpusRun, ComesThroughEveryFileOfItsFolder) {
    TempBoardRoot root;
    CaptureOutput([] {
        RunFuzzCorpus(GetParam());
        // What the targets leave behind in the process: the task queue, the loaded settings, the clock.
        task_queue_init();
        iniparser_freedict(NET_WAY_INI);
        iniparser_freedict(CONFIG_CHN_INI);
    });
    board_set_time(time(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusRun, testing::ValuesIn(kTargets), FuzzCorpusTestName);

}  // namespace
