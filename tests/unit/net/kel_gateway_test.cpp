// Default-gateway lookup: the route dump as the kernel answers it, and damaged answers.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "net/kel_gateway.h"
#include "route_dump_fuzz.h"

namespace {

// The seeds without their framing, answer after answer as the reader lays them out.
std::vector<uint8_t> unframed(const std::vector<uint8_t>& seed) {
    std::vector<uint8_t> dump;
    for (size_t at = 0; at + 2 <= seed.size();) {
        size_t n = seed[at] | seed[at + 1] << 8;
        dump.insert(dump.end(), seed.begin() + long(at) + 2, seed.begin() + long(at + 2 + n));
        at += 2 + n;
    }
    return dump;
}

std::string gateway_of(const std::vector<uint8_t>& dump) {
    alignas(nlmsghdr) char buffer[8192];
    memcpy(buffer, dump.data(), dump.size());
    char text[INET_ADDRSTRLEN] = {};
    Gateway_FromRouteDump(buffer, int(dump.size()), text);
    return text;
}

TEST(RouteDump, TheDefaultRouteOfTheMainTableGivesTheGateway) {
    for (const auto& seed : RouteDumpFuzzSeeds()) EXPECT_EQ(gateway_of(unframed(seed)), "10.77.0.1");
}

TEST(RouteDump, AnAttributeShorterThanAnAddressIsNotReadPastItsEnd) {
    std::vector<uint8_t> dump = unframed(RouteDumpFuzzSeeds()[1]);
    // The default route's gateway attribute cut to its bare header, the message lengths kept: the
    // four bytes after it belong to the next attribute and must not become the gateway.
    size_t route = NLMSG_ALIGN(reinterpret_cast<const nlmsghdr*>(dump.data())->nlmsg_len);
    size_t attribute = route + NLMSG_LENGTH(sizeof(rtmsg));
    ASSERT_EQ(dump[attribute + 2], RTA_GATEWAY);
    dump[attribute] = 4;
    dump.insert(dump.begin() + long(attribute) + 4, {0x04, 0x00, 0x00, 0x00});  // an empty attribute
    reinterpret_cast<nlmsghdr*>(dump.data() + route)->nlmsg_len += 4;
    std::string gateway = gateway_of(dump);
    EXPECT_NE(gateway, "4.0.0.0");
    EXPECT_NE(gateway, "10.77.0.1");
}

TEST(RouteDump, TheFuzzTargetComesThroughEveryPrefixAndByteOfItsSeeds) {
    for (const auto& seed : RouteDumpFuzzSeeds()) {
        for (size_t n = 0; n <= seed.size(); n++) RouteDumpFuzzOne(seed.data(), n);
        for (size_t at = 0; at < seed.size(); at++) {
            for (int v : {0x00, 0x01, 0x04, 0x10, 0x7F, 0xFF}) {
                std::vector<uint8_t> damaged = seed;
                damaged[at] = uint8_t(v);
                RouteDumpFuzzOne(damaged.data(), damaged.size());
            }
        }
    }
}

}  // namespace
