// Socket and address utilities.
#include "system/kel_socket_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/kel_debug.h"

// Thin wrappers over the POSIX socket, resolver and thread calls, plus queries that turn kernel
// addresses into text. They keep no state between calls; results go into buffers the caller owns.
// Success is not reported alike: binding and name lookup give 1, while thread creation and the
// address queries give 0.
static const char KEL_MODULE[] = "src/app/kel_socket_utils";

int Kel_CreateSock(int type) {
    int sock = socket(AF_INET, type, 0);
    if (sock < 0) printf("[ERROR]Create Socket Error\n");
    return sock;
}

int Kel_BindLocalAddr(int* sock, struct sockaddr_in* addr, int port) {
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_ANY);
    // The cast keeps the low 16 bits, so 65616 would bind port 80. With port 0 the kernel picks
    // one, which *addr does not show.
    addr->sin_port = htons(uint16_t(port));
    return bind(*sock, reinterpret_cast<sockaddr*>(addr), sizeof *addr) == 0 ? 1 : 0;
}

int Kel_detach_thread_create(pthread_t* tid, void* (*entry)(void*), void* arg) {
    if (pthread_create(tid, nullptr, entry, arg) != 0) {
        printf("Error:pthread_create() failed.\n");
        return -1;
    }
    // The thread already runs at this point, so -1 from here does not mean that entry never used
    // arg.
    if (pthread_detach(*tid) != 0) {
        printf("Error:pthread_detach() failed.\n");
        return -1;
    }
    return 0;
}

int Rand(int* out) {
    unsigned seed = unsigned(time(nullptr));
    int r = 0;
    // Each pass overwrites r, so only the fifth draw counts. With the default modulus a scaled
    // draw of 70000 leaves 8467, and the offset below makes it 9492.
    for (int i = 0; i < 5; i++) r = int(rand_r(&seed) / 2147483647.0 * 100000) % KEL_RAND_MODULUS;
    r += 1025;
    if (out) *out = r;
    return r;
}

int GetIPbyDNS(const char* host, char* ip) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
    auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    inet_ntop(AF_INET, &sin->sin_addr, ip, INET_ADDRSTRLEN);
    freeaddrinfo(res);
    return 1;
}

bool Kel_PeerUnreachable(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

bool Kel_AddressIsSelf(const char* dotted) {
    in_addr address{};
    if (!dotted || inet_pton(AF_INET, dotted, &address) != 1) return true;
    uint32_t host = ntohl(address.s_addr);
    if ((host >> 24) == 0 || (host >> 24) == 127) return true;
    ifaddrs* list = nullptr;
    // Without the interface list, an address that passed the checks above counts as another
    // machine's.
    if (getifaddrs(&list) != 0) return false;
    bool own = false;
    for (const ifaddrs* entry = list; entry && !own; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
    freeifaddrs(list);
    return own;
}

int Kel_PeerIpPort_Get(int sock, int* port, char* ip) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        KEL_ERROR("GET REMOTE IP AND PORT ERROR!\n");
        return -1;
    }
    inet_ntop(AF_INET, &peer.sin_addr, ip, INET_ADDRSTRLEN);
    *port = ntohs(peer.sin_port);
    return 0;
}

int Kel_HostIp_Get(int sock, char* ip) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        KEL_ERROR("GET HOST IP ERROR!\n");
        return -1;
    }
    inet_ntop(AF_INET, &local.sin_addr, ip, INET_ADDRSTRLEN);
    return 0;
}

int Kel_LocalIpMac_Get(int way, char* ip, char* mac) {
    const char* name = way == 0 ? "ppp0" : way == 1 ? "rausb0" : "eth0";
    // The socket only serves as a handle for the interface ioctls; nothing is sent through it.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        sleep(2);  // paces callers that retry in a loop while the link comes up
        return -1;
    }
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    if (ioctl(sock, SIOCGIFADDR, &req) != 0) {
        // The text is taken before logging, sleeping and closing, which may change errno.
        const char* why = strerror(errno);
        KEL_ERROR("get ip:%s   %s\n", why, name);
        sleep(2);
        close(sock);
        return -1;
    }
    // The address is written before the MAC query, so a failure there returns -1 with ip already
    // filled.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, ip, INET_ADDRSTRLEN);
    // The PPPoE link has no hardware address; the Ethernet port's stands for the box.
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", way == 0 ? "eth0" : name);
    if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
        const char* why = strerror(errno);
        KEL_ERROR("get mac:%s", why);
        sleep(2);
        close(sock);
        return -1;
    }
    // Unsigned bytes keep "%02X" at two digits; a negative char such as 0xA4 would print as
    // FFFFFFA4.
    const auto* hw = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    snprintf(mac, 18, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
    close(sock);
    return 0;
}
