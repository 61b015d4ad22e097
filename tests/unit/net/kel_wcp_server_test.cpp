// WCP message layer: header bytes, receiving requests in pieces, replies, sends and the heartbeat.
#include "net/kel_wcp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "board/board.h"
#include "net/kel_server_state.h"
#include "session_test_support.h"

using Bytes = std::vector<uint8_t>;

namespace {
// A request for opcode 4.2 written out field by field from the header table, with a payload length
// of `payload_len` (little-endian at 153) and junk in the four bytes after the last field.
Bytes RequestFixture(uint8_t payload_len_lo = 0, uint8_t payload_len_hi = 0) {
    // Stands in for a client's bytes and is built by hand rather than with WcpHeader_Encode, so a
    // wrong offset shared by the encoder and the decoder can't hide.
    Bytes b;
    auto add = [&b](std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); };
    add({'W', 'C', 'P', '1', '.', '0', 0x00, 0x5A});               // 0: magic, its NUL, byte 7 (not examined)
    add({0x07});                                                   // 8: command mask
    add({0x3F, 0x00, 0x02, 0x04});                                 // 9: opcode 0x0402003F (4.2)
    add({1, 2, 3, 4, 5, 6, 7, 8});                                 // 13: reserved
    // Little-endian, so it decodes to 0x44332211; being nonzero, it shows whether a reply really
    // overwrites all four status bytes.
    add({0x11, 0x22, 0x33, 0x44});                                 // 21: status as the client left it
    // The block runs from 0x80 to 0xFF without repeating a value, so a copy that is shifted or cut
    // short shows up in a comparison.
    for (int i = 0; i < 128; i++) b.push_back(uint8_t(0x80 + i));  // 25: parameter block
    add({payload_len_lo, payload_len_hi, 0x00, 0x00});             // 153: payload length
    add({0xEE, 0xEE, 0xEE, 0xEE});                                 // 157: reserved
    // The fields add up to 8 + 1 + 4 + 8 + 4 + 128 + 4 + 4 = 161; a field added or resized above
    // is caught here before it confuses the tests that use the fixture.
    EXPECT_EQ(b.size(), 161u);
    return b;
}

// The device's answer to RequestFixture(): the same header with status 219 and payload length 0,
// the last four bytes zero.
Bytes Answer219() {
    Bytes b = RequestFixture();
    // 219 is 0xDB and fits in the lowest status byte; the other three must be cleared because the
    // fixture leaves 0x22, 0x33 and 0x44 there.
    b[21] = 0xDB;
    b[22] = b[23] = b[24] = 0x00;
    for (int i = 157; i < 161; i++) b[i] = 0x00;
    return b;
}
}  // namespace

