// The stream commands without a running media platform: what each refuses before touching a channel
// (mask, missing channel, bad values), the picture values a client sets, and where the source
// command's reply goes when another reply still waits.
#include "net/kel_wcp_source.h"

#include <cstring>

#include "devices/kel_avchip.h"
#include "fake_avchip.h"
#include "media/kel_avenc_cb.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_le_codec.h"

namespace {

constexpr uint32_t kSource = 0x0803003F, kAvAttr = 0x0804003F, kPicture = 0x0805003F;

class Source : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        session_ = LoggedIn("127.0.0.2", 3, 0);
        saved_ = g_dvs_server.chn_av[0];
        g_dvs_server.chn_av[0].auto_bitrate = 1;
        g_dvs_server.chn_av[0].cur_bitrate = 777;
    }
    void TearDown() override {
        g_dvs_server.chn_av[0] = saved_;
        SessionTest::TearDown();
    }
    ClientSession* LoggedIn(const char* ip, uint32_t mask, int channel) {
        ClientSession* s = WcpSession(ip);
        snprintf(s->login.user_name, sizeof s->login.user_name, "user");
        s->login.mask = mask;
        s->data_chn = s->enc_chn = channel;
        return s;
    }
    static WcpHeader Request(uint32_t opcode, std::initializer_list<uint32_t> words, uint8_t mask = 3) {
        WcpHeader h{};
        memcpy(h.magic, "WCP1.0", 7);
        h.opcode = opcode;
        h.mask = mask;
        h.status = 0x1234;
        int at = 0;
        for (uint32_t w : words) put_le32(h.param + 4 * at++, w);
        return h;
    }
    // The last reply the session holds.
    static WcpHeader Run(WcpHeader h, ClientSession* s) {
        s->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, s); });
        EXPECT_EQ(s->reply_pending, 1);
        WcpHeader reply;
        WcpHeader_Decode(s->reply + s->reply_len - kWcpHeaderSize, &reply);
        return reply;
    }

    ClientSession* session_ = nullptr;
    ChnAvInfo saved_{};
};

TEST_F(Source, StreamCommandsFromAClientWithoutTheSmallestMaskAreRestricted) {
    ClientSession* other = LoggedIn("127.0.0.3", 5, 1);
    FakeAvchip chip;
    for (uint32_t opcode : {kAvAttr, kPicture}) {
        WcpHeader reply = Run(Request(opcode, {500, 25, 1, 0, 1}, 5), other);
        EXPECT_EQ(reply.status, 219u);
        // The smallest mask, but not the session's own.
        EXPECT_EQ(Run(Request(opcode, {500, 25, 1, 0, 1}, 3), other).status, 219u);
    }
    EXPECT_TRUE(chip.commands().empty());
    EXPECT_EQ(g_dvs_server.chn_av[0].cur_bitrate, 777);
    EXPECT_EQ(other->picture[0], 0);
}

TEST_F(Source, BadStreamValuesAreRefusedBeforeAnythingChanges) {
    const struct {
        uint32_t bitrate, framerate;
    } cases[] = {{15, 25}, {20001, 25}, {0xFFFFFFFF, 25}, {500, 4}, {500, 31}, {500, 0}};
    FakeAvchip chip;
    for (const auto& c : cases) {
        // Resize asked for too: a refusal must not rebuild the channel either.
        WcpHeader reply = Run(Request(kAvAttr, {c.bitrate, c.framerate, 1, 0, 1}), session_);
        EXPECT_EQ(reply.status, 204u) << c.bitrate << " " << c.framerate;
    }
    EXPECT_EQ(g_dvs_server.chn_av[0].auto_bitrate, 1);
    EXPECT_EQ(g_dvs_server.chn_av[0].cur_bitrate, 777);
    EXPECT_TRUE(chip.commands().empty());
}

