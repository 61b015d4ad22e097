// libFuzzer target: /dvs/net_way.ini as dvsd, a hand edit or a damaged flash may leave it, read by
// relaymate: its own build of the settings store (other capacities, loads that replace) through the
// settings-file target's load, save and reload, the identity fields and server addresses it takes
// from the file, and a write of the server's address read back. Built with clang by `make fuzz`;
// relaymate's unit tests run the same entry point over the seeds and damaged copies of them.
#include "relay_settings_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "ini_fuzz.h"
#include "kel_brix_dump.h"
#include "kel_brixtools.h"
#include "system/kel_iniparser.h"

namespace {
constexpr char kWritten[] = "10.77.0.99";

template <size_t N>
void CheckText(const char (&text)[N]) {
    if (strnlen(text, N) >= N) abort();
}

void write_settings(const uint8_t* data, size_t size) {
    if (FILE* f = fopen(board_path("/dvs/net_way.ini").c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}
}  // namespace

void RelaySettingsFuzzBoard() {
    std::filesystem::create_directories(board_path("/proc"));
    if (FILE* f = fopen(board_path("/proc/cmdline").c_str(), "w")) {
        fputs("mem=64M console=ttyAMA0 barcode=K7pX3a quiet\n", f);
        fclose(f);
    }
}

std::vector<std::vector<uint8_t>> RelaySettingsFuzzSeeds() {
    const std::string net_way =
        "\n[netconfig]\nenable_upnp                    = 1\nrand_port                      = 1\n"
        "rtsp_port                      = 554\nwcp_port                       = 5002\n"
        "avdt_port                      = 5001\nwcp_port1                      = 0\n"
        "avdt_port1                     = 0\n\n[proxy_cms]\nishelped                       = No\n"
        "proxy_sn                       = 123456789012\nusrphone                       = 5550100\n"
        "route_usrname                  = admin\nroute_usrpassword              = s3cret-pw\n"
        "defp2pip                       = 10.77.0.10\ndefcmsip                       = 10.77.0.12\n"
        "cmsbackip                      = 10.77.0.14\n\n[common]\ndevicename                     = dvs\n\n";
    std::vector<std::vector<uint8_t>> seeds = {{net_way.begin(), net_way.end()}};
    for (auto& seed : IniFuzzSeeds()) seeds.push_back(std::move(seed));
    return seeds;
}

int RelaySettingsFuzzOne(const uint8_t* data, size_t size) {
    // The store's load, save and reload, on relaymate's table.
    IniFuzzOne(data, size);

    write_settings(data, size);
    char p2p[kServerAddrSize], cms[kServerAddrSize], backup[kServerAddrSize];
    int found = ReadProxyInfo(p2p, cms, backup);
    if (found != 1 && found != -1 && found != -2 && found != -3) abort();
    // Each address is a word of the file or the built-in server, never empty.
    for (const char* text : {p2p, cms, backup}) {
        if (strnlen(text, kServerAddrSize) >= kServerAddrSize || !text[0] || strpbrk(text, " \t\r\n"))
            abort();
    }

    const bool loaded = net_init() == 0;
    SKv_ProxyInfo info{};
    kel_getinfo(&info);
    CheckText(info.m_DvsName);
    CheckText(info.m_DvsIP);
    CheckText(info.m_DvsType);
    CheckText(info.m_UsrPhone);
    char sn[kServerAddrSize], user[sizeof info.m_AdminName], password[sizeof info.m_RouterPsd];
    kel_readproxysn(sn);
    kel_readrouteInfo(user, sizeof user, password, sizeof password);
    CheckText(sn);
    CheckText(user);
    CheckText(password);

    // A file read whole and written by relaymate holds the new address at the next load.
    if (loaded && WriteDefProxyIp(kWritten) == 1) {
        char back[kServerAddrSize];
        iniparser_freedict(NET_WAY_INI);
        if (net_init() != 0) abort();
        net_readstr("proxy_cms:defp2pip", back);
        if (strcmp(back, kWritten) != 0) abort();
    }
    iniparser_freedict(NET_WAY_INI);
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

static char g_scratch_root[] = "/tmp/dvs-relay-settings-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FuzzScratchRoot(g_scratch_root)) return 0;
    RelaySettingsFuzzBoard();
    FuzzWriteSeeds("relay-settings-seed", RelaySettingsFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RelaySettingsFuzzOne(data, size);
}
#endif
