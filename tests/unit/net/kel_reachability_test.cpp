// Reachability of the internet ports: the port draw, the internet listener that a pass keeps or
// hands to the network loop, and the echo test through a fake P2P server.
#include "net/kel_reachability.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

#include "fake_cms_server.h"
#include "net/kel_internet_link.h"
#include "net/kel_regist_loop.h"
#include "net/kel_server_state.h"
#include "test_support.h"

namespace {

bool In(const int (&table)[15], int port) {
    return std::find(std::begin(table), std::end(table), port) != std::end(table);
}

TEST(Reachability, EveryThirdDrawComesFromTheHighTable) {
    Kel_Reach_Init();
    CaptureOutput([] {
        for (int draw = 1; draw <= 9; draw++) {
            int port = Rand_DvsPort();
            if (draw % 3 == 0) {
                EXPECT_TRUE(In(g_Arry_HighPort, port)) << draw << ": " << port;
            } else {
                EXPECT_TRUE(In(g_Arry_AVPort, port)) << draw << ": " << port;
            }
        }
    });
}

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A port that already has the device's listener keeps it, also in a pass that finds nothing
// succeeded yet (binding it again would fail and draw new ports); a new port's listener replaces
// an offer the loop has not taken.
TEST(Reachability, ThePortOfTheDevicesOwnListenerKeepsIt) {
    Kel_Dvs_Server_Create();
    Kel_Reach_Init();
    g_CnnOk = 0;
    g_First_listen = 0;
    g_upnplock = 1;
    g_NetType = 2;
    CaptureOutput([] { EXPECT_EQ(Listen_at_port(INET_WCP, 25260), 1); });
    int first = g_dvs_server.offered[INET_WCP];
    ASSERT_GT(first, 0);
    CaptureOutput([] { EXPECT_EQ(Listen_at_port(INET_WCP, 25260), 1); });
    EXPECT_EQ(g_dvs_server.offered[INET_WCP], first);
    CaptureOutput([] { EXPECT_EQ(Listen_at_port(INET_WCP, 25261), 1); });
    EXPECT_NE(g_dvs_server.offered[INET_WCP], first);
    EXPECT_FALSE(IsOpen(first));
    // Another program's port cannot be bound: no pass has succeeded, so the pass ends (-2).
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int stream = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stream, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(stream, reinterpret_cast<sockaddr*>(&address), &size);
    CaptureOutput([&] { EXPECT_EQ(Listen_at_port(INET_AVDT, ntohs(address.sin_port)), -2); });
    close(stream);
    close(g_dvs_server.offered[INET_WCP]);
    g_dvs_server.offered[INET_WCP] = 0;
}

// Each test has a P2P server address of its own: tests run side by side in several processes.
class EchoTest : public testing::Test {
  protected:
    void Start(const char* p2p) {
        NetAttr attr{};
        strcpy(attr.p2p_m, p2p);
        strcpy(attr.p2p_s, p2p);
        for (char* unset : {attr.cms_m, attr.cms_s, attr.dyn_m, attr.dyn_s}) strcpy(unset, "0.0.0.0");
        attr.rtsp_port = FreeUdpPort() - 8;
        attr.upnp_mode = 1;
        CaptureOutput([&] { DvsInitialize(attr); });
    }
    void TearDown() override { Kel_Regist_Stop(); }
};

// The P2P server echoes a test of port T to the tester at T, with `port` at 44.
FakeServer::Answer Echo(const char* server, int shift) {
    std::string from = server;
    return [from, shift](const std::vector<uint8_t>& request) -> std::vector<Reply> {
        if (request.size() != 100 || get_le32(request.data() + 4) != CMS_TEST) return {};
        int port = int(get_le32(request.data() + 44));
        auto echo = Message(100, CMS_ACK);
        put_le32(echo.data() + 44, uint32_t(port + shift));
        return {{from, echo, port}};
    };
}

TEST_F(EchoTest, AnEchoOfThePortTestedMakesItReachable) {
    Start("127.0.0.71");
    FakeServer p2p("127.0.0.71", 1309, 4, Echo("127.0.0.71", 0));
    int tested = FreeUdpPort();
    CaptureOutput([&] {
        EXPECT_EQ(TestPackageBack(tested, 0, 0), 1);
        EXPECT_EQ(TestPackageBack(tested, 0, 1), -1);  // a first pass tests nothing
    });
    EXPECT_EQ(p2p.Requests(), 1u);
}

TEST_F(EchoTest, EchoesOfAnotherPortEndTheTestAfterThree) {
    Start("127.0.0.72");
    FakeServer p2p("127.0.0.72", 1309, 4, Echo("127.0.0.72", 1));
    int tested = FreeUdpPort();
    CaptureOutput([&] { EXPECT_EQ(TestPackageBack(tested, 0, 0), -1); });
    EXPECT_EQ(p2p.Requests(), 3u);
}

// For the RTSP port the answer thread receives the echo; the test sees its flag at its time-out.
TEST_F(EchoTest, TheRtspPortsEchoReachesTheAnswerThread) {
    Start("127.0.0.73");
    ClockMover mover;
    FakeServer p2p("127.0.0.73", 1309, 4, Echo("127.0.0.73", 0));
    CaptureOutput([] { EXPECT_EQ(TestPackageBack(Kel_Regist_AnswerPort(), 1, 0), 1); });
    EXPECT_EQ(g_virtualrtsp.load(), 1);
}

// A listener that cannot be opened draws new ports in every UPnP mode; the answer thread moves to the
// new answer port.
TEST_F(EchoTest, APortThatCannotBeListenedOnIsReplacedByADraw) {
    Start("127.0.0.74");
    ClockMover mover;
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
    Kel_Dvs_Server_Create();
    Kel_Reach_Init();
    g_dvs_server.inet_rtsp_port = ntohs(address.sin_port);
    g_upnplock = 0;  // no mapping, no test
    g_custlock = 0;
    g_CnnOk = 0;
    g_First_listen = 0;
    g_NetType = 2;
    CaptureOutput([] { EXPECT_EQ(SearchUpnpNetStu(0), -9); });
    close(taken);
    int av = g_dvs_server.inet_avdt_port;
    EXPECT_TRUE(In(g_Arry_AVPort, av)) << av;
    EXPECT_EQ(g_dvs_server.inet_rtsp_port.load(), av + 2000);
    EXPECT_EQ(g_dvs_server.inet_wcp_port.load(), av + 2200);
    EXPECT_EQ(g_DvsRtspPort.load(), av + 2000);
    EXPECT_EQ(Kel_Regist_AnswerPort(), av + 2000);  // mode 0 answers on the RTSP port itself
    int sock = FakeServer::Bound("127.0.0.75", 0);
    auto query = Message(100, CMS_BUSY_QUERY);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(av + 2000));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(sock, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd fd{sock, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 20000), 1);
    uint8_t answer[200];
    EXPECT_EQ(recv(sock, answer, sizeof answer, 0), 100);
    EXPECT_EQ(get_le32(answer + 4), uint32_t(CMS_FREE));
    close(sock);
}

}  // namespace
