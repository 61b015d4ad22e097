// Default-gateway lookup through an rtnetlink route dump.
#include "net/kel_gateway.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Finds the default gateway by asking the kernel for its routes over a netlink socket. get_gateway
// sends the request, readNlSock collects the answers one behind the other in the same buffer, and
// Gateway_FromRouteDump walks them. parse_route turns each message into one of these records,
// which starts zeroed, so an attribute the kernel left out reads as address 0; that is how a
// default route is recognised.
struct route_info {
    in_addr dstAddr;
    in_addr srcAddr;
    in_addr gateWay;
    char ifName[IF_NAMESIZE];
};
}  // namespace

static constexpr size_t kDumpSize = 8192;

int readNlSock(int sock, char* buffer, size_t size, unsigned, unsigned) {
    size_t used = 0;
    while (used < size) {
        ssize_t n = recv(sock, buffer + used, size - used, 0);
        if (n < 0) {
            printf("SOCK READ: %s\n", strerror(errno));
            return -1;
        }
        auto* header = reinterpret_cast<nlmsghdr*>(buffer + used);
        // NLMSG_OK also rejects a receive of 0 bytes, so an empty read ends here rather than
        // looping.
        if (!NLMSG_OK(header, size_t(n)) || header->nlmsg_type == NLMSG_ERROR) {
            printf("Error in recieved packet\n");
            return -1;
        }
        // The closing message is not added to the count, so the parser gets only the answers
        // before it.
        if (header->nlmsg_type == NLMSG_DONE) break;
        used += size_t(n);
        if (!(header->nlmsg_flags & NLM_F_MULTI)) break;
    }
    return int(used);
}

// One route of the dump; false when it is not an IPv4 route of the main table.
static bool parse_route(const nlmsghdr* header, route_info* route) {
    // The fixed rtmsg part must be present before its fields are read.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    const auto* msg = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (msg->rtm_family != AF_INET || msg->rtm_table != RT_TABLE_MAIN) return false;
    *route = {};
    // RTA_NEXT lowers this count as it steps, and RTA_OK ends the loop when no whole attribute is
    // left.
    int length = int(RTM_PAYLOAD(header));
    for (const rtattr* attr = RTM_RTA(msg); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
        const void* data = RTA_DATA(attr);
        // Every attribute read here is four bytes; a shorter one would be read past its end.
        if (RTA_PAYLOAD(attr) < sizeof(in_addr)) continue;
        switch (attr->rta_type) {
            case RTA_OIF:
                if_indextoname(*static_cast<const int*>(data), route->ifName);
                break;
            case RTA_GATEWAY:
                memcpy(&route->gateWay, data, sizeof route->gateWay);
                break;
            case RTA_PREFSRC:
                memcpy(&route->srcAddr, data, sizeof route->srcAddr);
                break;
            case RTA_DST:
                memcpy(&route->dstAddr, data, sizeof route->dstAddr);
                break;
        }
    }
    return true;
}

int get_gateway(char* text) {
    int sock = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) printf("Socket Creation: %s\n", strerror(errno));
    // The zeroed buffer leaves the rtmsg body as AF_UNSPEC, so the dump is not limited to IPv4;
    // parse_route drops the rest. The request is 28 bytes, a 16-byte header and a 12-byte rtmsg,
    // and the answers overwrite it once it is sent.
    alignas(nlmsghdr) char buffer[kDumpSize] = {};
    auto* request = reinterpret_cast<nlmsghdr*>(buffer);
    request->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request->nlmsg_type = RTM_GETROUTE;
    request->nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    request->nlmsg_seq = 0;
    request->nlmsg_pid = unsigned(getpid());
    // A failed socket() also ends here, after its own message; the test order keeps send() from
    // being called on it.
    if (sock < 0 || send(sock, request, request->nlmsg_len, 0) < 0) {
        printf("Write To Socket Failed...\n");
        if (sock >= 0) close(sock);
        return -1;
    }
    int length = readNlSock(sock, buffer, sizeof buffer, 0, unsigned(getpid()));
    if (length < 0) {
        printf("Read From Socket Failed...\n");
        close(sock);
        return -1;
    }
    Gateway_FromRouteDump(buffer, length, text);
    close(sock);
    return 0;
}

void Gateway_FromRouteDump(const char* dump, int length, char* text) {
    for (auto* header = reinterpret_cast<const nlmsghdr*>(dump); NLMSG_OK(header, unsigned(length));
         header = NLMSG_NEXT(header, length)) {
        route_info route;
        if (header->nlmsg_type == RTM_NEWROUTE && parse_route(header, &route) && route.dstAddr.s_addr == 0)
            inet_ntop(AF_INET, &route.gateWay, text, INET_ADDRSTRLEN);
    }
}
