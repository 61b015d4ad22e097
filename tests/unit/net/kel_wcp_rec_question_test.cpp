// The recorder's question: the record scheduler asks the client that holds the channel it needs, and
// only that client's answer counts; a release frees the channel for the task only when the client
// leaves it, and each client is asked once.
#include "net/kel_wcp_rec_question.h"

#include <cstring>
#include <future>

#include "board/board.h"
#include "media/kel_avenc_cb.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_le_codec.h"

namespace {

constexpr uint32_t kAnswer = 0x0508003F;

class RecQuestion : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        holder_ = LoggedIn("127.0.0.2", 0, &holder_fd_);
        other_ = LoggedIn("127.0.0.3", 1, &other_fd_);
        g_dvs_server.user_count = 2;
        AVEnc_CB_Reg(0, AVENC_CB_LIVE, nullptr, 0);  // the holder's stream
    }
    void TearDown() override {
        AVEnc_CB_Remove(0, AVENC_CB_LIVE);
        g_dvs_server.user_count = 0;
        board_set_time(time(nullptr));
        SessionTest::TearDown();
    }
    ClientSession* LoggedIn(const char* ip, int channel, int* fd) {
        ClientSession* s = WcpSession(ip, fd);
        snprintf(s->login.user_name, sizeof s->login.user_name, "user");
        s->enc_chn = s->data_chn = channel;
        return s;
    }
    // The scheduler's side, on a thread of its own as the record scheduler.
    std::future<int> Ask() {
        return std::async(std::launch::async, [] { return Kel_RecQuestion_AskClients(0); });
    }
    // The question as the client receives it.
    void ExpectQuestion(int fd) {
        ASSERT_TRUE(Readable(fd, 30000));
        uint8_t bytes[kWcpHeaderSize];
        ASSERT_EQ(vs_read_loop(fd, reinterpret_cast<char*>(bytes), sizeof bytes), int(sizeof bytes));
        WcpHeader h;
        WcpHeader_Decode(bytes, &h);
        EXPECT_EQ(memcmp(h.magic, "WCP1.0", 7), 0);
        EXPECT_EQ(h.opcode, 0x0507003Fu);
        EXPECT_EQ(h.status, 0u);
        EXPECT_EQ(h.payload_len, 0u);
    }
    // 5.8 from `s`, run as the network loop runs it; its reply's status.
    static uint32_t Answer(ClientSession* s, uint32_t word) {
        WcpHeader h{};
        memcpy(h.magic, "WCP1.0", 7);
        h.opcode = kAnswer;
        put_le32(h.param, word);
        s->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(kAnswer, &h, nullptr, s); });
        WcpHeader reply;
        WcpHeader_Decode(s->reply, &reply);
        return s->reply_pending ? reply.status : 0;
    }
    // The scheduler's result; its naps end as the board clock moves on.
    static int Result(std::future<int>& asked) {
        for (int i = 0;
             i < 300 && asked.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; i++)
            board_set_time(board_time() + 10);
        return asked.get();
    }

    ClientSession* holder_ = nullptr;
    ClientSession* other_ = nullptr;
    int holder_fd_ = -1, other_fd_ = -1;
};

TEST_F(RecQuestion, AnotherClientsAnswerCountsForNothingAndTheHoldersReleaseWinsTheChannel) {
    EXPECT_EQ(Answer(holder_, 2), 203u);  // no question open: nothing to answer
    std::future<int> asked = Ask();
    ExpectQuestion(holder_fd_);
    EXPECT_EQ(Answer(other_, 1), 203u);   // "keep" from a client that was not asked
    EXPECT_EQ(Answer(holder_, 0), 203u);  // any word but 1 releases
    AVEnc_CB_Remove(0, AVENC_CB_LIVE);    // and the client leaves the channel
    EXPECT_EQ(Result(asked), 0);
    EXPECT_FALSE(Readable(other_fd_, 0));  // only the holder was asked
}

TEST_F(RecQuestion, TheHoldersKeepGivesTheTaskUp) {
    std::future<int> asked = Ask();
    ExpectQuestion(holder_fd_);
    EXPECT_EQ(Answer(holder_, 1), 203u);
    EXPECT_EQ(asked.get(), -1);
    EXPECT_EQ(Answer(holder_, 2), 203u);  // too late: the question is closed
}

TEST_F(RecQuestion, AReleaseThatLeavesTheChannelTakenAsksNoOneTwice) {
    std::future<int> asked = Ask();
    ExpectQuestion(holder_fd_);
    EXPECT_EQ(Answer(holder_, 2), 203u);  // but it stays on the channel
    EXPECT_EQ(Result(asked), -1);
    EXPECT_FALSE(Readable(holder_fd_, 0));
}

// The client left the channel before it could be asked (a logout, a source change): with nobody to
// ask the channel is looked at once more, and the task gets it.
TEST_F(RecQuestion, AChannelLeftBeforeTheQuestionIsWonWithoutAsking) {
    AVEnc_CB_Remove(0, AVENC_CB_LIVE);
    holder_->enc_chn = holder_->data_chn = 1;
    std::future<int> asked = Ask();
    EXPECT_EQ(asked.get(), 0);
    EXPECT_FALSE(Readable(holder_fd_, 0));
    EXPECT_FALSE(Readable(other_fd_, 0));
}

TEST_F(RecQuestion, NobodyIsAskedWithoutALoggedInUser) {
    g_dvs_server.user_count = 0;
    std::future<int> asked = Ask();
    EXPECT_EQ(asked.get(), -1);
    EXPECT_FALSE(Readable(holder_fd_, 0));
}

// A transfer of a recorded file: only its owner is asked, whatever channel it holds; its keep gives
// the task up, its release lets the task go on, and without a transfer nobody is asked.
TEST_F(RecQuestion, TheTransfersOwnerIsAskedAndDecides) {
    auto ask_owner = [] {
        return std::async(std::launch::async, [] { return Kel_RecQuestion_AskTransferOwners(0); });
    };
    std::future<int> asked = ask_owner();
    EXPECT_EQ(asked.get(), 0);
    EXPECT_FALSE(Readable(other_fd_, 0));

    g_tranfile_stats = TRAN_SENDING;
    other_->transfer_owner = 1;
    for (uint32_t word : {1u, 2u}) {
        asked = ask_owner();
        ExpectQuestion(other_fd_);
        EXPECT_EQ(Answer(holder_, 1), 203u);  // not the owner: counts for nothing
        EXPECT_EQ(Answer(other_, word), 203u);
        EXPECT_EQ(asked.get(), word == 1 ? -1 : 0) << word;
        EXPECT_FALSE(Readable(holder_fd_, 0));
    }
    other_->transfer_owner = 0;
    g_tranfile_stats = TRAN_IDLE;
}

}  // namespace
