// libFuzzer target: the version file of a firmware package, which whoever made the package wrote.
// The reader gives a "%d.%d.%d" text within its 16 characters or refuses the file. Built with clang
// by `make fuzz`; the unit tests run the same entry point over seeds and damaged copies of them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osd/kel_ctl_setup_update_progbar.h"
#include "system/kel_fw_package.h"
#include "version_fuzz.h"

std::vector<std::vector<uint8_t>> VersionFuzzSeeds() {
    const char* files[] = {
        "major=1\nmiddle=5\nminor=0\n",
        "major=9999\r\nmiddle=0\r\nminor=12",
        "version major=1 x\nmiddle=\nminor=3\n",
        "minor=1\nmiddle=5\nmajor=0\n",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* f : files) seeds.emplace_back(f, f + strlen(f));
    return seeds;
}

int VersionFuzzOne(const uint8_t* data, size_t size) {
    char path[] = "/tmp/dvs-version-fuzz-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    bool whole = write(fd, data, size) == ssize_t(size);
    close(fd);
    char text[17];
    memset(text, 0xA5, sizeof text);
    int rc = read_version(path, text);
    unlink(path);
    if (!whole) return 0;
    if (text[16] != char(0xA5)) abort();  // beyond the 16 characters
    FwPackageVersion v{};
    int parsed = size <= kFwSmallMember
                     ? Kel_FwPackage_ParseVersion(std::string(reinterpret_cast<const char*>(data), size), &v)
                     : -1;
    if (rc != parsed) abort();  // the package check and the page agree on every file
    if (rc == 0) {
        char expected[16];
        snprintf(expected, sizeof expected, "%d.%d.%d", v.major, v.middle, v.minor);
        if (strcmp(text, expected) != 0) abort();
        for (int n : {v.major, v.middle, v.minor})
            if (n < 0 || n > 9999) abort();
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWriteSeeds("version-seed", VersionFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return VersionFuzzOne(data, size);
}
#endif
