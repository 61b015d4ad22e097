// libFuzzer target: the channel table file as a damaged disk or a hand-made copy may leave it, read
// by the control protocol's reader and the look-ups' table walk. Built with clang by `make fuzz`; the
// unit tests run the same entry point over seeds and their mutations.
#include "tv_table_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board/board.h"
#include "devices/kel_set_tv.h"
#include "fuzz_board.h"
#include "system/kel_le_codec.h"

static std::vector<uint8_t> table(uint32_t count, uint32_t records) {
    std::vector<uint8_t> t(kTVChnTableHeaderSize + kTVChnRecordSize * records, 0);
    put_le32(t.data(), count);
    memcpy(t.data() + 4, "CableTV Table", 13);
    for (uint32_t k = 0; k < records; k++) {
        uint8_t* r = t.data() + kTVChnTableHeaderSize + kTVChnRecordSize * k;
        put_le32(r, 2 + k);
        put_le32(r + 4, 884 + 96 * k);
        snprintf(reinterpret_cast<char*>(r + 8), kTVChnNameSize, "CHN%u", 2 + k);
    }
    return t;
}

std::vector<std::vector<uint8_t>> TvTableFuzzSeeds() {
    return {table(3, 3), table(0, 0), table(128, 2)};
}

int TvTableFuzzOne(const uint8_t* data, size_t size) {
    if (FILE* f = fopen(board_path("/dvs/TVChNo_table").c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    // Exactly the records the reader may fill, so that the sanitizers see one more.
    auto records = std::make_unique<TVChnRecord[]>(kTVChnReadMax);
    uint32_t count = 0xFFFFFFFF;
    char name[kTVChnNameSize];
    int rc = Kel_Read_Tvtab(records.get(), &count, name);
    if (rc != 0 && rc != -1) abort();
    // A table read whole lies within the file; an empty one is taken from its count alone.
    if (rc == 0 && count > uint32_t(kTVChnReadMax)) abort();
    if (rc == 0 && count > 0) {
        if (kTVChnTableHeaderSize + kTVChnRecordSize * size_t(count) > size) abort();
        if (memcmp(name, data + 4, kTVChnNameSize) != 0) abort();
    }
    int first = Kel_TVChnGet_MinChnNo();
    uint32_t freq = 0;
    // The first record's channel, when there is one, is found again with its frequency.
    if (first >= 0 && (Kel_TVGet_ChnFreq(0, first, &freq) != 0 || freq != get_le32(data + 40))) abort();
    return 0;
}

#ifdef DVS_FUZZ_MAIN
static char g_scratch_root[] = "/tmp/dvs-tv-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "tv-seed", TvTableFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return TvTableFuzzOne(data, size);
}
#endif
