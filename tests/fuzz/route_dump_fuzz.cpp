// libFuzzer target: the rtnetlink answers of a route dump, read by the gateway lookup that the
// "INTRANET" and "CMS-UPNP" threads and relaymate use. The answers go through a socket pair, so the
// reader's receive loop runs as it does on the netlink socket. Built with clang by `make fuzz`; the
// unit tests run the same entry point over the seeds and damaged copies of them.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "net/kel_gateway.h"
#include "route_dump_fuzz.h"
#include "system/kel_le_codec.h"

namespace {
constexpr size_t kDumpSize = 8192;  // the lookup's own buffer

void put_attribute(std::vector<uint8_t>& m, uint16_t type, uint32_t value) {
    uint8_t a[8];
    put_le16(a, 8);
    put_le16(a + 2, type);
    memcpy(a + 4, &value, 4);
    m.insert(m.end(), a, a + 8);
}

std::vector<uint8_t> route(uint8_t table, uint32_t dst, uint32_t gateway) {
    std::vector<uint8_t> m(NLMSG_LENGTH(sizeof(rtmsg)), 0);
    rtmsg r{};
    r.rtm_family = AF_INET;
    r.rtm_table = table;
    r.rtm_dst_len = dst ? 24 : 0;
    memcpy(m.data() + NLMSG_HDRLEN, &r, sizeof r);
    if (dst) put_attribute(m, RTA_DST, dst);
    if (gateway) put_attribute(m, RTA_GATEWAY, gateway);
    put_attribute(m, RTA_OIF, 1);
    nlmsghdr h{uint32_t(m.size()), RTM_NEWROUTE, NLM_F_MULTI, 0, 0};
    memcpy(m.data(), &h, sizeof h);
    return m;
}

std::vector<uint8_t> done() {
    std::vector<uint8_t> m(NLMSG_LENGTH(4), 0);
    nlmsghdr h{uint32_t(m.size()), NLMSG_DONE, NLM_F_MULTI, 0, 0};
    memcpy(m.data(), &h, sizeof h);
    return m;
}

// The fuzz input's framing: each answer behind its 2-byte length.
void frame(std::vector<uint8_t>& out, const std::vector<uint8_t>& answer) {
    uint8_t n[2];
    put_le16(n, uint16_t(answer.size()));
    out.insert(out.end(), n, n + 2);
    out.insert(out.end(), answer.begin(), answer.end());
}
}  // namespace

std::vector<std::vector<uint8_t>> RouteDumpFuzzSeeds() {
    uint32_t gateway = inet_addr("10.77.0.1"), lan = inet_addr("10.77.0.0");
    std::vector<uint8_t> both = route(RT_TABLE_MAIN, lan, 0);
    auto def = route(RT_TABLE_MAIN, 0, gateway);
    both.insert(both.end(), def.begin(), def.end());
    std::vector<uint8_t> one, two;
    frame(one, both);
    frame(one, done());
    frame(two, route(RT_TABLE_LOCAL, 0, inet_addr("10.77.0.9")));
    frame(two, def);
    frame(two, done());
    return {one, two};
}

int RouteDumpFuzzOne(const uint8_t* data, size_t size) {
    if (size > kDumpSize) return 0;  // more than one dump's buffer holds: nothing new to learn
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) abort();
    // Each answer is sent as the kernel sends it: whole, and padded to the netlink alignment.
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = get_le16(data + at);
        at += 2;
        n = n < size - at ? n : size - at;
        std::vector<uint8_t> answer(NLMSG_ALIGN(n), 0);
        if (n) memcpy(answer.data(), data + at, n);
        at += n;
        // Many small answers fill the socket's buffer before the reader starts: the rest is dropped.
        if (send(pair[1], answer.data(), answer.size(), MSG_DONTWAIT) < 0) break;
    }
    close(pair[1]);
    alignas(nlmsghdr) char dump[kDumpSize];
    int length = readNlSock(pair[0], dump, sizeof dump, 0, 0);
    close(pair[0]);
    if (length > int(sizeof dump)) abort();
    char text[INET_ADDRSTRLEN] = {};
    if (length > 0) Gateway_FromRouteDump(dump, length, text);
    in_addr parsed;
    if (text[0] && inet_pton(AF_INET, text, &parsed) != 1) abort();
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWriteSeeds("route-seed", RouteDumpFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RouteDumpFuzzOne(data, size);
}
#endif
