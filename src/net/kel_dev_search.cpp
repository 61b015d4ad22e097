// Device search on the LAN and the system information the menu shows.
//
// Only senders inside the active interface's own subnet are answered, and nobody while the box is on
// PPPoE: the answer names the device ID, the MAC and the ports, and it is four times the size of the
// request, so answering the internet would both give the box away and make it a reflector for
// spoofed requests. Discovery on the LAN is unchanged.
//
// What is short or from outside is dropped at once: the thread never rests on a sender's account,
// so no sender can keep the box from answering the others. The line a short datagram logs comes at
// most once a second.
#include "net/kel_dev_search.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "net/kel_internet_link.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "system/kel_debug.h"
#include "system/kel_dvs_end.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_socket_utils.h"

static const char KEL_MODULE[] = "src/app/kel_dev_search";

// Placeholders until the board files have been read: a private LAN address, an ID of the check
// table's letters, a MAC text.
SystemInfo gSystemInfo = {"192.168.1.100", "DVS5AM", "00:00:00:00:00:00", "0.0.0", "DHCP"};

// The check characters: letters of both cases and digits, without those that read alike (0 O o 1 I
// l). The registration servers make full IDs with the same table.
static const char kCheckCharacters[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";
static constexpr int kCheckCount = sizeof kCheckCharacters - 1;
static_assert(kCheckCount == 56);

// The maker's part of the placeholder MAC text; the rest comes from the box's barcode.
static const char kMakerMacPrefix[] = "02D5B0";
static constexpr size_t kSnBytes = 18;

int findcharloca(const char* table, char ch) {
    const char* at = ch ? strchr(table, ch) : nullptr;
    return at ? int(at - table) : -1;
}

int GetSeriNutoTen(char* id) {
    auto pos = [&](int i) { return findcharloca(kCheckCharacters, id[i]); };
    // A character outside the table counts -1; the sums are taken into the table's range, so
    // such an ID still gets check characters of the table.
    auto wrap = [](long value) { return int((value % kCheckCount + kCheckCount) % kCheckCount); };
    long a = pos(0) + pos(1) + pos(2) + pos(3);
    long b = pos(4) + pos(5);
    int i[4];
    i[0] = wrap(a + b);
    i[1] = wrap(a * b);
    i[2] = wrap(i[0] + i[1]);
    i[3] = wrap(long(i[1]) * i[2]);
    for (int k = 0; k < 4; k++) id[6 + k] = kCheckCharacters[i[k]];
    printf("[SeriNum]Changed Number is:%s\n", id);
    return 0;
}

int ID2_to_ID1(const uint8_t* sn_bytes, const char* text12, char* out) {
    if (!out) return -3;
    out[0] = '\0';
    if (!sn_bytes || !text12 || strnlen(text12, 13) != 12) return -2;
    for (int i = 0; i < 6; i++) {
        char ch = char(sn_bytes[i] ^ uint8_t(text12[6 + i]));
        // A NUL would shorten the ID and a character outside the table has no check characters:
        // either way the ID cannot be told to a server or matched, so there is none.
        if (findcharloca(kCheckCharacters, ch) < 0) {
            out[0] = '\0';
            return -4;
        }
        out[i] = ch;
    }
    out[6] = '\0';
    return 0;
}

int Kel_Get_BaseId(char* id) {
    FILE* f = fopen(board_path("/dvs/SN").c_str(), "rb");
    if (!f) {
        KEL_ERROR("Open SN File Error\n");
        return -1;
    }
    uint8_t sn[kSnBytes];
    size_t n = fread(sn, 1, sizeof sn, f);
    fclose(f);
    if (n != sizeof sn) {
        KEL_ERROR("Get ID2 From SN File Error\n");
        return -1;
    }
    char text12[13] = {};
    memcpy(text12, sn + 6, 12);
    ID2_to_ID1(sn, text12, id);
    Kel_Printf(LOG_INFO, "Get SN: %s\n", id);
    return 0;
}

// The network-way text of gSystemInfo from netconfig:netway; -1 when the key is missing.
static int read_netway() {
    std::optional<std::string> way = iniparser_getstr(NET_WAY_INI, "netconfig:netway");
    if (!way) {
        KEL_ERROR("GET net type error\n");
        return -1;
    }
    if (*way == "wifi") {
        std::optional<std::string> wifi_type = iniparser_getstr(NET_WAY_INI, "wifi:wifi_type");
        if (wifi_type) way = *wifi_type == "dhcp" ? "wifi dhcp" : "wifi static ip";
    }
    snprintf(gSystemInfo.netway, sizeof gSystemInfo.netway, "%s", way->c_str());
    return 0;
}

int Kel_Get_DeviceInfo_BeforeNetSetup() {
    char id[7];
    if (Kel_Get_BaseId(id) != 0) return -1;
    memcpy(gSystemInfo.id, id, sizeof id);
    if (read_netway() != 0) return -1;
    snprintf(gSystemInfo.ip, sizeof gSystemInfo.ip, "0.0.0.0");
    FILE* f = fopen(board_path("/proc/cmdline").c_str(), "r");
    if (!f) {
        KEL_ERROR("Open /proc/cmdline File Error\n");
        return -1;
    }
    char cmdline[257] = {};
    size_t n = fread(cmdline, 1, sizeof cmdline - 1, f);
    fclose(f);
    cmdline[n] = '\0';
    // Six characters after the barcode's first six, cut at the end of the barcode word.
    char serial[7] = "000000";
    if (const char* at = strstr(cmdline, "barcode=")) {
        const char* word = at + strlen("barcode=");
        size_t len = strcspn(word, " \t\r\n");
        size_t take = len > 6 ? std::min<size_t>(len - 6, 6) : 0;
        memcpy(serial, word + 6, take);
        serial[take] = '\0';
    }
    snprintf(gSystemInfo.mac, sizeof gSystemInfo.mac, "%s%s", kMakerMacPrefix, serial);
    return 0;
}

int Kel_Get_DeviceInfo(const char*, uint8_t* answer) {
    memset(answer, 0, kSearchAnswerSize);
    char id[7];
    if (Kel_Get_BaseId(id) != 0) return -1;
    memcpy(answer + ANSWER_ID, id, sizeof id);
    memcpy(gSystemInfo.id, id, sizeof id);
    put_le32(answer + ANSWER_HTTP_PORT, uint32_t(iniparser_getint(NET_WAY_INI, "netconfig:http_port", 80)));
    if (read_netway() != 0) return -1;
    int way = Kel_Active_NetKind();
    if (way < 0) {
        KEL_ERROR("GET net type error\n");
        way = 2;
    }
    char ip[kIpTextSize] = {}, mac[18] = {};
    if (Kel_LocalIpMac_Get(way, ip, mac) != 0) {
        KEL_ERROR("GET IP AND MAC ERROR!\n");
        return -1;
    }
    memcpy(answer + ANSWER_IP, ip, sizeof ip);
    memcpy(answer + ANSWER_MAC, mac, sizeof mac);
    memcpy(gSystemInfo.ip, ip, sizeof ip);
    memcpy(gSystemInfo.mac, mac, sizeof mac);
    // The ports are known once the network loop listens on them.
    for (int state; (state = g_dvs_server.link_state.load()) == LINK_NOT_LISTENING;)
        g_dvs_server.link_state.wait(state);
    put_le32(answer + ANSWER_RTSP_PORT, uint32_t(g_dvs_server.lan_rtsp_port));
    snprintf(reinterpret_cast<char*>(answer + ANSWER_PORTS), 16, "%d*%d", g_dvs_server.lan_wcp_port,
             g_dvs_server.lan_avdt_port);
    answer[ANSWER_MARK] = '<';
    return 0;
}

int Kel_DevSearch_Judge(const uint8_t* request, size_t length, const char* base_id) {
    if (length < kSearchRequestSize) return -2;
    switch (request[0]) {
        case 1:
            return 1;
        case 0:
            return base_id[0] != '\0' && strncmp(reinterpret_cast<const char*>(request + 1), base_id, 6) == 0;
        default:
            return -1;
    }
}

// Whether `sender` lies in the subnet of the active interface; never on PPPoE.
static bool from_lan(const in_addr& sender) {
    int way = Kel_Active_NetKind();
    if (way == 0) return false;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    ifreq addr{}, mask{};
    snprintf(addr.ifr_name, sizeof addr.ifr_name, "%s", way == 1 ? "rausb0" : "eth0");
    memcpy(mask.ifr_name, addr.ifr_name, sizeof mask.ifr_name);
    bool ok = ioctl(sock, SIOCGIFADDR, &addr) == 0 && ioctl(sock, SIOCGIFNETMASK, &mask) == 0;
    close(sock);
    if (!ok) return false;
    uint32_t own = reinterpret_cast<sockaddr_in*>(&addr.ifr_addr)->sin_addr.s_addr;
    uint32_t net = reinterpret_cast<sockaddr_in*>(&mask.ifr_netmask)->sin_addr.s_addr;
    return (own & net) == (sender.s_addr & net);
}

int Kel_DevSearch_ListenRecv(int sock, uint8_t* request, sockaddr_in* from) {
    int ready = board_wait_readable(sock, 10000);
    if (ready < 0) {
        KEL_ERROR("SELECT ERROR\n");
        return -1;
    }
    if (ready == 0) return 1;
    socklen_t len = sizeof *from;
    // Only the request's 16 bytes are taken; the rest of a longer datagram is dropped with it.
    ssize_t n = recvfrom(sock, request, kSearchRequestSize, 0, reinterpret_cast<sockaddr*>(from), &len);
    if (n != ssize_t(kSearchRequestSize)) {
        static std::chrono::steady_clock::time_point last_logged;  // "Device Search" only
        auto now = std::chrono::steady_clock::now();
        if (now - last_logged >= std::chrono::seconds(1)) {
            last_logged = now;
            KEL_ERROR("Intranet listen receive error\n");
        }
        return -2;
    }
    return 0;
}

int Kel_DevSearch_SendResp(int sock, const uint8_t* answer, const sockaddr_in* to) {
    ssize_t n = sendto(sock, answer, kSearchAnswerSize, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return n == ssize_t(kSearchAnswerSize) ? 0 : -1;
}

static int open_search_socket() {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        KEL_ERROR("CREATE SOCKET ERROR!\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        KEL_ERROR("SET SOCKET OPT ERROR:%s\n", strerror(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kDevSearchPort);
    if (bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        KEL_ERROR("BIND SOCKET ERROR:%s\n", strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

void* Kel_DvsDevice_Search(void* server) {
    if (!server) return nullptr;
    uint8_t answer[kSearchAnswerSize];
    // A failed step leaves its fields zero; the answer is used as it is, and never rebuilt.
    Kel_Get_DeviceInfo(nullptr, answer);
    const char* id = reinterpret_cast<const char*>(answer + ANSWER_ID);
    int sock = open_search_socket();
    if (sock < 0) return nullptr;
    while (!Kel_Dvs_Stopping()) {
        uint8_t request[kSearchRequestSize];
        sockaddr_in from{};
        int received = Kel_DevSearch_ListenRecv(sock, request, &from);
        if (received == -1) std::this_thread::sleep_for(std::chrono::seconds(1));  // poll itself failed
        if (received != 0) continue;
        if (!from_lan(from.sin_addr)) continue;
        int judged = Kel_DevSearch_Judge(request, sizeof request, id);
        if (judged < 0) Kel_Printf(LOG_INFO, "RECEIVE INVALID MESSAGE!\n");
        if (judged != 1) continue;
        if (Kel_DevSearch_SendResp(sock, answer, &from) != 0) {
            KEL_ERROR("SEND RESPONSE ERROR!\n");
            continue;
        }
        Kel_Printf(LOG_INFO,
                   "SEND RESP INFO:\n\tIP: %s\n\tMAC: %s\n\tPORTS: %s\n\tRTSP PORT: %u\n\tHTTP PORT: %u\n",
                   reinterpret_cast<const char*>(answer + ANSWER_IP),
                   reinterpret_cast<const char*>(answer + ANSWER_MAC),
                   reinterpret_cast<const char*>(answer + ANSWER_PORTS), get_le32(answer + ANSWER_RTSP_PORT),
                   get_le32(answer + ANSWER_HTTP_PORT));
    }
    close(sock);
    return nullptr;
}

int Kel_Dvs_Intranet_Search() {
    pthread_t tid;
    if (Kel_PthreadMng_Create("Device Search", &tid, nullptr, Kel_DvsDevice_Search, &g_dvs_server) != 0) {
        KEL_ERROR("START LISTEN DEVICE SEARCH ERROR, CANN'T CREATE THREAD\n");
        return -1;
    }
    return 0;
}
