// Device settings commands of the control protocol.
#include "net/kel_wcp_setting.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "net/kel_dev_search.h"
#include "net/kel_internet_link.h"
#include "net/kel_session.h"
#include "net/kel_upnp.h"
#include "net/kel_wcp_process.h"
#include "system/kel_debug.h"
#include "system/kel_dvs_end.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "system/kel_sys.h"
#include "system/kel_user_mng.h"

// Handlers that read and change the device's settings for one request. A setter takes its values
// from the parameter block or payload, turns them into a list of ini changes, and hands the list
// to one routine that stores all of it or none. A reader collects values from the ini, the user
// list, the network interfaces or the Wi-Fi survey file into a fixed-size zeroed record and queues
// it as a reply. The request's own header is reused for the answer, so fields that a handler
// leaves alone go back as they came. The Wi-Fi part runs the board's tools, then parses the text
// file line by line into entries.
static const char KEL_MODULE[] = "src/app/kel_wcp_setting";

// ---- Replies and settings ----

static void answer(WcpHeader* header, ClientSession* session, uint32_t status,
                   const uint8_t* payload = nullptr, uint32_t length = 0) {
    // The status goes into the caller's header, and a copy of that header is queued. The parameter
    // block therefore returns with whatever the handler left in it.
    header->status = status;
    Kel_Wcp_QueueReply(session, *header, payload, length);
}

// strnlen gives `size` when the field has no NUL, so a 16-byte field holds at most 15 characters.
// Bytes from 0x80 up pass, which lets non-ASCII names through; only 0x01 to 0x1F and 0x7F are
// refused.
bool Kel_Wcp_FieldIsText(const uint8_t* field, int size, bool may_be_empty) {
    int length = int(strnlen(reinterpret_cast<const char*>(field), size_t(size)));
    if (length == size || (length == 0 && !may_be_empty)) return false;
    for (int i = 0; i < length; i++) {
        if (field[i] < 0x20 || field[i] == 0x7F) return false;
    }
    return true;
}

// Stops at the first NUL or at the field's end, so it may also be used on a field that has not
// been checked or has no NUL.
static std::string field_text(const uint8_t* field, size_t size) {
    const char* p = reinterpret_cast<const char*>(field);
    return std::string(p, strnlen(p, size));
}

namespace {
// One ini entry to set. `key` is only a pointer and must outlive the list; the lists here use
// string literals. `value` is a copy of its own.
struct IniChange {
    const char* key;
    std::string value;
};
}  // namespace

// Puts values back in the order they were set. The keys of one list must therefore differ: with a
// key listed twice, the later record holds the first new value and would win over the original.
static void restore(int index, const std::vector<IniChange>& old) {
    for (const IniChange& change : old) iniparser_setstr(index, change.key, change.value.c_str());
}

// Sets every change and saves the file, or changes nothing: a failed set or save puts back the
// values set before it. 0 or -1.
static int set_all_and_save(int index, const std::vector<IniChange>& changes) {
    // Holds the previous value of each key already set, and so exactly what has to be undone.
    std::vector<IniChange> old;
    for (const IniChange& change : changes) {
        // The old value is read before the set, since it cannot be had afterwards. A key that has
        // no value fails the whole list, because there would be nothing to restore.
        std::optional<std::string> was = iniparser_getstr(index, change.key);
        if (!was || iniparser_setstr(index, change.key, change.value.c_str()) != 0) {
            restore(index, old);
            return -1;
        }
        // Recorded only after the set succeeded, so a failing key is not among those put back.
        old.push_back({change.key, *was});
    }
    // Until this save succeeds the changes exist only in memory. Without the restore, a later save
    // for another reason would write out settings the client was told had failed.
    if (iniparser_dump_ini(index) != 0) {
        restore(index, old);
        return -1;
    }
    return 0;
}

// ---- Account ----

void Kel_Wcp_GetUserInfo(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint8_t record[kUserAccountSize] = {};
    uint32_t status = kel_um_getuserlist(record) == 0 ? WCP_CMD_OK : WCP_CMD_FAIL;
    // The password bytes are cleared before the record is queued, and the rest of the record still
    // goes out. A failed read sends the record too, with the failure status.
    if (!Kel_Wcp_IsOwner(session)) memset(record + kUserRecordPasswordAt, 0, kUserFieldSize);
    answer(header, session, status, record, sizeof record);
}

