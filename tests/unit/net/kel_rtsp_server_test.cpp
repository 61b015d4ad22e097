// Client sessions: how connections join sessions by address, and the order of the session close.
#include "net/kel_rtsp_server.h"

#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "net/kel_avdt_sender.h"
#include "net/kel_internet_link.h"
#include "session_test_support.h"

TEST_F(SessionTest, ConnectionsJoinTheFirstSessionOfTheirAddressThatLacksThem) {
    ClientSession* by_control = WcpSession("127.0.0.2");
    EXPECT_EQ(g_dvs_server.session_count[0], 1);

    auto [rtsp, rtsp_client] = Connect("127.0.0.2");
    ClientSession* by_rtsp = nullptr;
    std::string out = CaptureOutput([&, rtsp = rtsp] { by_rtsp = Rtsp_Session_Create(rtsp); });
    ASSERT_NE(by_rtsp, nullptr);
    EXPECT_EQ(out, ">Info     : HAVE 1 SESSION ONLINE\n");
    EXPECT_EQ(by_rtsp->rtsp_sock, rtsp);
    EXPECT_EQ(by_rtsp->ctl_state, CTL_NONE);

    // A second control connection joins the RTSP session; a third makes a session of its own.
    ClientSession* second = WcpSession("127.0.0.2");
    EXPECT_EQ(second, by_rtsp);
    EXPECT_EQ(by_rtsp->ctl_state, CTL_ATTACHED);
    ClientSession* third = WcpSession("127.0.0.2");
    EXPECT_EQ(Sessions(), (std::vector<ClientSession*>{by_control, by_rtsp, third}));
    EXPECT_EQ(g_dvs_server.session_count[0], 2);

    // AV connections go to the first session of the address with none, in list order.
    for (ClientSession* expected : {by_control, by_rtsp}) {
        auto [av, av_client] = Connect("127.0.0.2");
        ClientSession* got = nullptr;
        out = CaptureOutput([&, av = av] { EXPECT_EQ(AVDT_Add_Target(av, "127.0.0.2", &got), 0); });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got->av_sock, av);
        EXPECT_EQ(got->av_state.load(), AV_ATTACHED);
        EXPECT_EQ(out, "[WCP]Connect AV-Port Successful IP:127.0.0.2 !\n");
    }
    ClientSession* got = nullptr;
    third->av_state = AV_LOGGED_IN;  // an AV connection after the login is not taken
    EXPECT_EQ(AVDT_Add_Target(99, "127.0.0.2", &got), -1);
    EXPECT_EQ(AVDT_Add_Target(99, "127.0.0.9", &got), -1);

    for (ClientSession* s : Sessions()) {
        EXPECT_STREQ(s->peer_ip, "127.0.0.2");
        EXPECT_STREQ(s->local_ip, "127.0.0.1");
        EXPECT_EQ(strspn(s->session_id, "0123456789"), 8u);
        EXPECT_EQ(s->data_chn, -1);
        EXPECT_EQ(s->enc_chn, -1);
    }
}

TEST_F(SessionTest, SocketZeroNeverMakesASession) {
    std::string out = CaptureOutput([] { EXPECT_EQ(Rtsp_Session_Create(0), nullptr); });
    EXPECT_NE(out.find(">Error    : CANN'T CREATE NEW RTSP SESSION.\n"), std::string::npos);
    ClientSession* session = nullptr;
    out = CaptureOutput([&] { EXPECT_EQ(WCP_Session_Create(0, "127.0.0.5", &session), -1); });
    EXPECT_NE(out.find(">Error    : CANN'T CREATE NEW RTSP SESSION BY NEW CMD PROCCESS.\n"),
              std::string::npos);
    EXPECT_TRUE(Sessions().empty());
    out = CaptureOutput([] { EXPECT_EQ(Rtsp_Session_Close(nullptr), 0); });
    EXPECT_NE(out.find(">Error    : CLOSE SESSION BUT SESSION == NULL!\n"), std::string::npos);
}

// A thread that walks the list under the session-list lock (a broadcaster) must never find a
// socket of the session already closed, or even reused by a new accept.
TEST_F(SessionTest, TheCloseUnlinksTheSessionBeforeItClosesItsSockets) {
    int control = -1;
    ClientSession* session = WcpSession("127.0.0.2", &control);
    auto [rtsp, rtsp_client] = Connect("127.0.0.2");
    auto [av, av_client] = Connect("127.0.0.2");
    session->rtsp_sock = rtsp;
    session->av_sock = av;
    std::string out;
    std::thread closer;
    {
        std::scoped_lock walking(g_dvs_server.session_lock);
        closer = std::thread([&] { out = CaptureOutput([&] { Rtsp_Session_Close(session); }); });
        EXPECT_FALSE(Readable(control, 200));  // still open while the walk goes on
    }
    closer.join();
    for (int client : {control, rtsp_client, av_client}) EXPECT_TRUE(PeerClosed(client));
    EXPECT_TRUE(Sessions().empty());
    EXPECT_EQ(g_dvs_server.session_count[0], 0);
    EXPECT_EQ(out, ">Info     : CLOSE RTSP SESSION\n");
}

TEST(DvsServerCreate, DescriptorZeroIsNeverLeftFreeForAConnection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            close(0);
            Kel_Dvs_Server_Create();
            int sock = socket(AF_INET, SOCK_STREAM, 0);
            _exit(sock > 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
