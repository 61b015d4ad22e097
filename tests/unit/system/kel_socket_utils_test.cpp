/*
 * Checks the socket helpers against the real network stack of the machine: numbers from Rand,
 * binding, the addresses at both ends of a connection, name lookup, and the test for the machine's
 * own addresses. The helpers do not share one convention for results: Kel_BindLocalAddr gives 1 or
 * 0, GetIPbyDNS 1 or -1, and the address getters 0 or -1. The last test depends on interfaces
 * prepared outside and skips itself without them.
 */
#include "system/kel_socket_utils.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "test_support.h"

TEST(Rand, StaysInRangeAndRepeatsWithinOneSecond) {
    for (int i = 0; i < 50; i++) {
        time_t before = time(nullptr);
        int out = 0;
        int a = Rand(&out);
        int b = Rand();
        EXPECT_EQ(a, out);
        // The two values are compared only if the clock still shows the second read before the
        // calls, since a tick between them may change the result.
        if (time(nullptr) == before) {
            EXPECT_EQ(a, b);
        }
        EXPECT_GE(a, 1025);
        EXPECT_LE(a, 62557);
    }
}

TEST(Rand, LeavesTheProcessWideGeneratorAlone) {
    srand(99);
    int expected = rand();
    srand(99);
    Rand();
    EXPECT_EQ(rand(), expected);
}

TEST(BindLocalAddr, ReturnsOneOnSuccessAndZeroWhenThePortIsTaken) {
    int a = Kel_CreateSock(SOCK_STREAM), b = Kel_CreateSock(SOCK_STREAM);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    sockaddr_in addr{};
    // Port 0 lets the kernel pick a free one, which getsockname then reads back.
    ASSERT_EQ(Kel_BindLocalAddr(&a, &addr, 0), 1);
    EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_ANY));
    socklen_t len = sizeof addr;
    getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
    // Listening makes the port conflict certain: Linux lets two sockets with SO_REUSEADDR bind the
    // same port as long as neither listens.
    ASSERT_EQ(listen(a, 1), 0);
    sockaddr_in other{};
    EXPECT_EQ(Kel_BindLocalAddr(&b, &other, ntohs(addr.sin_port)), 0);
    EXPECT_EQ(other.sin_port, addr.sin_port);  // network byte order
    close(a);
    close(b);
}

TEST(SocketAddresses, PeerAndHostOfAConnection) {
    int server = Kel_CreateSock(SOCK_STREAM);
    sockaddr_in addr{};
    ASSERT_EQ(Kel_BindLocalAddr(&server, &addr, 0), 1);
    listen(server, 1);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    int client = Kel_CreateSock(SOCK_STREAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = addr.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No accept is needed, as the kernel completes the handshake for a listening socket by itself.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char ip[16] = "";
    int port = 0;
    EXPECT_EQ(Kel_PeerIpPort_Get(client, &port, ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, ntohs(addr.sin_port));
    EXPECT_EQ(Kel_HostIp_Get(client, ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    close(client);
    close(server);
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_PeerIpPort_Get(client, &port, ip), -1); });
    EXPECT_NE(out.find(">Error    : GET REMOTE IP AND PORT ERROR!\n"), std::string::npos);
}

TEST(GetIPbyDNS, ResolvesNumericAndLocalNamesAndFailsOnUnknownOnes) {
    char ip[16] = "unchanged";
    EXPECT_EQ(GetIPbyDNS("127.0.0.1", ip), 1);
    EXPECT_STREQ(ip, "127.0.0.1");
    strcpy(ip, "unchanged");
    // The top-level name .invalid is reserved and does not resolve, so the lookup needs no
    // prepared failure.
    EXPECT_EQ(GetIPbyDNS("no-such-host.invalid", ip), -1);
    EXPECT_STREQ(ip, "unchanged");
}

// What would reach the box itself rather than a peer: the unspecified and loopback ranges, its own
// addresses, and text that is no address; a LAN or remote peer is none of these.
TEST(SelfAddress, UnspecifiedLoopbackAndOwnAddressesAreTheBoxItself) {
    for (const char* self : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "127.9.9.9", "", "router", "10.77.0.256"})
        EXPECT_TRUE(Kel_AddressIsSelf(self)) << self;
    for (const char* peer : {"10.77.0.1", "192.0.2.7", "1.0.0.0", "128.0.0.1"})
        EXPECT_FALSE(Kel_AddressIsSelf(peer)) << peer;
    EXPECT_TRUE(Kel_AddressIsSelf(nullptr));
}

// Needs interfaces named like the board's: run inside a namespace made by the system tests.
TEST(LocalIpMac, PppoeWayGivesThePppAddressWithTheEthernetMac) {
    if (!getenv("DVS_NETNS_TEST")) GTEST_SKIP() << "runs inside the board namespace only";
    char ip[16] = "", mac[18] = "";
    ASSERT_EQ(Kel_LocalIpMac_Get(0, ip, mac), 0);
    EXPECT_STREQ(ip, "10.9.9.9");
    EXPECT_STREQ(mac, "02:00:00:00:00:E0");
    ASSERT_EQ(Kel_LocalIpMac_Get(2, ip, mac), 0);
    EXPECT_STREQ(ip, "10.77.0.2");
    EXPECT_STREQ(mac, "02:00:00:00:00:E0");
    // The report for way 1 has to name the interface that could not be read.
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_LocalIpMac_Get(1, ip, mac), -1); });
    EXPECT_NE(out.find(">Function : Kel_LocalIpMac_Get\n"), std::string::npos);
    EXPECT_NE(out.find("rausb0\n"), std::string::npos);
}
