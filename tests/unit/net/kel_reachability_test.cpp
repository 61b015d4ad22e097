// Reachability of the internet ports: the port draw, the internet listener that a pass keeps or
// hands to the network loop, and the echo test through a fake P2P server.
#include "kel_reachability.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

#include "fake_cms_server.h"
#include "kel_cms_answer.h"
#include "kel_net.h"
#include "kel_regist_loop.h"
#include "test_support.h"

namespace {

bool In(const int (&table)[15], int port) { return std::find(std::begin(table), std::end(table), port) != std::end(table); }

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

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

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

class EchoTest : public testing::Test {
  protected:
    void SetUp() override {
        NetAttr attr{};
        strcpy(attr.p2p_m, "127.0.0.71");
        strcpy(attr.p2p_s, "127.0.0.71");
        for (char* unset : {attr.cms_m, attr.cms_s, attr.dyn_m, attr.dyn_s}) strcpy(unset, "0.0.0.0");
        attr.rtsp_port = 26060;
        attr.upnp_mode = 1;
        CaptureOutput([&] { DvsInitialize(attr); });
    }
    void TearDown() override { Kel_CmsAnswer_Stop(); }
};

// The P2P server echoes a test of port T to the tester at T, with `port` at 44.
FakeServer::Answer Echo(int shift) {
    return [shift](const std::vector<uint8_t>& request) -> std::vector<Reply> {
        if (request.size() != 100 || get_le32(request.data() + 4) != CMS_TEST) return {};
        int port = int(get_le32(request.data() + 44));
        auto echo = Message(100, CMS_ACK);
        put_le32(echo.data() + 44, uint32_t(port + shift));
        return {{"127.0.0.71", echo, port}};
    };
}

TEST_F(EchoTest, AnEchoOfThePortTestedMakesItReachable) {
    FakeServer p2p("127.0.0.71", 1309, 4, Echo(0));
    CaptureOutput([] {
        EXPECT_EQ(TestPackageBack(26268, 0, 0), 1);
        EXPECT_EQ(TestPackageBack(26268, 0, 1), -1);  // a first pass tests nothing
    });
    EXPECT_EQ(p2p.Requests(), 1u);
}

TEST_F(EchoTest, EchoesOfAnotherPortEndTheTestAfterThree) {
    FakeServer p2p("127.0.0.71", 1309, 4, Echo(1));
    CaptureOutput([] { EXPECT_EQ(TestPackageBack(26268, 0, 0), -1); });
    EXPECT_EQ(p2p.Requests(), 3u);
}

// For the RTSP port the answer thread receives the echo; the test sees its flag at its time-out.
TEST_F(EchoTest, TheRtspPortsEchoReachesTheAnswerThread) {
    ClockMover mover;
    FakeServer p2p("127.0.0.71", 1309, 4, Echo(0));
    CaptureOutput([] { EXPECT_EQ(TestPackageBack(Kel_Regist_AnswerPort(), 1, 0), 1); });
    EXPECT_EQ(g_virtualrtsp.load(), 1);
}

}  // namespace