TEST_F(Source, CommandsOfASessionWithoutAChannelAreRefused) {
    ClientSession* setup = LoggedIn("127.0.0.4", 3, -1);
    session_->login.mask = 9;  // the easy-setup client holds the smallest mask
    for (uint32_t opcode : {kSource, kAvAttr, kPicture})
        EXPECT_EQ(Run(Request(opcode, {0x43, 25, 0, 0, 0}), setup).status, 204u) << std::hex << opcode;
}

// The session's channel has no consumer here, so it looks free: asking for it must still be refused,
// or the switch would register a consumer and then remove it as the old one.
TEST_F(Source, TheChannelTheClientIsOnIsRefusedEvenWhenItLooksFree) {
    WcpHeader reply = Run(Request(kSource, {0x43}), session_);
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(get_le32(reply.param + 5), 2u);
    EXPECT_EQ(AVEnc_CB_Get(0, AVENC_CB_LIVE), nullptr);
    EXPECT_EQ(session_->enc_chn, 0);
}

TEST_F(Source, AClientWhoseRecordedFileIsBeingSentKeepsItsChannel) {
    session_->transfer_owner = 1;
    g_tranfile_stats = TRAN_REQUESTED;
    WcpHeader reply = Run(Request(kSource, {0x44}), session_);
    g_tranfile_stats = TRAN_IDLE;
    session_->transfer_owner = 0;
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(AVEnc_CB_Get(1, AVENC_CB_LIVE), nullptr);
    EXPECT_EQ(session_->enc_chn, 0);
}

TEST_F(Source, PictureValuesReachTheInputAsTheirLowByteAndStayWholeInTheSession) {
    FakeAvchip chip;
    CaptureOutput([] {
        Kel_Driver_SetBright(1, 44);
        Kel_Driver_SetHue(1, 50);
        Kel_Driver_SetSat(1, 255);
        Kel_Driver_SetContrast(1, 0);
    });
    std::vector<std::string> expected = chip.commands();
    ASSERT_EQ(expected.size(), 4u);
    chip.clear();
    WcpHeader reply = Run(Request(kPicture, {300, 50, 0xFFFFFFFF, 0x100}), session_);
    EXPECT_EQ(reply.status, 203u);
    EXPECT_EQ(chip.commands(), expected);
    EXPECT_EQ(session_->picture[0], 300);                    // brightness
    EXPECT_EQ(session_->picture[1], 50);                     // hue
    EXPECT_EQ(uint32_t(session_->picture[2]), 0xFFFFFFFFu);  // saturation
    EXPECT_EQ(session_->picture[3], 0x100);                  // contrast
}

TEST_F(Source, TheSourceReplyGoesBehindAWaitingReplyOnlyWhileBothFit) {
    const struct {
        uint32_t waiting;  // bytes of the reply that waits; 0: none
        uint32_t expected_len;
    } cases[] = {
        {0, 161},
        {161, 322},
        {16384 - 161, 16384},  // fits exactly
        {16384 - 160, 161},    // one byte too many: replaced
    };
    for (const auto& c : cases) {
        session_->reply_len = c.waiting;
        memset(session_->reply, 0xAB, sizeof session_->reply);
        WcpHeader h = Request(kSource, {0x53});  // refused: no channel change in a unit test
        CaptureOutput([&] {
            session_->reply_pending = c.waiting ? 1 : 0;
            WCP_Handle_Command(kSource, &h, nullptr, session_);
        });
        EXPECT_EQ(session_->reply_len, c.expected_len) << c.waiting;
        WcpHeader reply;
        WcpHeader_Decode(session_->reply + session_->reply_len - kWcpHeaderSize, &reply);
        EXPECT_EQ(reply.status, 204u);
        EXPECT_EQ(reply.opcode, kSource);
        if (c.expected_len > 161) {
            EXPECT_EQ(session_->reply[0], 0xAB);  // the waiting reply is kept
        }
    }
    EXPECT_EQ(session_->enc_chn, 0);
}

}  // namespace
