// The registration answer thread on its UDP port: a force logout obeyed only from a P2P server in
// force, the busy query, the test echo, and what does not count as a notice.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_cms_server.h"
#include "net/kel_regist_loop.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "session_test_support.h"

namespace {

int g_answer_port;  // UPnP mode 1: the RTSP port + 8
const char kServer[] = "127.0.0.41", kSecondServer[] = "127.0.0.42", kStranger[] = "127.0.0.43";
const char kClientId[] = "K7pX3aKat2";

std::vector<uint8_t> Notice(size_t size) {
    return Message(size, CMS_FORCE_LOGOUT, 8, kClientId);
}

std::vector<uint8_t> Echo(int port) {
    auto m = Message(100, CMS_ACK);
    put_le32(m.data() + 44, uint32_t(port));
    return m;
}

// A UDP peer at a loopback address that talks to the answer port.
class Peer {
  public:
    explicit Peer(const char* ip) : sock_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &local.sin_addr);
        EXPECT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    ~Peer() { close(sock_); }
    void Send(const std::vector<uint8_t>& m) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(g_answer_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(sock_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram the device sends back; empty after a generous time-out.
    std::vector<uint8_t> Receive() {
        pollfd fd{sock_, POLLIN, 0};
        if (poll(&fd, 1, 20000) != 1) return {};
        std::vector<uint8_t> m(4096);
        m.resize(size_t(std::max<ssize_t>(recv(sock_, m.data(), m.size(), 0), 0)));
        return m;
    }
    // The thread answers in order: once a busy query is answered, everything sent before it has
    // been dealt with. The busy answer must be the first datagram that comes back.
    void ExpectNothingBeforeTheBusyAnswer(const char* what) {
        Send(Message(100, CMS_BUSY_QUERY));
        EXPECT_EQ(Receive(), Message(100, CMS_FREE)) << what;
    }

  private:
    int sock_;
};

class CmsAnswer : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        NetAttr attr{};
        strcpy(attr.p2p_m, kServer);
        strcpy(attr.p2p_s, kSecondServer);
        for (char* unset : {attr.cms_m, attr.cms_s, attr.dyn_m, attr.dyn_s}) strcpy(unset, "0.0.0.0");
        attr.net_way = 2;
        g_answer_port = FreeUdpPort();
        attr.rtsp_port = g_answer_port - 8;
        attr.upnp_mode = 1;
        attr.drawn_ports = 1;
        CaptureOutput([&] { DvsInitialize(attr); });
        g_dvs_server.user_count = 0;
        g_dvs_server.video_user_count = 0;
    }
    void TearDown() override {
        Kel_Regist_Stop();
        g_dvs_server.user_count = 0;
        g_dvs_server.video_user_count = 0;
        SessionTest::TearDown();
    }
    // A logged-in PC client that a server relayed: its password begins with the identifier.
    ClientSession* RelayedClient() {
        ClientSession* session = WcpSession("127.0.0.61");
        strcpy(session->login.user_name, "admin");
        snprintf(session->login.password, sizeof session->login.password, "%s-rest", kClientId);
        session->login.client_type = 1;
        g_dvs_server.user_count = 1;
        return session;
    }
};

TEST_F(CmsAnswer, AForceLogoutFromAP2pServerIsAcknowledgedTwiceAndLogsTheClientOut) {
    ClientSession* session = RelayedClient();
    Peer server(kSecondServer);
    std::string out = CaptureOutput([&] {
        server.Send(Notice(100));
        EXPECT_EQ(server.Receive(), Message(100, CMS_ACK));
        EXPECT_EQ(server.Receive(), Message(100, CMS_ACK));
        server.ExpectNothingBeforeTheBusyAnswer("after the notice");
    });
    EXPECT_EQ(session->force_logout.load(), 1);
    // The identifier is the start of the client's password: it is never logged.
    EXPECT_NE(out.find("Force the User: Quit!"), std::string::npos) << out;
    EXPECT_EQ(out.find(kClientId), std::string::npos) << out;
}

TEST_F(CmsAnswer, NoticesThatDoNotCountChangeNothing) {
    ClientSession* session = RelayedClient();
    auto with_head = [](std::vector<uint8_t> m, uint32_t head) {
        put_le32(m.data(), head);
        return m;
    };
    const struct {
        const char* what;
        const char* from;
        std::vector<uint8_t> notice;
    } cases[] = {
        {"from an address that is no P2P server", kStranger, Notice(100)},
        {"truncated", kServer, Notice(12)},
        {"oversized", kServer, Notice(2000)},
        {"wrong head", kServer, with_head(Notice(100), 0x00DD8809)},
    };
    for (const auto& c : cases) {
        Peer peer(c.from);
        peer.Send(c.notice);
        peer.ExpectNothingBeforeTheBusyAnswer(c.what);
        EXPECT_EQ(session->force_logout.load(), 0) << c.what;
    }
}

TEST_F(CmsAnswer, TheBusyQuerySaysWhetherAVideoClientIsLoggedIn) {
    Peer anyone(kStranger);
    anyone.Send(Message(100, CMS_BUSY_QUERY));
    EXPECT_EQ(anyone.Receive(), Message(100, CMS_FREE));
    g_dvs_server.video_user_count = 1;
    anyone.Send(Message(100, CMS_BUSY_QUERY));
    EXPECT_EQ(anyone.Receive(), Message(100, CMS_BUSY));
}

TEST_F(CmsAnswer, OnlyATestEchoCarryingTheAnswerPortCounts) {
    Peer server(kServer);
    server.Send(Echo(g_answer_port + 1));
    server.ExpectNothingBeforeTheBusyAnswer("echo of another port");
    EXPECT_EQ(g_virtualrtsp.load(), 0);
    server.Send(Echo(g_answer_port));
    server.ExpectNothingBeforeTheBusyAnswer("echo of the answer port");
    EXPECT_EQ(g_virtualrtsp.load(), 1);
}

}  // namespace