TEST(WcpHeader, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
    // 0x10 is the low byte and 0x27 the high one: 0x2710 is 10000. Two different nonzero bytes
    // also prove the byte order.
    Bytes in = RequestFixture(0x10, 0x27);  // payload length 10000
    WcpHeader h;
    WcpHeader_Decode(in.data(), &h);
    EXPECT_EQ(Bytes(h.magic, h.magic + 8), Bytes({'W', 'C', 'P', '1', '.', '0', 0, 0x5A}));
    EXPECT_EQ(h.mask, 0x07);
    EXPECT_EQ(h.opcode, 0x0402003Fu);
    EXPECT_EQ(Bytes(h.reserved, h.reserved + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(h.status, 0x44332211u);
    EXPECT_EQ(h.param[0], 0x80);
    EXPECT_EQ(h.param[127], 0xFF);
    EXPECT_EQ(h.payload_len, 10000u);

    // Prefilled with 0xCC, so a byte the encoder leaves unwritten differs from the expected
    // header.
    Bytes out(161, 0xCC);
    WcpHeader_Encode(h, out.data());
    Bytes expected = in;
    for (int i = 157; i < 161; i++) expected[i] = 0x00;  // reserved: zero from the device
    EXPECT_EQ(out, expected);
    // The first number goes into the top byte and the second into the next one, above a fixed low
    // half of 0x003F: 10 and 3 give 0x0A03003F.
    EXPECT_EQ(WcpOpcode(4, 2), 0x0402003Fu);
    EXPECT_EQ(WcpOpcode(10, 3), 0x0A03003Fu);
}

TEST(WcpHeader, MagicIsTheTextWithItsNulWhateverByteSevenHolds) {
    const struct {
        int at;
        uint8_t value;
        int result;
    } cases[] = {
        {7, 0x00, 0}, {7, 0xFF, 0}, {7, '!', 0},                 // byte 7 is not examined
        {0, 'w', -1}, {1, 'X', -1}, {2, 'Q', -1}, {3, '2', -1},  // each of bytes 0..6 is
        {4, ',', -1}, {5, '1', -1}, {6, ' ', -1},
    };
    // Each case changes one byte of a good header, so a result of -1 can only come from that byte.
    for (const auto& c : cases) {
        Bytes b = RequestFixture();
        b[size_t(c.at)] = c.value;
        WcpHeader h;
        uint32_t opcode = 0;
        EXPECT_EQ(WCP_Parse_CmdHeader(b.data(), &opcode, &h), c.result) << c.at << " " << int(c.value);
        if (c.result == 0) {
            EXPECT_EQ(opcode, 0x0402003Fu);
        }
    }
    // The result has three values: -1 for a wrong magic, 0 for a header that stands alone and 1
    // for one with a payload still to be read.
    Bytes with_payload = RequestFixture(1, 0);
    WcpHeader h;
    uint32_t opcode = 0;
    EXPECT_EQ(WCP_Parse_CmdHeader(with_payload.data(), &opcode, &h), 1);
}

TEST(WcpStatus, EveryCodeHasItsTextAndOthersAreAnInvalidMethod) {
    const std::pair<int, const char*> table[] = {
        {100, "continue"},
        {200, "OK"},
        {201, "login not find user"},
        {202, "login password error"},
        {203, "web_cmd_respones_ok"},
        {204, "web_cmd_respones_fail"},
        {205, "login user full"},
        {206, "login user conflict type"},
        {207, "recording guest can't login"},
        {208, "recording admin first can't login"},
        {209, "avdt not ready"},
        {210, "port range is error"},
        {211, "bitrate range is error"},
        {212, "framerate range is error"},
        {215, "set bitrate error"},
        {216, "set framerate error"},
        {217, "change resolution failed"},
        {219, "restricted access"},
    };
    for (const auto& [code, text] : table) EXPECT_STREQ(Wcp_Get_Status_Str(code), text) << code;
    // 213, 214 and 218 are gaps inside the table's range; 0, 220 and -1 lie outside it. Both kinds
    // must get the fallback text and a log entry.
    for (int code : {0, 213, 214, 218, 220, -1}) {
        std::string out = CaptureOutput([&] { EXPECT_STREQ(Wcp_Get_Status_Str(code), "Invalid Method"); });
        EXPECT_NE(out.find(">Error    : INVALID WCP STATUS CODE:" + std::to_string(code) + "\n"),
                  std::string::npos);
        EXPECT_NE(out.find(">File     : src/app/kel_wcp_server\n"), std::string::npos);
    }
}

// Drives WCP_Session_Process over a real socket: tests write to client_, the peer's end, and read
// the answer from session_, because processing only queues a reply there and does not send it.
class WcpSessionProcess : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        session_ = WcpSession("127.0.0.2", &client_);
    }
    void Send(const Bytes& bytes) {
        // ASSERT leaves only this helper, not the test that called it, so a failed send is
        // followed by failures in the steps after it.
        ASSERT_EQ(send(client_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // What the loop does when the control connection is readable.
    int Process(std::string* log = nullptr) {
        EXPECT_TRUE(Readable(session_->wcp_sock));
        int result = 0;
        std::string out = CaptureOutput([&] { result = WCP_Session_Process(session_); });
        if (log) *log = out;
        return result;
    }
    // The queued reply, taken off the session as the loop's send would.
    Bytes TakeReply() {
        // With nothing pending the result is empty, so a missing reply fails the comparison
        // instead of passing on bytes left from an earlier one.
        Bytes reply(session_->reply, session_->reply + (session_->reply_pending ? session_->reply_len : 0));
        // Cleared so that the next check of reply_pending sees only a new reply; the payload
        // test's loop would otherwise stop at once on the old one.
        session_->reply_pending = 0;
        session_->reply_len = 0;
        return reply;
    }
    ClientSession* session_ = nullptr;
    int client_ = -1;
};

TEST_F(WcpSessionProcess, ARequestBeforeLoginGetsItsHeaderBackWithStatus219) {
    Send(RequestFixture());
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(TakeReply(), Answer219());
}

TEST_F(WcpSessionProcess, AHeaderInThreePiecesIsTakenAndOneInFourIsDropped) {
    // Both splits add up to 161 bytes: 60 + 60 + 41 and 40 + 40 + 40 + 41. Only the number of
    // reads differs.
    const std::vector<size_t> three = {60, 60, 41}, four = {40, 40, 40, 41};
    // Both cases use the same session and their order matters: the four-piece case leaves 41 bytes
    // in recv_part, which would put any request after it out of step.
    for (const auto& pieces : {three, four}) {
        Bytes request = RequestFixture();
        size_t at = 0;
        std::string log;
        for (size_t i = 0; i < pieces.size(); i++) {
            Send(Bytes(request.begin() + long(at), request.begin() + long(at + pieces[i])));
            at += pieces[i];
            EXPECT_EQ(Process(&log), 0);
            if (i + 1 < pieces.size()) {
                EXPECT_EQ(session_->reply_pending, 0) << i;
            }
            // After the third read 120 of 161 bytes are there; the header is given up at this
            // point, without waiting for the last 41.
            if (pieces.size() == 4 && i == 2) {
                EXPECT_NE(log.find(">Error    : [WCP MODULE] Receive WCP header error\n"), std::string::npos);
            }
        }
        if (pieces.size() == 3) {
            EXPECT_EQ(TakeReply(), Answer219());
        } else {
            // The fourth piece began a new request; the stream is out of step, the session stays.
            EXPECT_EQ(session_->reply_pending, 0);
            EXPECT_EQ(session_->recv_part.have, 41u);
        }
    }
}

// The bad header is consumed whole and the result stays 0, so the connection survives and the next
// 161 bytes are read as a fresh header.
TEST_F(WcpSessionProcess, AWrongMagicIsDroppedAndTheNextRequestIsAnswered) {
    Bytes bad = RequestFixture();
    bad[5] = '1';  // "WCP1.1"
    Send(bad);
    std::string log;
    EXPECT_EQ(Process(&log), 0);
    EXPECT_NE(log.find(">Error    : [WCP MODULE]Parse a command error\n"), std::string::npos);
    EXPECT_EQ(session_->reply_pending, 0);
    Send(RequestFixture());
    EXPECT_EQ(Process(), 0);
    EXPECT_EQ(TakeReply(), Answer219());
}

TEST_F(WcpSessionProcess, APayloadIsReadBehindItsHeaderUpToTheBufferAndAnythingLongerDropsTheClient) {
    // The longest accepted payload is 16223 bytes, which with its 161-byte header makes 16384; the
    // case at the end of the test is one byte longer.
    for (uint32_t length : {1u, 5u, 16223u}) {
        Bytes request = RequestFixture(uint8_t(length), uint8_t(length >> 8));
        request.insert(request.end(), length, 0xAB);
        Bytes next = RequestFixture();
        // The second request goes out in the same send, directly behind the payload, so reading
        // one byte too many or too few would spoil its magic.
        request.insert(request.end(), next.begin(), next.end());
        Send(request);
        // Header and payload may take several calls. The loop ends at the first reply, so the
        // request behind it is still unread when that reply is taken.
        for (int i = 0; i < 5 && !session_->reply_pending; i++) EXPECT_EQ(Process(), 0);
        EXPECT_EQ(TakeReply(), Answer219()) << length;  // the reply has no payload
        EXPECT_EQ(Process(), 0);
        EXPECT_EQ(TakeReply(), Answer219()) << "the request after " << length << " bytes is in step";
    }
    // 0x3F60 is 16224. No payload follows, so the refusal must come from the announced length
    // alone.
    Send(RequestFixture(0x60, 0x3F));  // 16224
    std::string log;
    EXPECT_EQ(Process(&log), -1);
    EXPECT_NE(log.find("16224"), std::string::npos);
}

TEST_F(WcpSessionProcess, APeerThatClosesDropsTheClient) {
    Bytes request = RequestFixture();
    // 80 of 161 bytes leave a header half received, so the close is met in the middle of a request
    // and not between two.
    Send(Bytes(request.begin(), request.begin() + 80));
    EXPECT_EQ(Process(), 0);
    // Ends only the sending direction: the server reads an end of stream while client_ stays an
    // open descriptor.
    shutdown(client_, SHUT_WR);
    std::string log;
    EXPECT_EQ(Process(&log), -1);
    EXPECT_NE(log.find(">Error    : [WCP MODULE] CLOSE SOCKET:REMOTEIP: 127.0.0.2\n"), std::string::npos);

    // A null session is logged but returns 0, not the -1 that tells the caller to drop a client.
    std::string out = CaptureOutput([] { EXPECT_EQ(WCP_Session_Process(nullptr), 0); });
    EXPECT_NE(out.find(">Error    : INPUT SESSION IS NULL!\n"), std::string::npos);
}

TEST_F(SessionTest, SendCmdSendsOnOneConnectionAndBroadcastsOnlyOnceSomeoneLoggedIn) {
    int a = -1, b = -1;
    ClientSession* first = WcpSession("127.0.0.2", &a);
    WcpSession("127.0.0.3", &b);
    const Bytes data = RequestFixture();
    const int length = int(data.size());
    char got[256];

    EXPECT_EQ(Kel_Wcp_SendCmd(first->wcp_sock, data.data(), length), 0);
    ASSERT_EQ(recv(a, got, sizeof got, 0), length);
    EXPECT_EQ(Bytes(got, got + length), data);

    // Socket 0 addresses everyone. In this state the call still returns 0, so only the silent
    // connection shows that nothing was sent.
    g_dvs_server.link_state = LINK_LISTENING;
    EXPECT_EQ(Kel_Wcp_SendCmd(0, data.data(), length), 0);
    EXPECT_FALSE(Readable(a, 100));
    // The same call now reaches both connections and logs the length once for each, hence two
    // lines.
    g_dvs_server.link_state = LINK_NOBODY;
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_Wcp_SendCmd(0, data.data(), length), 0); });
    EXPECT_EQ(out, "send data length:161\nsend data length:161\n");
    for (int fd : {a, b}) EXPECT_EQ(recv(fd, got, sizeof got, 0), length);

    out = CaptureOutput([&] { EXPECT_EQ(Kel_Wcp_SendCmd(-3, data.data(), length), -1); });
    EXPECT_NE(out.find(">Error    : Send data error, socket -3\n"), std::string::npos);

    // Once the peer is gone, a send fails and says how much went.
    CloseClient(a);
    // TCP may accept a few sends after the peer has closed, until its reset arrives, so the send
    // is repeated up to 20 times. The loop stops at the first failure, which leaves that attempt's
    // log in `out`.
    int result = 0;
    for (int i = 0; i < 20 && result == 0; i++) {
        out = CaptureOutput([&] { result = Kel_Wcp_SendCmd(first->wcp_sock, data.data(), length); });
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find(">Error    : WCP want to send 161 length data, but only send 0\n"), std::string::npos);
}