// The payload is one account record with the new name and password, neither of them empty. The
// length test comes before the field checks because those read at fixed offsets inside the 133
// bytes.
void Kel_Wcp_ChPwd(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    bool valid = payload && header->payload_len >= kUserAccountSize &&
                 Kel_Wcp_FieldIsText(payload + kUserRecordNameAt, kUserFieldSize, false) &&
                 Kel_Wcp_FieldIsText(payload + kUserRecordPasswordAt, kUserFieldSize, false);
    uint8_t before[kUserAccountSize] = {};
    // Must run before the change, as the old login is needed for the comparison below. If the read
    // fails, `before` stays zero; the new texts are never empty, so they count as different and
    // the other sessions are ended.
    kel_um_getuserlist(before);
    if (!valid || kel_um_change_namepw(payload) != 0) {
        KEL_ERROR("change user name password error\n");
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    answer(header, session, WCP_CMD_OK);
    // The owner's other sessions logged in with what just stopped being the owner's login.
    for (int at : {kUserRecordNameAt, kUserRecordPasswordAt}) {
        // Compares texts, not raw bytes, so leftovers behind the NUL do not count as a change.
        // Sending the same name and password again ends no session.
        if (field_text(before + at, kUserFieldSize) != field_text(payload + at, kUserFieldSize)) {
            Kel_EndOwnerSessions(session);
            break;
        }
    }
}

// ---- Ports and UPnP mode ----

// Every port a setting leads to must be a port: the registration tests a port p through p + 8 and
// answers on up to p + 12.
static constexpr uint32_t kPortReach = 12;
static constexpr uint32_t kLanRtsp = 554, kLanWcp = 564, kLanAvdt = 574;

// The highest accepted port is 65535 - 12 = 65523, whose reach ends exactly at 65535. Zero is
// refused.
static bool port_ok(uint32_t port) {
    return port >= 1 && port <= 65535 - kPortReach;
}

// The three internet ports: each a port, no two the same, none on another role's LAN port (the
// LAN listeners take those). RTSP on 554, AV on 574 and control on 564 share their own role's port.
static bool ports_ok(uint32_t rtsp, uint32_t avdt, uint32_t wcp) {
    return port_ok(rtsp) && port_ok(avdt) && port_ok(wcp) && rtsp != avdt && rtsp != wcp && avdt != wcp &&
           rtsp != kLanWcp && rtsp != kLanAvdt && avdt != kLanRtsp && avdt != kLanWcp && wcp != kLanRtsp &&
           wcp != kLanAvdt;
}

// The parameter block holds five 32-bit values: the random flag, the RTSP, AV and control ports,
// and the mode. Any mode but 1 stores the three ports as given. Mode 1 with the random flag at 1
// leaves the stored ports alone; otherwise it derives two ports from the AV port.
void Kel_Wcp_SetPort(WcpHeader* header, uint8_t*, ClientSession* session) {
    const uint8_t* p = header->param;
    uint32_t random = get_le32(p), rtsp = get_le32(p + 4), avdt = get_le32(p + 8), wcp = get_le32(p + 12);
    int32_t mode = int32_t(get_le32(p + 16));
    // The mode is stored as signed decimal text, so 0xFFFFFFFF is written as "-1".
    std::vector<IniChange> changes = {{"netconfig:enable_upnp", std::to_string(mode)}};
    bool valid = true;
    if (mode != 1) {
        valid = ports_ok(rtsp, avdt, wcp);
        changes.insert(changes.end(), {{"netconfig:avdt_port", std::to_string(avdt)},
                                       {"netconfig:rtsp_port", std::to_string(rtsp)},
                                       {"netconfig:wcp_port", std::to_string(wcp)},
                                       {"netconfig:upnp", "2"}});
    } else if (random == 1) {
        changes.insert(changes.end(), {{"netconfig:rand_port", "1"}, {"netconfig:upnp", "0"}});
    } else {
        // Only the AV port is taken from the client here. AV port 5000 gives RTSP 7000 and control
        // 7200. The control port is the largest and sets the limit: 65523 - 2200 makes 63323 the
        // highest AV port accepted.
        valid = avdt <= 65535 && ports_ok(avdt + 2000, avdt, avdt + 2200);
        changes.insert(changes.end(), {{"netconfig:rand_port", "0"},
                                       {"netconfig:avdt_port", std::to_string(avdt)},
                                       {"netconfig:rtsp_port", std::to_string(avdt + 2000)},
                                       {"netconfig:wcp_port", std::to_string(avdt + 2200)},
                                       {"netconfig:upnp", "1"}});
    }
    if (!valid || set_all_and_save(NET_WAY_INI, changes) != 0) {
        KEL_ERROR("%s\n", Wcp_Get_Status_Str(WCP_PORT_RANGE));
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    board_sleep(2);
    printf("modify av port ok! system reboot !\n");
    Kel_Dvs_Reboot();
    answer(header, session, WCP_CMD_OK);
}

// ---- Box information ----

// The first two "nameserver" lines of /etc/resolv.conf (at most 1024 bytes read).
static void read_dns(char (&dns)[2][16]) {
    // Cleared first, so a missing file or fewer than two servers leaves empty texts.
    memset(dns, 0, sizeof dns);
    FILE* f = fopen(board_path("/etc/resolv.conf").c_str(), "r");
    if (!f) return;
    char text[1025] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    int found = 0;
    char* rest = nullptr;
    for (char* line = strtok_r(text, "\n", &rest); line && found < 2; line = strtok_r(nullptr, "\n", &rest)) {
        if (strncmp(line, "nameserver", 10) != 0) continue;
        const char* at = line + 10;
        at += strspn(at, " \t");
        size_t len = strcspn(at, " \t\r\n");
        memcpy(dns[found], at, len < 15 ? len : 15);
        found++;
    }
}

// Asks the kernel for one IPv4 address of an interface and writes it in dotted form. `text` must
// have room for INET_ADDRSTRLEN (16) bytes. On failure it is left untouched.
static bool interface_text(int sock, const char* name, unsigned long request, char* text) {
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    if (ioctl(sock, request, &req) != 0) return false;
    // The address and netmask requests fill the same union in ifreq, so reading ifr_addr is right
    // for both.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, text, INET_ADDRSTRLEN);
    return true;
}

// Byte offsets in the 948-byte record. A text may run up to the next offset; the mode is a 4-byte
// little-endian number, and the bytes from 148 to 307 stay zero. The last text starts at 708 and
// has 240 bytes, which ends the record at 948.
enum BoxInfoAt {
    BOX_IFNAME = 0,
    BOX_IP = 32,
    BOX_MASK = 48,
    BOX_MAC = 64,
    BOX_GATEWAY = 96,
    BOX_DNS1 = 112,
    BOX_DNS2 = 128,
    BOX_MODE = 144,
    BOX_KERNEL = 308,
    BOX_MPP = 388,
    BOX_VERSION = 628,
    BOX_BUILD = 708,
};

// Two sources are combined: the interface name comes from the link now active, the mode from the
// stored setting. They can differ, for instance while PPPoE is configured but another link is up.
void Kel_Wcp_GetBoxInfo(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint8_t info[kBoxInfoSize] = {};
    char* text = reinterpret_cast<char*>(info);
    char dns[2][16];
    read_dns(dns);
    int kind = Kel_Active_NetKind();
    if (kind < 0) KEL_ERROR("GET net type error\n");
    const char* name = kind == 0 ? "ppp0" : kind == 1 ? "rausb0" : "eth0";
    std::string way = iniparser_getstring(NET_WAY_INI, "netconfig:netway", "dhcp");
    int32_t mode = way == "pppoe" ? 0 : way == "staticip" ? 1 : way == "wifi" ? 3 : 2;
    // With PPPoE configured, the address and mask are those of ppp0, whatever link is active.
    const char* query = mode == 0 ? "ppp0" : name;
    char gateway[16] = {};
    if (mode == 0)
        snprintf(gateway, sizeof gateway, "0.0.0.0");
    else
        get_gateway(gateway);

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    ifreq hw{};
    // A PPP link has no hardware address, so the MAC is taken from eth0 when ppp0 is active.
    snprintf(hw.ifr_name, sizeof hw.ifr_name, "%s", kind == 0 ? "eth0" : name);
    if (ioctl(sock, SIOCGIFHWADDR, &hw) == 0) {
        const auto* mac = reinterpret_cast<const unsigned char*>(hw.ifr_hwaddr.sa_data);
        snprintf(text + BOX_MAC, 32, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
        printf("ap get mac= %s\n", text + BOX_MAC);
    }
    bool have = interface_text(sock, query, SIOCGIFNETMASK, text + BOX_MASK) &&
                interface_text(sock, query, SIOCGIFADDR, text + BOX_IP);
    close(sock);
    if (!have) return;  // no address: no answer, as the client is told nothing it could use
    snprintf(text + BOX_IFNAME, 32, "%s", name);
    memcpy(text + BOX_GATEWAY, gateway, sizeof gateway);
    memcpy(text + BOX_DNS1, dns[0], 16);
    memcpy(text + BOX_DNS2, dns[1], 16);
    put_le32(info + BOX_MODE, uint32_t(mode));
    snprintf(text + BOX_KERNEL, 80, "2.6.14");
    snprintf(text + BOX_MPP, 240, "%s", g_version_str[0]);
    snprintf(text + BOX_VERSION, 80, "%s", gSystemInfo.version);
    // Leaves out the first 16 characters of the string, which must therefore be at least that
    // long.
    snprintf(text + BOX_BUILD, 240, "%s", g_version_str[1] + 16);
    answer(header, session, WCP_CMD_OK, info, sizeof info);
}

// ---- Network mode ----

enum NetSettingAt {
    // Byte offsets in the 300-byte record; the kind decides which fields are read. The DNS field
    // is followed by 24 bytes that are not looked at, and the 64-byte Wi-Fi password ends the
    // record.
    NET_KIND = 0,
    NET_PPPOE_USER = 4,
    NET_PPPOE_PW = 36,
    NET_IP = 68,
    NET_MASK = 84,
    NET_GATEWAY = 100,
    NET_DNS = 116,
    NET_ESSID = 156,
    NET_ENCTYPE = 188,
    NET_AUTH = 204,
    NET_TYPE = 220,
    NET_WIFI_PW = 236,
};

static bool dotted_ipv4(const uint8_t* field) {
    // The text check must come first: inet_pton reads up to a NUL, which the check proves to lie
    // within the 16 bytes. Four decimal parts are required, so "192.168.1" is refused.
    in_addr addr{};
    return Kel_Wcp_FieldIsText(field, 16, false) &&
           inet_pton(AF_INET, reinterpret_cast<const char*>(field), &addr) == 1;
}

// The changes of a NetSetting, or false when a field is not acceptable (or the kind unknown).
static bool network_changes(const uint8_t* p, std::vector<IniChange>* changes) {
    // Checks one field and, if it passes, adds its change. A later refusal leaves a partly filled
    // list, which the caller must drop.
    auto text = [&](int at, int size, bool may_be_empty, const char* key) {
        if (!Kel_Wcp_FieldIsText(p + at, size, may_be_empty)) return false;
        changes->push_back({key, field_text(p + at, size_t(size))});
        return true;
    };
    switch (get_le32(p + NET_KIND)) {
        case 0:
            changes->push_back({"netconfig:netway", "pppoe"});
            return text(NET_PPPOE_USER, 32, false, "pppoe:pppoe_user") &&
                   text(NET_PPPOE_PW, 32, false, "pppoe:pppoe_pw");
        case 1:
            changes->push_back({"netconfig:netway", "staticip"});
            // All four addresses are checked for form before the text steps below add them.
            for (int at : {NET_IP, NET_MASK, NET_GATEWAY, NET_DNS}) {
                if (!dotted_ipv4(p + at)) return false;
            }
            return text(NET_IP, 16, false, "static_ip:address") &&
                   text(NET_MASK, 16, false, "static_ip:subnetmask") &&
                   text(NET_GATEWAY, 16, false, "static_ip:gateway") &&
                   text(NET_DNS, 16, false, "static_ip:dns1");
        case 2:
            changes->push_back({"netconfig:netway", "dhcp"});
            return true;
        case 3: {
            changes->push_back({"netconfig:netway", "wifi"});
            bool ok = text(NET_ESSID, 32, false, "wifi:essid") &&
                      text(NET_ENCTYPE, 16, false, "wifi:enctype") && text(NET_AUTH, 16, true, "wifi:auth") &&
                      text(NET_TYPE, 16, true, "wifi:networktype");
            // A password is required unless the encryption is exactly "NONE", in capitals. For an
            // open network the stored password is not changed.
            if (ok && field_text(p + NET_ENCTYPE, 16) != "NONE")
                ok = text(NET_WIFI_PW, 64, false, "wifi:wifipwd");
            return ok;
        }
        default:
            return false;
    }
}

void Kel_Wcp_SetNetwork(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    uint32_t status = WCP_CMD_FAIL;
    std::vector<IniChange> changes;
    // The order of the conditions matters: length before fields, and the whole list accepted
    // before the first setting is touched.
    if (payload && header->payload_len >= kNetSettingSize && network_changes(payload, &changes) &&
        set_all_and_save(NET_WAY_INI, changes) == 0) {
        status = WCP_CMD_OK;
    }
    // Sent directly, not queued, because the network loop would have to run again to send a queued
    // reply and the reboot comes first. The settings are already saved, so the reboot goes ahead
    // whatever the send returns.
    Kel_Wcp_SendStatus(session, header, status);
    if (status == WCP_CMD_OK) Kel_Dvs_Reboot();
}

// ---- Registration settings ----

void Kel_Wcp_GetRemoteConfig(WcpHeader* header, uint8_t*, ClientSession* session) {
    // Clears what the request carried, so the reply's block holds the two values and zeros. Each
    // value reads as 1 when its key is absent.
    memset(header->param, 0, kWcpParamSize);
    put_le32(header->param, uint32_t(iniparser_getint(NET_WAY_INI, "netconfig:dvs_used", 1)));
    put_le32(header->param + 4, uint32_t(iniparser_getint(NET_WAY_INI, "netconfig:purview", 1)));
    answer(header, session, WCP_CMD_OK);
}

void Kel_Wcp_SetRemoteConfig(WcpHeader* header, uint8_t*, ClientSession* session) {
    std::vector<IniChange> changes = {
        {"netconfig:dvs_used", std::to_string(int32_t(get_le32(header->param)))},
        {"netconfig:purview", std::to_string(int32_t(get_le32(header->param + 4)))},
    };
    answer(header, session, set_all_and_save(NET_WAY_INI, changes) == 0 ? WCP_CMD_OK : WCP_CMD_FAIL);
}

// ---- Remote assistance ----

enum HelpInfoAt {
    // Byte offsets in the 120-byte block, which fits the 128-byte parameter block, so these
    // commands need no payload.
    HELP_FLAG = 0,
    HELP_NO_ROUTER = 4,
    HELP_SERIAL = 8,
    HELP_ROUTER_USER = 24,
    HELP_ROUTER_PW = 56,
    HELP_PHONE = 88,
};

void Kel_Wcp_EnableHelp(WcpHeader* header, uint8_t*, ClientSession* session) {
    const uint8_t* p = header->param;
    uint32_t flag = get_le32(p + HELP_FLAG), no_router = get_le32(p + HELP_NO_ROUTER);
    // The four texts are checked even when help is being switched off. The result is used for the
    // log line and again before saving, so a list built from refused texts is never stored.
    bool valid = Kel_Wcp_FieldIsText(p + HELP_SERIAL, 16, true) &&
                 Kel_Wcp_FieldIsText(p + HELP_ROUTER_USER, 32, true) &&
                 Kel_Wcp_FieldIsText(p + HELP_ROUTER_PW, 32, true) &&
                 Kel_Wcp_FieldIsText(p + HELP_PHONE, 32, true);
    std::string serial = field_text(p + HELP_SERIAL, 16), user = field_text(p + HELP_ROUTER_USER, 32);
    std::string password = field_text(p + HELP_ROUTER_PW, 32), phone = field_text(p + HELP_PHONE, 32);
    // The router password is never printed.
    printf("[HELP] help:%u norouter:%u sn:%s user:%s phone:%s\n", flag, no_router,
           valid ? serial.c_str() : "", valid ? user.c_str() : "", valid ? phone.c_str() : "");
    std::vector<IniChange> changes;
    if (flag == 0) {
        // Switching off changes only the two flags; the serial, router login and phone number stay
        // stored.
        changes = {{"proxy_cms:isneedhelp", "No"}, {"proxy_cms:ishelped", "No"}};
    } else {
        // "NuLL" is the text stored for an absent router login, and also what the reader below
        // falls back to.
        if (no_router != 0) user = password = "NuLL";
        changes = {{"proxy_cms:isneedhelp", "Yes"},
                   {"proxy_cms:ishelped", "No"},
                   {"proxy_cms:proxy_sn", serial},
                   {"proxy_cms:route_usrname", user},
                   {"proxy_cms:route_usrpassword", password},
                   {"proxy_cms:usrphone", phone}};
    }
    if (!valid || set_all_and_save(NET_WAY_INI, changes) != 0) {
        answer(header, session, WCP_CMD_FAIL);
        return;
    }
    board_sleep(5);
    Kel_Dvs_Reboot();
    answer(header, session, WCP_CMD_OK);
}

void Kel_Wcp_GetHelpInfo(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint8_t block[kHelpInfoSize] = {};
    auto value = [](const char* key, const char* def) { return iniparser_getstring(NET_WAY_INI, key, def); };
    // Help counts as asked for only while it is wanted and not yet given. Both tests look for the
    // word anywhere in the value.
    bool asked = value("proxy_cms:isneedhelp", "No").find("Yes") != std::string::npos &&
                 value("proxy_cms:ishelped", "No").find("No") != std::string::npos;
    put_le32(block + HELP_FLAG, asked ? 1 : 0);
    // Copies at most size - 1 bytes into the zeroed block, so each text keeps its NUL: a serial is
    // cut at 15 characters.
    auto put_text = [&](int at, size_t size, const std::string& text) {
        memcpy(block + at, text.data(), std::min(text.size(), size - 1));
    };
    put_text(HELP_SERIAL, 16, value("proxy_cms:proxy_sn", "0000000000"));
    put_text(HELP_ROUTER_USER, 32, value("proxy_cms:route_usrname", "NuLL"));
    if (Kel_Wcp_IsOwner(session)) put_text(HELP_ROUTER_PW, 32, value("proxy_cms:route_usrpassword", "NuLL"));
    put_text(HELP_PHONE, 32, value("proxy_cms:usrphone", "NuLL"));
    memcpy(header->param, block, sizeof block);
    Kel_Wcp_QueueReply(session, *header, nullptr, 0);
}

// ---- Wi-Fi site survey ----

int ReplaceStr(char* text, const char* pattern, const char* replacement) {
    if (!text || !pattern || !*pattern || !strstr(text, pattern)) return -1;
    static constexpr size_t kWork = 512;
    std::string out;
    size_t plen = strlen(pattern);
    const char* rest = text;
    // The search resumes in the source text behind each match, while the result grows in `out`.
    // With pattern "-" and a null replacement, "a-b-c" collects "a", then "b", and the tail "c" is
    // added after the loop. `text` is written only once the full result is known to fit.
    for (const char* at; (at = strstr(rest, pattern)) != nullptr; rest = at + plen) {
        out.append(rest, size_t(at - rest)).append(replacement ? replacement : "");
        if (out.size() >= kWork) return -1;
    }
    out.append(rest);
    if (out.size() >= kWork) return -1;
    memcpy(text, out.c_str(), out.size() + 1);
    return 0;
}

// Meant for a name with the first two digits of a hardware address behind it: "MyNet   00" loses "
// 00", then the two remaining blanks, and becomes "MyNet". A text of exactly three characters
// becomes empty.
int reverseReplace(char* text) {
    if (!text) return -1;
    size_t n = strlen(text);
    if (n <= 2) return -1;
    n -= 3;
    while (n > 0 && text[n - 1] == ' ') n--;
    text[n] = '\0';
    return 0;
}

int wifi_signal_indicate(char* text) {
    if (!text) return -1;
    // The line's pattern has already consumed the minus sign, so a larger number is a weaker
    // signal: "45" becomes "90" and "72" becomes "30". Text that is no number reads as 0 and gives
    // "90".
    long v = strtol(text, nullptr, 10);
    const char* strength = v < 50 ? "90" : v < 60 ? "70" : v < 70 ? "50" : v < 80 ? "30" : "10";
    // Three bytes are two digits and the NUL.
    memcpy(text, strength, 3);
    return 0;
}

// Relies on the entry having been zeroed: it copies no NUL, but leaves at least the last byte of
// the field alone.
static void put_entry_text(uint8_t* entry, int at, size_t size, const char* text) {
    memcpy(entry + at, text, strnlen(text, size - 1));
}

// For example, "1 -45 MyNet 00:11:22:33:44:55 TKIP, AES (WPA2-PSK) Infra" gives signal "90", name
// "MyNet", encryption "AES", authentication "WPA2PSK" and type "Infra".
int Kel_Wifi_ParseLine(const char* raw, uint8_t* entry) {
    memset(entry, 0, kWifiEntrySize);
    char line[512] = {};
    snprintf(line, sizeof line, "%.254s", raw);
    // Each word after the name is read up to a blank, so the blank in "TKIP, AES" would shift the
    // authentication and type by one word.
    ReplaceStr(line, "TKIP, AES", "TKIP,AES");
    // Each word has room for the whole line: the name is cut to its field only after the hardware
    // address's first digits have been taken off its end.
    char signal[256], name[256], rest[256], encryption[256], auth[256], type[256];
    // The leading number is skipped and does not count towards the 6. The name may hold blanks, so
    // it is read up to the first colon, which lies inside the hardware address; `rest` takes the
    // remainder of that address.
    if (sscanf(line, "%*[0-9] -%255s %255[^:] %255s %255s %255s %255s", signal, name, rest, encryption, auth,
               type) != 6)
        return -1;
    wifi_signal_indicate(signal);
    reverseReplace(name);
    for (const char* cut : {"-", "(", ")"}) ReplaceStr(auth, cut, "");
    if (strcmp(encryption, "TKIP,AES") == 0) snprintf(encryption, sizeof encryption, "AES");
    put_entry_text(entry, WIFI_SIGNAL, 8, signal);
    put_entry_text(entry, WIFI_NAME, 32, name);
    put_entry_text(entry, WIFI_ENCRYPTION, 16, encryption);
    put_entry_text(entry, WIFI_AUTH, 16, auth);
    put_entry_text(entry, WIFI_TYPE, 16, type);
    return 0;
}

// One line of at most 254 characters; the rest of a longer line is passed over. False at the end.
static bool read_line(FILE* f, char (&line)[256]) {
    if (!fgets(line, sizeof line, f)) return false;
    // No newline means the line was cut or is the file's last. The rest is consumed so that it is
    // not counted as another line, since callers find entries by line number.
    if (!strchr(line, '\n')) {
        for (int c; (c = fgetc(f)) != EOF && c != '\n';) {
        }
    }
    line[strcspn(line, "\r\n")] = '\0';
    return true;
}

int Kel_Wifi_ReadList(const char* path, uint8_t* list) {
    // Cleared before the file is opened, so a caller that sends the list after a failure sends
    // zeros.
    memset(list, 0, kWifiListSize);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    int lines = 0;
    char line[256];
    while (lines < 13 && read_line(f, line)) {
        lines++;
        if (lines < 3 || lines > 12) continue;
        uint8_t* entry = list + 1 + (lines - 3) * kWifiEntrySize;
        if (Kel_Wifi_ParseLine(line, entry) == 0) {
            const char* e = reinterpret_cast<const char*>(entry);
            printf("%d %s %s %s %s %s\n", lines - 3, e + WIFI_SIGNAL, e + WIFI_NAME, e + WIFI_ENCRYPTION,
                   e + WIFI_AUTH, e + WIFI_TYPE);
        }
    }
    fclose(f);
    // Three lines are taken off: the two at the top and one at the end. A file of 7 lines gives 4,
    // and because reading stops at 13 lines the count never exceeds 10.
    list[0] = uint8_t(lines > 3 ? lines - 3 : 0);
    return 0;
}

// The tools' results are not examined; success means only that the list file could be opened. The
// interface is brought up first because the scans need it.
int Kel_Wifi_Survey(uint8_t* list) {
    // Three board tools in turn; none is given anything from outside.
    board_system("ifconfig rausb0 up");
    board_system("iwlist rausb0 scan");
    board_system("iwpriv rausb0 get_site_survey");
    return Kel_Wifi_ReadList(board_path("/dvs/wifi/wifilist").c_str(), list);
}

void Kel_Wcp_GetWifiInfor(WcpHeader* header, uint8_t*, ClientSession* session) {
    uint8_t list[kWifiListSize];
    // The network thread waits here while the tools run, so it handles no other request and no
    // heartbeat check in that time.
    uint32_t status = Kel_Wifi_Survey(list) == 0 ? WCP_CMD_OK : WCP_CMD_FAIL;
    answer(header, session, status, list, sizeof list);
}
