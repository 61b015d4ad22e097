// Registration with the CMS and P2P servers, port mapping and reachability tests: the "CMS-UPNP"
// thread.
#include "net/kel_registration.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board/board.h"
#include "net/kel_cms_message.h"
#include "system/kel_le_codec.h"
#include "system/kel_socket_utils.h"

namespace {

// What differs between the three exchanges.
struct ExchangeKind {
    const char* name;    // as the log lines name the exchange
    const char* server;  // as the send line names the server
    int first_port;      // the server's port range
    int port_count;
    int attempts_on_primary;  // time-outs before the secondary is asked
    unsigned wait_ms;         // the answer wait of one attempt
};

constexpr ExchangeKind kDynamic{"GetCmsAddrbyDynamicSvr", "DynamicServer", 3309, 8, 3, 12004};
constexpr ExchangeKind kCms{"GetP2PAddrbyCms", "Cms", 2308, 4, 4, 12008};
constexpr ExchangeKind kP2p{"RegisterP2pServer", "P2PServer", 1309, 4, 4, 12009};
constexpr int kAttempts = 6;

struct Server {
    char ip[INET_ADDRSTRLEN];
    int port;
};

void resolve(const ExchangeKind& kind, const char* text, Server* server) {
    server->ip[0] = 0;
    GetIPbyDNS(text, server->ip);
    server->port = kind.first_port + Rand() % kind.port_count;
    printf("[RegistP2P]%s draw the port:%d\n", kind.name, server->port);
}

// Sends `message` up to six times, first to the primary and after its time-outs to the secondary,
// until an answer of `answer_size` bytes with the right head and an accepted type comes back; its
// type, or 0 when none came. The socket is connected to the server asked, so the system drops
// datagrams from any other address or port.
uint32_t exchange(const ExchangeKind& kind, const char* primary, const char* secondary,
                  const uint8_t* message, size_t size, uint8_t* answer, size_t answer_size, const char* info,
                  bool (*accepted)(uint32_t type)) {
    // Port 0: the system's choice, so two exchanges of the same second never share a port.
    int sock = Kel_CreateSock(SOCK_DGRAM);
    if (sock < 0) return 0;
    sockaddr_in local{};
    if (!Kel_BindLocalAddr(&sock, &local, 0)) {
        printf("[Error]CreateLinkSocket Bind local port Error\n");
        close(sock);
        return 0;
    }
    Server server;
    resolve(kind, primary, &server);
    int timeouts = 0;
    uint32_t type = 0;
    for (int attempt = 0; attempt < kAttempts && !type; ++attempt) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.port));
        printf("[RegistP2P]%s Send to %s: %s->%d MsgInformation:%s\n", kind.name, kind.server, server.ip,
               server.port, info);
        // A server that refuses (no listener on its port) or cannot be reached answers as little as
        // a silent one: its attempt counts towards the turn of the secondary. The kernel reports
        // either at the send or, from the ICMP answer, at the receive.
        bool unanswered = false;
        if (inet_pton(AF_INET, server.ip, &to.sin_addr) != 1 ||
            connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            send(sock, message, size, 0) != ssize_t(size)) {
            if (!Kel_PeerUnreachable(errno)) {
                printf("[RegistP2P]%s Send Error!\n", kind.name);
                continue;
            }
            unanswered = true;
        }
        // One more byte than an answer has, so that an oversized datagram shows as such.
        uint8_t received[kCmsLookupSize + 1];
        ssize_t n = -1;
        if (!unanswered && board_wait_readable(sock, kind.wait_ms) == 1) {
            n = recv(sock, received, sizeof received, 0);
            unanswered = n < 0 && Kel_PeerUnreachable(errno);
        } else {
            unanswered = true;
        }
        if (unanswered) {
            printf("[RegistP2P]%s Recv Timeout!\n", kind.name);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (++timeouts == kind.attempts_on_primary) resolve(kind, secondary, &server);
            continue;
        }
        if (n != ssize_t(answer_size) || get_le32(received) != kCmsHead) {
            printf("[RegistP2P]%s Recv Head Error!\n", kind.name);
            continue;
        }
        if (!accepted(get_le32(received + 4))) {
            printf("[RegistP2P]%s Recv Type Error!\n", kind.name);
            continue;
        }
        memcpy(answer, received, answer_size);
        type = get_le32(received + 4);
    }
    close(sock);
    return type;
}

bool lookup_type(uint32_t type) {
    return type == CMS_LOOKUP_FOUND || type == CMS_LOOKUP_UNREGISTERED;
}
bool ack_type(uint32_t type) {
    return type == CMS_ACK;
}

int lookup(const ExchangeKind& kind, const char* full_id, char* out_m, char* out_s, const char* primary,
           const char* secondary) {
    uint8_t request[kCmsLookupSize], answer[kCmsLookupSize];
    Kel_Cms_BuildLookup(request, full_id);
    std::string info = std::string(full_id) + " ";
    if (!exchange(kind, primary, secondary, request, sizeof request, answer, sizeof answer, info.c_str(),
                  lookup_type))
        return -1;
    char m[kCmsServerTextSize], s[kCmsServerTextSize];
    int found = Kel_Cms_ParseLookupAnswer(answer, sizeof answer, m, s);
    if (found == 1) {
        memcpy(out_m, m, sizeof m);
        memcpy(out_s, s, sizeof s);
        printf("[RegistP2P]%s Successful!\n", kind.name);
    }
    return found == 0 ? -1 : found;
}

}  // namespace

int RegisterP2pServer(const char* p2p_m, const char* p2p_s, const char* full_id, int rtsp_port, unsigned used,
                      unsigned purview, int answer_port, bool busy, int op) {
    if (strcmp(p2p_m, "0.0.0.0") == 0 || strcmp(p2p_s, "0.0.0.0") == 0) return -1;
    uint8_t request[kCmsMessageSize], answer[kCmsMessageSize];
    Kel_Cms_BuildRegister(request, op == 1 ? CMS_REGISTER : CMS_UNREGISTER, full_id, rtsp_port, used, purview,
                          answer_port, busy);
    char info[64];
    snprintf(info, sizeof info, "%s %d protect:-%d", full_id, rtsp_port, op == 1 ? 1 : 0);
    if (!exchange(kP2p, p2p_m, p2p_s, request, sizeof request, answer, sizeof answer, info, ack_type))
        return -1;
    printf("[RegistP2P]RegisterP2pServer Successful!\n");
    return 1;
}

int GetP2PAddrbyCms(const char* full_id, char* out_m, char* out_s, const char* cms_m, const char* cms_s) {
    if (strcmp(cms_m, "0.0.0.0") == 0) return -1;
    board_sleep(1);
    int found = lookup(kCms, full_id, out_m, out_s, cms_m, cms_s);
    if (found == -2) printf("[RegistP2P]GetP2PAddrbyCms Device_sn isn't regist!!\n");
    return found;
}

int GetCmsAddrbyDynamicSvr(const char* full_id, char* out_m, char* out_s, const char* dyn_m,
                           const char* dyn_s) {
    int found = lookup(kDynamic, full_id, out_m, out_s, dyn_m, dyn_s);
    if (found == -2) printf("[RegistP2P]GetCmsAddrbyDynamicSvr Device_sn Unregist!!\n");
    return found;
}