namespace {
// Waits for the board clock to begin a new second, so the few steps that follow see one second.
void AtStartOfSecond() {
    time_t now = board_time();
    while (board_time() == now) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

TEST_F(SessionTest, HeartbeatDropsAClientSilentForLongerThanTheTimeOutOnly) {
    // The limit itself is still allowed: with a timeout of 45, 45 seconds of silence is kept and
    // 46 is dropped. The second group shows that 46 is fine once the timeout is 600.
    const struct {
        int timeout;
        std::vector<std::pair<int, bool>> silent_dropped;
    } groups[] = {{45, {{45, false}, {46, true}}}, {600, {{46, false}, {600, false}, {601, true}}}};
    for (const auto& group : groups) {
        g_dvs_server.heartbeat_timeout = group.timeout;
        std::vector<std::pair<ClientSession*, int>> sessions;
        for (size_t i = 0; i < group.silent_dropped.size(); i++) {
            int client = -1;
            ClientSession* session = WcpSession(("127.0.0." + std::to_string(2 + i)).c_str(), &client);
            sessions.push_back({session, client});
        }
        // The cases lie one second apart, so a clock tick between setting a heartbeat and checking
        // it would turn an allowed 45 into a dropped 46.
        AtStartOfSecond();
        for (size_t i = 0; i < sessions.size(); i++)
            sessions[i].first->heartbeat = board_time() - group.silent_dropped[i].first;
        for (size_t i = 0; i < sessions.size(); i++) {
            auto [silent, dropped] = group.silent_dropped[i];
            auto [session, client] = sessions[i];
            std::string out = CaptureOutput([&] { Kel_Check_HBTimeout(session); });
            // Looks for the pointer in the list and never follows it, because a dropped session
            // may no longer exist.
            bool listed = false;
            for (ClientSession* s : Sessions()) listed |= s == session;
            EXPECT_EQ(listed, !dropped) << silent << "/" << group.timeout;
            if (dropped) {
                EXPECT_NE(out.find(">File     : src/app/kel_wcp_server\n>Function : Kel_Check_HBTimeout\n"),
                          std::string::npos);
                EXPECT_NE(
                    out.find(">Debug    : The user: heart bag timeout. system auto disconnect with it\n"),
                    std::string::npos);
                EXPECT_TRUE(PeerClosed(client));
            } else {
                EXPECT_EQ(out, "");
            }
        }
        // Closes the sessions that survived, so the next group can use the same addresses again
        // from 127.0.0.2.
        CaptureOutput([] {
            for (ClientSession* s : Kel_Sessions()) Rtsp_Session_Close(s);
        });
    }
    // A session that is not in the list is left alone.
    auto* stray = new ClientSession{};
    // 1000 seconds is beyond the 600 set by the last group, so only its absence from the list can
    // spare this session. The test still owns it and deletes it below.
    stray->heartbeat = board_time() - 1000;
    EXPECT_EQ(CaptureOutput([&] { Kel_Check_HBTimeout(stray); }), "");
    delete stray;
}

// A null argument means a walk over the whole list, which ends at the first drop. Two stale
// sessions therefore need two calls, and a third call must leave the fresh one alone.
TEST_F(SessionTest, TheIdleCheckDropsTheFirstStaleSessionAndNoMore) {
    ClientSession* fresh = WcpSession("127.0.0.2");
    ClientSession* stale1 = WcpSession("127.0.0.3");
    ClientSession* stale2 = WcpSession("127.0.0.4");
    stale1->heartbeat = stale2->heartbeat = board_time() - 1000;
    CaptureOutput([] { Kel_Check_HBTimeout(nullptr); });
    EXPECT_EQ(Sessions(), (std::vector<ClientSession*>{fresh, stale2}));
    CaptureOutput([] { Kel_Check_HBTimeout(nullptr); });
    EXPECT_EQ(Sessions(), std::vector<ClientSession*>{fresh});
    CaptureOutput([] { Kel_Check_HBTimeout(nullptr); });
    EXPECT_EQ(Sessions(), std::vector<ClientSession*>{fresh});
}

TEST_F(SessionTest, ASetClockRestartsEveryHeartbeatInsteadOfDroppingEveryone) {
    ClientSession* a = WcpSession("127.0.0.2");
    ClientSession* b = WcpSession("127.0.0.3");
    // An hour of apparent silence, as when the clock is set forward; without clock_set the check
    // would treat it as real.
    a->heartbeat = b->heartbeat = board_time() - 3600;
    g_dvs_server.clock_set = 1;
    Kel_Check_HBTimeout(nullptr);
    EXPECT_EQ(Sessions().size(), 2u);
    // The flag works once: it is cleared with the restart, so later checks measure silence again.
    EXPECT_EQ(g_dvs_server.clock_set.load(), 0);
    // Two seconds of tolerance cover a clock tick between the restart and this comparison.
    EXPECT_NEAR(double(a->heartbeat), double(board_time()), 2);
    EXPECT_NEAR(double(b->heartbeat), double(board_time()), 2);
}
