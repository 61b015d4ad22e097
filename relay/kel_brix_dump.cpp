// relaymate's writes to /dvs/net_way.ini.
#include "kel_brix_dump.h"

#include <cstdio>

#include "board/board.h"
#include "kel_brixtools.h"

// Changes keys of the settings store and saves them. Each writer calls reload() first, sets its
// keys through net_dumpstr or net_dumpint, and ends in net_dumpfile, whose result decides what the
// caller is told. The settings pushed by the server go through one table, kPushed, which drives
// both the range check and the writing, so a row added there gets both.
static bool reload() {
    if (net_init() >= 0) return true;
    printf("[IniError]Reload ini file  Error!\n");
    return false;
}

int WriteDefProxyIp(const char* address) {
    if (!reload()) return -1;
    if (net_dumpstr("proxy_cms:defp2pip", address) != 0) {
        printf("[IniError]Write the proxy_cms defp2pip Error!\n");
        return -1;
    }
    return net_dumpfile() == 0 ? 1 : -1;
}

namespace {
struct PushedSetting {
    const char* key;
    // A pointer to member lets one loop read each row's field from whatever record it is given.
    int32_t SKv_ProxyInfo::*field;
    const char* failure;
    int low;  // the lowest value dvsd runs with; a second port may also be 0 (none)
    int high;
    bool zero_allowed;
};

// Rows are checked in this order and the check stops at the first bad one, so a record with
// several bad values prints a single line.
const PushedSetting kPushed[] = {
    {"netconfig:enable_upnp", &SKv_ProxyInfo::m_NetType, "[IniError]Write the Enable_upnp Error!", 0, 2,
     false},
    {"netconfig:rand_port", &SKv_ProxyInfo::m_Protect, "[IniError]Write the Rand_port Error!", 0, 1, false},
    {"netconfig:rtsp_port", &SKv_ProxyInfo::m_RtspPort, "[IniError]Write the RtspPort Error!", 1, 65535,
     false},
    {"netconfig:wcp_port", &SKv_ProxyInfo::m_DvsCMDPortF, "[IniError]Write the Cmd_port1 Error!", 1, 65535,
     false},
    {"netconfig:avdt_port", &SKv_ProxyInfo::m_DvsAVPortF, "[IniError]Write the AV_port1 Error!", 1, 65535,
     false},
    {"netconfig:wcp_port1", &SKv_ProxyInfo::m_DvsCMDPortS, "[IniError]Write the Cmd_port2 Error!", 1, 65535,
     true},
    {"netconfig:avdt_port1", &SKv_ProxyInfo::m_DvsAVPortS, "[IniError]Write the AV_port2 Error!", 1, 65535,
     true},
};
}  // namespace

bool ProxyInfo_SettingsValid(const SKv_ProxyInfo& info) {
    for (const PushedSetting& s : kPushed) {
        int value = info.*s.field;
        // With low at 1, a wcp_port1 of 0 passes through zero_allowed, while an rtsp_port of 0 is
        // refused.
        if ((value < s.low || value > s.high) && !(s.zero_allowed && value == 0)) {
            printf("%s\n", s.failure);
            return false;
        }
    }
    return true;
}

int WriteIniAtrb(const SKv_ProxyInfo& info) {
    // The server is not authenticated and dvsd reboots with these values: a port or mode it cannot
    // run with would leave the box unreachable from outside.
    if (!ProxyInfo_SettingsValid(info) || !reload()) return -1;
    // A key that cannot be set prints its line and the remaining keys are still set; the return
    // value comes from the save alone.
    for (const PushedSetting& s : kPushed)
        if (net_dumpint(s.key, info.*s.field) != 0) printf("%s\n", s.failure);
    return net_dumpfile() == 0 ? 1 : -1;
}

int kel_WriteConfige(int code) {
    if (!reload()) return -1;
    if ((code == 1 || code == -1) && net_dumpstr("proxy_cms:ishelped", "Yes") != 0)
        printf("[IniError]Write the Enable_upnp Error!\n");
    // The save and the wait happen for other codes too, just without the mark being set.
    int saved = net_dumpfile();
    board_sleep(5);
    return saved;
}
