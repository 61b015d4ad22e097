// libFuzzer target: one line of the Wi-Fi site survey, whose network names any nearby access point
// chooses. Every field of the entry must end within its width. Built with clang by `make fuzz`; the
// unit tests run the same entry point over seeds and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/kel_wcp_setting.h"
#include "wifi_fuzz.h"

std::vector<std::vector<uint8_t>> WifiFuzzSeeds() {
    const char* lines[] = {
        "1 -45 Home Net                         00:1c:10:5a:00:01 TKIP, AES (WPA-PSK) Infra",
        "2 -65 Cafe 00:1c:10:5a:00:02 NONE OPEN Infra",
        "10 -90 x:y 00:11:22:33:44:55 WEP SHARED Adhoc",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* l : lines) seeds.emplace_back(l, l + strlen(l));
    return seeds;
}

int WifiFuzzOne(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\0'));
    uint8_t entry[kWifiEntrySize + 1];
    entry[kWifiEntrySize] = 0xA5;  // the byte after the entry stays untouched
    int rc = Kel_Wifi_ParseLine(line.c_str(), entry);
    if (entry[kWifiEntrySize] != 0xA5 || (rc != 0 && rc != -1)) abort();
    const struct { int at, size; } fields[] = {{0, 8}, {8, 32}, {40, 16}, {56, 16}, {72, 16}};
    for (const auto& f : fields) {
        if (strnlen(reinterpret_cast<const char*>(entry + f.at), size_t(f.size)) == size_t(f.size)) abort();
    }
    for (int i = 88; i < kWifiEntrySize; i++) {
        if (entry[i] != 0) abort();  // the password is the menu's to fill
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

static char g_scratch_root[] = "/tmp/dvs-wifi-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "wifi-seed", WifiFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return WifiFuzzOne(data, size);
}
#endif
