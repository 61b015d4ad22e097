// The relay channels.
#include "kel_HttpControul.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "system/kel_board_tick.h"
#include "system/kel_socket_utils.h"

char g_HttpSvrIP[kServerAddrSize];
char g_HttpSvrIP_S[kServerAddrSize];
char g_HttpRouterIP[kServerAddrSize];

namespace {
constexpr size_t kHostWordMax = 29;
// A side silent this long ends the job, so a page that never ends or a stalled router holds no
// worker for ever.
constexpr time_t kSilenceSeconds = 30;

// The start of the header `name` (with its colon) at the start of a line, any case, or npos.
size_t find_header(std::string_view text, std::string_view name) {
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        std::string_view line = text.substr(at + 1);
        if (line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
            return at + 1;
    }
    return std::string_view::npos;
}

// The request is whole once its headers have ended and a body of Content-Length bytes follows.
bool request_complete(std::string_view text) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    size_t length_at = find_header(text.substr(0, end + 2), "Content-Length:");
    if (length_at == std::string_view::npos) return true;
    size_t body = strtoul(std::string(text.substr(length_at + 15, 20)).c_str(), nullptr, 10);
    return text.size() - (end + 4) >= body;
}

// Receives one request into `buffer` (at most size - 1 bytes, zero-terminated); the byte count, or
// -1 when the first receive fails.
ssize_t receive_request(int sock, char* buffer, size_t size) {
    size_t used = 0;
    while (used < size - 1) {
        ssize_t n = recv(sock, buffer + used, size - 1 - used, 0);
        if (n < 0 && used == 0) return -1;
        if (n <= 0) break;
        used += size_t(n);
        if (request_complete(std::string_view(buffer, used))) break;
    }
    buffer[used] = '\0';
    return ssize_t(used);
}

bool send_all(int sock, const char* data, size_t n) {
    while (n > 0) {
        ssize_t sent = send(sock, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

void bound_silence(int sock) {
    timeval limit{kSilenceSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool connect_to(int sock, const char* dotted, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, dotted, &peer.sin_addr) == 1 &&
           connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
}

// The router's address for a host word: its host part resolved, and only when that is the gateway
// and not the box itself (its addresses may have changed since the gateway was looked up).
bool router_address(const char* host_word, char* dotted) {
    char host[kHostWordMax + 1];
    Kel_CopyText(host, host_word);
    if (char* colon = strchr(host, ':')) *colon = '\0';
    dotted[0] = '\0';
    return GetIPbyDNS(host, dotted) == 1 && g_HttpRouterIP[0] != '\0' &&
           strcmp(dotted, g_HttpRouterIP) == 0 && !Kel_AddressIsSelf(dotted);
}
}  // namespace

int InitializeHttpControul(const char* address) {
    memset(g_HttpSvrIP, 0, sizeof g_HttpSvrIP);
    memset(g_HttpSvrIP_S, 0, sizeof g_HttpSvrIP_S);
    if (GetIPbyDNS(address, g_HttpSvrIP) == 1) GetIPbyDNS(address, g_HttpSvrIP_S);
    printf("[HttpControl]Proxy Main Server:%s\n", g_HttpSvrIP);
    printf("[HttpControl]Proxy Second Server:%s\n", g_HttpSvrIP_S);
    return 1;
}

bool Http_HostWord(const char* text, size_t n, char host[30], int* port) {
    std::string_view view(text, n);
    size_t at = find_header(view, "Host:");
    if (at == std::string_view::npos) return false;
    at += 5;
    while (at < n && (view[at] == ' ' || view[at] == '\t')) at++;
    size_t len = 0;
    while (at + len < n && len < kHostWordMax && !strchr(" \t\r\n", view[at + len]) && view[at + len] != '\0')
        len++;
    memcpy(host, text + at, len);
    host[len] = '\0';
    *port = 80;
    if (const char* colon = strchr(host, ':')) {
        char* end = nullptr;
        long value = strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || value < 1 || value > 65535) return false;
        *port = int(value);
    }
    return len > 0;
}

bool Http_RewriteRequest(const char* text, size_t n, std::string* out) {
    if (n == 0) return false;
    std::string_view view(text, n);
    size_t k = std::string_view::npos;
    for (size_t i = 0, slashes = 0; i < n; i++)
        if (view[i] == '/' && ++slashes == 3) {
            k = i;
            break;
        }
    if (k == std::string_view::npos) k = n - 1;
    const char* prefix = view.find("POST") != std::string_view::npos  ? "POST "
                         : view.find("GET") != std::string_view::npos ? "GET "
                                                                      : nullptr;
    if (!prefix) return false;
    out->assign(prefix);
    out->append(view.substr(k));
    return true;
}

// Relays the request received on `server` to the router; `buffer` holds kRelayPiece bytes.
static void relay_request(int server, char* buffer) {
    ssize_t n = receive_request(server, buffer, kRelayPiece);
    if (n < 0) {
        printf("[HttpServer]DynamicCommunicThread Recv IE-Date Error\n");
        return;
    }
    char host[kHostWordMax + 1];
    int port = 80;
    if (!Http_HostWord(buffer, size_t(n), host, &port)) {
        printf("[HttpServer]???????????????? Get the Dvs IP_Address Error ????????\n");
        return;
    }
    int router = Kel_CreateSock(SOCK_STREAM);
    if (router < 0) {
        printf("colse connect router socket!\n");
        return;
    }
    int on = 1;
    if (setsockopt(router, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        printf("[HttpServer]DynamicCommunicThread Set socket option Failed !\n");
    bound_silence(router);
    char dotted[INET_ADDRSTRLEN];
    std::string request;
    if (!router_address(host, dotted) || !connect_to(router, dotted, port)) {
        printf("[HttpServer]DynamicCommunicThread Connect Route Error\n");
    } else if (!Http_RewriteRequest(buffer, size_t(n), &request)) {
        printf("[HttpServer]DynamicCommunicThread release Date Error!\n");
    } else if (!send_all(router, request.data(), request.size())) {
        printf("[HttpServer]DynamicCommunicThread Send Date to Route Error\n");
    } else {
        // The answer goes back piece by piece, each followed by a tick's pause.
        for (;;) {
            ssize_t got = recv(router, buffer, kRelayPiece, 0);
            if (got <= 0 || !send_all(server, buffer, size_t(got))) break;
            std::this_thread::sleep_for(kBoardTick);
        }
    }
    close(router);
}

void* DynamicCommunicThread(void*) {
    int server = Kel_CreateSock(SOCK_STREAM);
    if (server < 0) {
        printf("close dynamicCommunication\n");
        return nullptr;
    }
    int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound_silence(server);
    if (!connect_to(server, g_HttpSvrIP, kRelayChannelPort)) {
        printf("[HttpServer]DynamicCommunicThread Connect Ie_Server Error\n");
        close(server);
        return nullptr;
    }
    std::vector<char> buffer(kRelayPiece);
    relay_request(server, buffer.data());
    close(server);
    return nullptr;
}
