// libFuzzer target: a settings file as a hand edit, a damaged flash or another program may leave
// it, read by the configuration store's loader, then saved and read again. Built with clang by
// `make fuzz`; the unit tests run the same entry point over seeds and their mutations.
#include "ini_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "board/board.h"
#include "fuzz_board.h"
#include "system/kel_iniparser.h"

static const char kFile[] = "/dvs/net_way.ini";

static std::vector<uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<std::vector<uint8_t>> IniFuzzSeeds() {
    return {
        text("[netconfig]\nenable_upnp = 0\nrand_port = 7\nnetmask = 255.255.255.0\n"),
        text("top = before any section\n[a]\nk = 'semi;colon' ;comment\nq = \"hash#inside\"\n[b]\nK = Upper\n"
             "[a]\nagain = repeated section\n"),
        text("[s]\nno equals sign\n  indented = x\nempty =\nlong = " + std::string(300, 'v') + "\n"),
        text("[\n]\n=\n[x]]\n;\n#\n")};
}

static std::string file_text() {
    std::ifstream in(board_path(kFile), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every section name is there to read, for as many sections as the store counts.
static void walk_sections() {
    int sections = iniparser_getnsec(NET_WAY_INI);
    for (int n = 0; n < sections; n++)
        if (iniparser_getsecname(NET_WAY_INI, n) == INI_ERROR_MARKER) abort();
}

int IniFuzzOne(const uint8_t* data, size_t size) {
    iniparser_freedict(NET_WAY_INI);
    if (FILE* f = fopen(board_path(kFile).c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    int rc = iniparser_load(kFile);
    if (rc != 0 && rc != -1) abort();
    walk_sections();
    // What the store saves, it reads back to the same content: a save never loses or changes a
    // setting it could read.
    if (iniparser_dump_ini(NET_WAY_INI) != 0) return 0;
    std::string saved = file_text();
    iniparser_freedict(NET_WAY_INI);
    if (iniparser_load(kFile) != 0) abort();
    walk_sections();
    if (iniparser_dump_ini(NET_WAY_INI) != 0 || file_text() != saved) abort();
    return 0;
}

#ifdef DVS_FUZZ_MAIN
static char g_scratch_root[] = "/tmp/dvs-ini-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "ini-seed", IniFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return IniFuzzOne(data, size);
}
#endif
