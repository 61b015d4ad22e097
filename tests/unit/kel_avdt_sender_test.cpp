// The "AVDT" thread: records leave in exact 1024-byte pieces, the rest waits for the next record,
// and a logout ends the thread before the ring is released.
#include "kel_avdt_sender.h"

#include <vector>

#include "kel_ring_buf.h"
#include "kel_wcp_process.h"
#include "session_test_support.h"

namespace {
class AvdtSend : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[1], 65536), 0);
        g_dvs_server.chn_av[1].auto_bitrate = 0;
        session_ = WcpSession("127.0.0.2");
        auto [device, client] = Connect("127.0.0.2");
        client_ = client;
        session_->av_sock = device;
        session_->data_chn = session_->enc_chn = 1;
        g_avdata_rb[1].working = 1;
        session_->av_state = AV_LOGGED_IN;
        ASSERT_EQ(Kel_Dvs_AVDT_Create(session_), 0);
    }

    void Write(uint32_t length, uint8_t fill) {
        std::vector<uint8_t> record(length, fill);
        ASSERT_EQ(Kel_RingBuf_Write(&g_avdata_rb[1], record.data(), length), 0);
    }

    // Everything that arrives until the connection stays quiet for a moment.
    std::vector<uint8_t> Received() {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        while (Readable(client_, 300)) {
            ssize_t n = recv(client_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    ClientSession* session_ = nullptr;
    int client_ = -1;
};

TEST_F(AvdtSend, WholePiecesGoOutAndTheRestWaitsForTheNextRecord) {
    Write(1000, 0xA1);
    EXPECT_TRUE(Received().empty());  // 1000 bytes are not a whole piece
    Write(1000, 0xB2);
    std::vector<uint8_t> got = Received();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[999], 0xA1);
    EXPECT_EQ(got[1000], 0xB2);
    Write(48, 0xC3);  // exactly 1024 pending: they still wait
    EXPECT_TRUE(Received().empty());
    Write(2, 0xD4);
    got = Received();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[975], 0xB2);
    EXPECT_EQ(got[976], 0xC3);
    EXPECT_EQ(got[1023], 0xC3);

    std::string out = CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_NE(out.find("Avdt send thread return\n"), std::string::npos);
    EXPECT_EQ(g_avdata_rb[1].working.load(), 0);
    EXPECT_EQ(session_->data_chn, -1);
    uint32_t used = 1;
    Kel_RingBuf_MaxRSize(&g_avdata_rb[1], &used);
    EXPECT_EQ(used, 0u);
}

TEST_F(AvdtSend, ALogoutRightAfterTheStartWaitsForTheThread) {
    // The thread holds the session lock once the start returns, so the logout cannot pass it early.
    EXPECT_FALSE(session_->lock.try_lock());
    std::string out = CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_NE(out.find("Avdt send thread return\n"), std::string::npos);
    EXPECT_TRUE(session_->lock.try_lock());
    session_->lock.unlock();
}
}  // namespace
