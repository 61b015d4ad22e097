// Relay-server lookup.
#include "kel_ProxyDevices.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "kel_brix_dump.h"
#include "system/kel_board_tick.h"
#include "system/kel_le_codec.h"
#include "system/kel_socket_utils.h"

char g_ProxyServerip[kServerAddrSize];
char g_CmsDefip[kServerAddrSize];
char g_CmsSecip[kServerAddrSize];
char g_ProxySN[kServerAddrSize];
int g_RequestOnCms;

namespace {
constexpr uint32_t kP2PHead = 0xF010, kP2PLookup = 0x21F4, kP2PFound = 0x21F5, kP2PNotFound = 0x21F6;
constexpr uint32_t kCmsHead = 0x00DD8808, kCmsLookup = 0xDF8001, kCmsFound = 0xDF8003, kCmsUnknown = 0xDF8005;
constexpr size_t kSnOffset = 8, kSnSize = 12, kP2PAddrOffset = 20, kP2PAddrSize = 24;
constexpr size_t kCmsAddrOffset = 44, kCmsAddrSize = 20;
constexpr size_t kSerialMax = 10;
constexpr unsigned kP2PWaitMs = 8009, kCmsWaitMs = 8003;  // 8 s and 8555 us, 8 s and 2556 us
constexpr int kP2PAttempts = 4, kCmsAttempts = 9, kCmsBackupAfter = 5;
constexpr unsigned kCmsRetryPause = 60, kCmsAgainPause = 600;

void build_request(uint32_t head, uint32_t type, const char* sn, uint8_t out[kLookupSize]) {
    memset(out, 0, kLookupSize);
    put_le32(out, head);
    put_le32(out + 4, type);
    memcpy(out + kSnOffset, sn, strnlen(sn, kSnSize));
}

// Copies the text of a field of `size` bytes (it may lack its zero) into a kServerAddrSize output.
void copy_field(const uint8_t* field, size_t size, char* address) {
    char text[kP2PAddrSize + 1] = {};
    memcpy(text, field, size);
    Kel_CopyText(address, kServerAddrSize, text);
}

// A UDP socket bound to `local_port`, or -1 after `bind_error`.
int open_exchange(const char* option_error, const char* bind_error, int local_port) {
    int sock = Kel_CreateSock(SOCK_DGRAM);
    if (sock < 0) return -1;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) printf("%s\n", option_error);
    sockaddr_in local;
    if (!Kel_BindLocalAddr(&sock, &local, local_port)) {
        printf("%s\n", bind_error);
        close(sock);
        return -1;
    }
    return sock;
}

// Makes `host` (a name or dotted text) the only peer of `sock`: answers from any other sender are
// dropped by the kernel. The dotted text into `dotted` (16 bytes, empty when `host` does not resolve).
bool aim(int sock, const char* host, int port, char* dotted) {
    dotted[0] = '\0';
    GetIPbyDNS(host, dotted);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, dotted, &peer.sin_addr) != 1) return false;
    return connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
}

void pause_tick() {
    std::this_thread::sleep_for(kBoardTick);
}

enum Exchange { SEND_FAILED, SILENT, RECEIVE_FAILED, ANSWERED };

// The lines an exchange prints for a failed attempt.
struct ExchangeLines {
    const char* send_failed;
    const char* silent;
    const char* receive_failed;
};

Exchange silent(const ExchangeLines& lines) {
    printf("%s\n", lines.silent);
    pause_tick();
    return SILENT;
}

