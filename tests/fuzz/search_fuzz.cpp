// libFuzzer target: a search datagram as it reaches UDP 8955 from the LAN, judged against a device
// with an ID and against one without. Built with clang by `make fuzz`; the unit tests run the same
// entry point over the seeds and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/kel_dev_search.h"
#include "search_fuzz.h"

static const char kOwnId[] = "K7pX3a";

std::vector<std::vector<uint8_t>> SearchFuzzSeeds() {
    std::vector<uint8_t> all(kSearchRequestSize, 0), one(kSearchRequestSize, 0), longer(200, 0x41);
    all[0] = 1;
    memcpy(one.data() + 1, kOwnId, 6);
    longer[0] = 0;
    return {all, one, longer};
}

int SearchFuzzOne(const uint8_t* data, size_t size) {
    int judged = Kel_DevSearch_Judge(data, size, kOwnId);
    if (judged < -2 || judged > 1) abort();
    if ((size < kSearchRequestSize) != (judged == -2)) abort();
    // An answer to a kind-0 request names this device; a device without an ID answers only kind 1.
    if (judged == 1 && data[0] == 0 && memcmp(data + 1, kOwnId, 6) != 0) abort();
    int anonymous = Kel_DevSearch_Judge(data, size, "");
    if (anonymous == 1 && data[0] != 1) abort();
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

static char g_scratch_root[] = "/tmp/dvs-search-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "search-seed", SearchFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return SearchFuzzOne(data, size);
}
#endif
