// Login without video: the reply block as the client gets it back, refused client types, the
// heartbeat time-out of easy-setup clients, a second login on a streaming session, the brake on
// password guessing and the force-logout request.
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "board/board.h"
#include "media/record_task.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"

namespace {
class Login : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        root_.write("/dvs/user_list.ini", "[user_0]\nuser_name = admin\npassword = Secret1234xyz\n");
        root_.write("/dvs/net_way.ini", "[netconfig]\nenable_upnp = 0\nrand_port = 7\n");
        CaptureOutput([] {
            ASSERT_EQ(iniparser_load("/dvs/user_list.ini"), 0);
            ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0);
        });
    }
    void TearDown() override {
        SessionTest::TearDown();
        iniparser_freedict(USER_LIST_INI);
        iniparser_freedict(NET_WAY_INI);
    }

    // A login request from its field table; every byte the device does not answer in is patterned,
    // so the reply shows that they came back unchanged.
    static std::vector<uint8_t> Request(uint8_t type, const char* password = "Secret1234xyz") {
        std::vector<uint8_t> h(161, 0);
        memcpy(h.data(), "WCP1.0", 7);
        h[8] = 9;
        put_le32(h.data() + 9, 0x0101003F);
        for (int i = 0; i < 112; i++) h[25 + i] = uint8_t(0xE0 + i % 16);
        memset(h.data() + 25 + 2, 0, 66);
        memcpy(h.data() + 25 + 2, "admin", 5);
        memcpy(h.data() + 25 + 35, password, strlen(password));
        h[25 + 70] = type;
        return h;
    }

    // Runs the request on `session`; whether a reply was queued (a braked login gets none).
    static bool Answered(ClientSession* session, const std::vector<uint8_t>& request) {
        WcpHeader header;
        WcpHeader_Decode(request.data(), &header);
        CaptureOutput([&] { WCP_Handle_Command(header.opcode, &header, nullptr, session); });
        return session->reply_pending == 1;
    }

    // Runs the request on `session`; the queued reply.
    static std::vector<uint8_t> Run(ClientSession* session, const std::vector<uint8_t>& request) {
        EXPECT_TRUE(Answered(session, request));
        session->reply_pending = 0;
        return {session->reply, session->reply + session->reply_len};
    }

    ClientSession* Attached(const char* ip) {
        ClientSession* s = WcpSession(ip);
        s->av_state = AV_ATTACHED;
        return s;
    }

    // A session whose user logged in as client `type`, holding AV channel `channel` (-1: none), as a
    // login leaves it.
    ClientSession* LoggedIn(const char* ip, uint8_t type, int channel) {
        ClientSession* s = Attached(ip);
        Kel_LoginBlock_Decode(Request(type).data() + 25, &s->login);
        s->data_chn = s->enc_chn = channel;
        if (channel >= 0) s->av_state = AV_LOGGED_IN;
        return s;
    }

    TempBoardRoot root_;
};

TEST_F(Login, AnEasySetupLoginGetsItsReplyFieldsAndTheLongHeartbeat) {
    ClientSession* session = Attached("127.0.0.2");
    std::vector<uint8_t> request = Request(3);
    std::vector<uint8_t> reply = Run(session, request);
    std::vector<uint8_t> expected = request;
    put_le32(expected.data() + 21, 200);
    expected[25 + 86] = 7;                   // netconfig:rand_port
    put_le32(expected.data() + 25 + 88, 0);  // netconfig:enable_upnp
    EXPECT_EQ(reply, expected);              // every other byte as the client sent it
    EXPECT_EQ(g_dvs_server.heartbeat_timeout, 600);
    EXPECT_EQ(g_dvs_server.user_count.load(), 1);
    EXPECT_EQ(g_dvs_server.video_user_count.load(), 0);

    // The heartbeat stays long while another easy-setup client is logged in.
    ClientSession* other = Attached("127.0.0.3");
    EXPECT_EQ(get_le32(Run(other, Request(6)).data() + 21), 200u);
    CaptureOutput([&] { Kel_Logout_Process(session); });
    EXPECT_EQ(g_dvs_server.heartbeat_timeout, 600);
    CaptureOutput([&] { Kel_Logout_Process(other); });
    EXPECT_EQ(g_dvs_server.heartbeat_timeout, 45);
    EXPECT_EQ(g_dvs_server.user_count.load(), 0);
}

TEST_F(Login, RefusedLoginsLeaveTheSessionWithoutAUser) {
    const struct {
        uint8_t type;
        const char* password;
        uint32_t status;
    } cases[] = {
        {0, "Secret1234xyz", 206},  // another model's client
        {5, "Secret1234xyz", 206},
        {7, "Secret1234xyz", 206},
        {3, "Secret1234xy", 202},
    };
    ClientSession* session = Attached("127.0.0.2");
    for (const auto& c : cases) {
        std::vector<uint8_t> request = Request(c.type, c.password);
        put_le32(request.data() + 21, 200);  // whatever the client left there is not the answer
        EXPECT_EQ(get_le32(Run(session, request).data() + 21), c.status) << int(c.type);
        EXPECT_EQ(session->login.user_name[0], '\0');
        EXPECT_EQ(session->data_chn, -1);
    }
    EXPECT_EQ(g_dvs_server.user_count.load(), 0);
}