// One attempt: the request out, then a datagram of the server's (at most kLookupSize + 1 bytes, so
// that a longer one shows) within `wait_ms`, its length into *n. A failure prints its line; silence
// is followed by a tick's pause. A server that refuses (no listener on its port) or cannot be reached
// counts as silent, whether the kernel tells at the send or at the receive, so that a refusing main
// CMS server gives way to the backup as a silent one does.
Exchange attempt(int sock, bool aimed, const uint8_t request[kLookupSize], unsigned wait_ms,
                 const ExchangeLines& lines, uint8_t answer[kLookupSize + 1], size_t* n) {
    if (!aimed || send(sock, request, kLookupSize, MSG_NOSIGNAL) < 1) {
        if (aimed && Kel_PeerUnreachable(errno)) return silent(lines);
        printf("%s\n", lines.send_failed);
        return SEND_FAILED;
    }
    if (board_wait_readable(sock, wait_ms) != 1) return silent(lines);
    ssize_t got = recv(sock, answer, kLookupSize + 1, 0);
    if (got < 0 && Kel_PeerUnreachable(errno)) return silent(lines);
    if (got < 1) {
        printf("%s\n", lines.receive_failed);
        return RECEIVE_FAILED;
    }
    *n = size_t(got);
    return ANSWERED;
}

const ExchangeLines kP2PLines{
    "[ERROR]Send to Proxy_Server Error:", "[ERROR]Select time to connect proxy server.",
    "[ERROR]recvfrom the proxy msg Error"};
const ExchangeLines kCmsLines{"[ERROR]Send to CMS Server Error:", "[ERROR]Select time to connect Cms server.",
                              "[ERROR]recvfrom the Cms msg Error:"};
}  // namespace

void P2P_BuildRequest(const char* sn, uint8_t out[kLookupSize]) {
    build_request(kP2PHead, kP2PLookup, sn, out);
}

void Cms_BuildRequest(const char* sn, uint8_t out[kLookupSize]) {
    build_request(kCmsHead, kCmsLookup, sn, out);
}

int P2P_ParseAnswer(const uint8_t* answer, size_t n, const char* sn, char* address) {
    if (n != kLookupSize || get_le32(answer) != kP2PHead) return 0;
    uint32_t type = get_le32(answer + 4);
    if (type == kP2PNotFound) return -1;
    size_t sn_len = strnlen(sn, kSnSize);
    if (type != kP2PFound || memcmp(answer + kSnOffset, sn, sn_len) != 0) return 0;
    copy_field(answer + kP2PAddrOffset, kP2PAddrSize, address);
    return 1;
}

int Cms_ParseAnswer(const uint8_t* answer, size_t n, char* address) {
    if (n != kLookupSize) return 0;
    if (get_le32(answer) != kCmsHead) return -2;
    uint32_t type = get_le32(answer + 4);
    if (type == kCmsUnknown) return 8;
    if (type != kCmsFound) return 0;
    copy_field(answer + kCmsAddrOffset, kCmsAddrSize, address);
    return 1;
}

int InitDevices() {
    g_ProxyServerip[0] = g_CmsDefip[0] = g_CmsSecip[0] = g_ProxySN[0] = '\0';
    g_RequestOnCms = 0;
    net_init();
    char p2p[kServerAddrSize], cms[kServerAddrSize], backup[kServerAddrSize];
    int found = ReadProxyInfo(p2p, cms, backup);
    if (found == -1) memcpy(p2p, cms, sizeof p2p);
    if (found == -3) memcpy(cms, p2p, sizeof cms);
    memcpy(g_ProxyServerip, p2p, sizeof g_ProxyServerip);
    memcpy(g_CmsDefip, cms, sizeof g_CmsDefip);
    memcpy(g_CmsSecip, backup, sizeof g_CmsSecip);
    kel_readproxysn(g_ProxySN);
    g_ProxySN[kSerialMax] = '\0';
    return 1;
}

int ConnectP2PProxySvr(char* address) {
    int sock = open_exchange("[CMS-Error]Set ConnectP2PProxySvr Thread socket option Failed !",
                             "[ERROR]ConnectP2PProxySvr Thread Bind socket Error", Rand());
    if (sock < 0) return -1;
    char dotted[INET_ADDRSTRLEN];
    bool aimed = aim(sock, g_ProxyServerip, kP2PPort, dotted);
    printf("the Server's port %d \n", kP2PPort);
    uint8_t request[kLookupSize];
    P2P_BuildRequest(g_ProxySN, request);
    for (int number = 1; number <= kP2PAttempts; number++) {
        printf("[PrxoyP2P]Send to Proxy_Server: %s->%d MsgInformation:%s\n", dotted, kP2PPort, g_ProxySN);
        uint8_t answer[kLookupSize + 1];
        size_t n = 0;
        if (attempt(sock, aimed, request, kP2PWaitMs, kP2PLines, answer, &n) != ANSWERED) continue;
        switch (P2P_ParseAnswer(answer, n, g_ProxySN, address)) {
            case 1:
                printf("Get the Proxy Server's IP-Address Successful!\n");
                close(sock);
                return 1;
            case -1:
                printf("Can't find Proxy Server's IP-Address .\n");
                close(sock);
                return -1;
            default:
                pause_tick();
        }
    }
    close(sock);
    return -1;
}

int ConnectCmsSvr(char* address) {
    int sock = open_exchange("[CMS-Error]Set ConnectCmsSvr Thread socket option Failed !",
                             "[ERROR]ConnectCmsSvr Thread Bind socket Error", Rand() + 8);
    g_RequestOnCms = 0;
    if (sock < 0) return -1;
    int port = kCmsPortBase + Rand() % 8;
    printf("\n The time rand DynamicServer-port: %d\n", port);
    char dotted[INET_ADDRSTRLEN];
    bool aimed = aim(sock, g_CmsDefip, port, dotted);
    uint8_t request[kLookupSize];
    Cms_BuildRequest(g_ProxySN, request);
    for (int number = 1; number <= kCmsAttempts; number++) {
        printf("[PrxoyP2P]Send to CMS Server: %s->%d MsgInformation:%s\n", dotted, port, g_ProxySN);
        uint8_t answer[kLookupSize + 1];
        size_t n = 0;
        Exchange result = attempt(sock, aimed, request, kCmsWaitMs, kCmsLines, answer, &n);
        if (result == SILENT && number == kCmsBackupAfter) {
            // The main server stays silent: the remaining attempts go to the backup.
            port = kCmsPortBase + Rand() % 8;
            printf("\n The time rand DynamicServer-port: %d\n", port);
            aimed = aim(sock, g_CmsSecip, port, dotted);
        }
        if (result != ANSWERED) continue;
        switch (Cms_ParseAnswer(answer, n, address)) {
            case 1:
                printf("Connect the Cms Server Successful With NewP2P-Server's IP-Address!\n");
                close(sock);
                return 1;
            case 8:
                printf("Connect the Cms Successful,But Can't find the IP-Address by SN!!\n");
                close(sock);
                return 8;
            case -2:
                printf("[Error]GetCmsAddrbyDynamicSvr the MsgHead Error\n");
                break;
            default:
                pause_tick();
        }
    }
    close(sock);
    return -1;
}

int UnsealDevices(char* address) {
    for (;;) {
        int cms_successes = 0;
        for (;;) {
            char found[kServerAddrSize];
            if (ConnectP2PProxySvr(found) == 1) {
                printf("\n** Connect the Proxy P2P Server Successful! **\n");
                printf("** Get the ProxyServer's IP:%s **\n\n", found);
                Kel_CopyText(address, kServerAddrSize, found);
                if (g_RequestOnCms == 1) WriteDefProxyIp(g_ProxyServerip);
                return 1;
            }
            printf("\n** Connect the Proxy P2P Server Failed! **\n");
            char p2p[kServerAddrSize];
            if (ConnectCmsSvr(p2p) != 1) {
                printf("[Cms]Connect topCms Error\n");
                board_sleep(kCmsRetryPause);
                continue;
            }
            if (cms_successes == 1) break;
            cms_successes = 1;
            // The comparison runs over the length of the current address, so an answer that only
            // extends it counts as the same server.
            if (strncmp(p2p, g_ProxyServerip, strlen(g_ProxyServerip)) != 0) {
                Kel_CopyText(g_ProxyServerip, p2p);
                g_RequestOnCms = 1;
            }
        }
        printf("[Cms]Continue Connect the P2P\n");
        board_sleep(kCmsAgainPause);
    }
}