TEST_F(Login, ASecondLoginOnAStreamingSessionIsRefusedAndLeavesItsChannel) {
    const struct {
        int other_users;
        uint32_t status;
    } cases[] = {
        {0, 209},  // its AV connection is taken by the stream
        {2, 205},  // with two more users the session itself makes three
    };
    for (const auto& c : cases) {
        ClientSession* session = LoggedIn("127.0.0.2", CLIENT_PC, 1);
        for (int i = 0; i < c.other_users; i++)
            LoggedIn(i == 0 ? "127.0.0.3" : "127.0.0.4", CLIENT_EASY_SETUP, -1);
        EXPECT_EQ(get_le32(Run(session, Request(CLIENT_PC)).data() + 21), c.status);
        // The "AVDT" thread goes on reading the channel's ring, and the logout releases it.
        EXPECT_EQ(session->data_chn, 1) << c.status;
        EXPECT_EQ(session->enc_chn, 1) << c.status;
        EXPECT_EQ(session->av_state, AV_LOGGED_IN) << c.status;
        EXPECT_STREQ(session->login.user_name, "admin");
        CaptureOutput([] {
            for (ClientSession* s : Sessions()) Rtsp_Session_Close(s);
        });
    }
}

TEST_F(Login, FailedLoginsOlderThanTheLockOutAreForgotten) {
    const struct {
        int host;      // the address's last number
        time_t pause;  // board seconds between the fourth and the fifth failure
        bool braked;
    } cases[] = {
        {120, 29, true},
        {121, 30, false},
    };
    time_t saved = board_time();
    for (const auto& c : cases) {
        // The board clock ticks with the host's seconds, and a tick inside a case would move its
        // pause across the limit: such a case runs again from another address.
        for (int attempt = 1;; attempt++) {
            ASSERT_LT(attempt, 10);
            const time_t began = time(nullptr);
            const std::string ip = "127.0." + std::to_string(attempt) + "." + std::to_string(c.host);
            board_set_time(1000000);
            ClientSession* session = Attached(ip.c_str());
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(get_le32(Run(session, Request(3, "wrong")).data() + 21), 202u);
            board_set_time(1000000 + c.pause);
            EXPECT_EQ(get_le32(Run(session, Request(3, "wrong")).data() + 21), 202u);
            const bool answered = Answered(session, Request(3));
            if (time(nullptr) != began) continue;
            // Five failures in a row brake the address; four long ago and one now do not.
            EXPECT_EQ(answered, !c.braked) << c.pause;
            break;
        }
    }
    board_set_time(saved);
}

TEST_F(Login, AForceLogoutFindsTheClientByTheStartOfItsPassword) {
    ClientSession* session = Attached("127.0.0.2");
    Run(session, Request(3));
    CaptureOutput([&] {
        EXPECT_EQ(Clear_OnlineSelfUser(nullptr), 0);
        EXPECT_EQ(Clear_OnlineSelfUser("Secret123"), -1);
        EXPECT_EQ(Clear_OnlineSelfUser("Xecret1234"), 0);
    });
    EXPECT_EQ(session->force_logout.load(), 0);
    std::string out = CaptureOutput([&] { EXPECT_EQ(Clear_OnlineSelfUser("Secret1234"), 0); });
    EXPECT_EQ(session->force_logout.load(), 1);
    EXPECT_EQ(out.find("Secret"), std::string::npos);
}

// Byte 87 stops a reserved recording that runs, and nothing else.
TEST(LoginRecordCheck, Byte87StopsOnlyARunningReservedRecording) {
    const struct {
        uint8_t stop_record;
        int state, reserved;
        int state_after;
        const char* line;
    } cases[] = {
        {1, 3, 1, 6, "Record check: 1 1 1\n"},  // stopped
        {1, 3, 0, 3, "Record check: 1 1 0\n"},  // the owner's immediate recording goes on
        {0, 3, 1, 3, "Record check: 0 0 0\n"},  // not asked
        {1, 0, 0, 0, "Record check: 1 0 0\n"},  // nothing records
    };
    for (const auto& c : cases) {
        g_record_info.state = c.state;
        g_record_info.reserved = c.reserved;
        WcpLoginInfo block{};
        block.stop_record = c.stop_record;
        std::string out = CaptureOutput([&] { EXPECT_EQ(LoginCheckRecord(&block), 0); });
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(g_record_info.state.load(), c.state_after) << c.line;
    }
    g_record_info.state = 0;
    g_record_info.reserved = 0;
}

// The registration thread looks for the client to force out while the network loop logs clients in
// and out: the thread sanitizer shows whether the two meet on the login block.
TEST_F(Login, AForceLogoutSearchDoesNotRaceLoginsAndLogouts) {
    Run(Attached("127.0.0.3"), Request(3));  // a user stays, so the search always walks the list
    ClientSession* session = Attached("127.0.0.2");
    std::atomic<bool> stop{false};
    std::thread registration([&] {
        while (!stop.load()) EXPECT_EQ(Clear_OnlineSelfUser("Xecret1234"), 0);
    });
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(get_le32(Run(session, Request(3)).data() + 21), 200u);
        CaptureOutput([&] { Kel_Logout_Process(session); });
        session->av_state = AV_ATTACHED;
    }
    stop = true;
    registration.join();
}
}  // namespace
