// The infrared commands: learning into a table over the receive thread, learn mode ending with its
// session, sending keys, and the table form read and uploaded over a control connection.
#include "net/kel_wcp_ir.h"

#include <cstring>
#include <thread>

#include "devices/kel_ir_recv.h"
#include "devices/kel_ir_table.h"
#include "fake_irdev.h"
#include "ir_records.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "session_test_support.h"

namespace {

constexpr uint32_t kLearnStart = 0x0301003F, kLearnStop = 0x0302003F, kLearnKey = 0x0303003F,
                   kSendKey = 0x0304003F, kGetTables = 0x0305003F, kPutTables = 0x0306003F;

WcpHeader Request(uint32_t opcode, uint32_t key = 0, const std::string& name = "", uint8_t mask = 1) {
    WcpHeader h{};
    memcpy(h.magic, "WCP1.0", 7);
    h.opcode = opcode;
    h.mask = mask;
    put_le32(h.param, key);
    memcpy(h.param + 4, name.data(), std::min<size_t>(name.size(), 68));
    return h;
}

std::string Record(uint32_t key, uint32_t first_run = 340) {
    std::string r(512, '\0');
    put_le32(reinterpret_cast<uint8_t*>(r.data()), key);
    put_le32(reinterpret_cast<uint8_t*>(r.data()) + 4, first_run);
    return r;
}

class WcpIr : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        root_.write(kIrTableFile, "");
        session_ = WcpSession("127.0.0.2", &client_);
        LogIn(session_);
    }
    static void LogIn(ClientSession* s) {
        snprintf(s->login.user_name, sizeof s->login.user_name, "admin");
        s->login.owner_account = true;  // the first account's
        s->login.mask = 1;
    }
    // Runs a command through the dispatch; the queued reply's status, or 0 when none is pending.
    uint32_t Run(WcpHeader h, ClientSession* s = nullptr) {
        s = s ? s : session_;
        s->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, s); });
        if (!s->reply_pending) return 0;
        WcpHeader reply;
        WcpHeader_Decode(s->reply, &reply);
        return reply.status;
    }
    // The next message on the client's side of the control connection: its header and payload.
    std::pair<WcpHeader, std::string> Received() {
        uint8_t head[kWcpHeaderSize];
        EXPECT_EQ(vs_read_loop(client_, reinterpret_cast<char*>(head), sizeof head), int(sizeof head));
        WcpHeader h;
        WcpHeader_Decode(head, &h);
        std::string payload(h.payload_len, '\0');
        if (h.payload_len) {
            EXPECT_EQ(vs_read_loop(client_, payload.data(), h.payload_len), int(h.payload_len));
        }
        return {h, payload};
    }

    // A pass of the receive thread with a key pressed once a learn request is armed (its output is
    // not captured: the command's is).
    std::thread PressWhenArmed(const IrRecord& press) {
        return std::thread([this, press] {
            for (int i = 0; i < 20000 && IRLearnCmdInfo.armed.load() == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            node_.push(press);
            uint8_t stream[IR_STREAM_SIZE];
            IR_Code_RecvOne(stream);
        });
    }

    TempBoardRoot root_;
    FakeIrdev node_;
    ClientSession* session_ = nullptr;
    int client_ = -1;
};

TEST_F(WcpIr, LearnModeLastsUntilStopOrTheEndOfItsSession) {
    EXPECT_EQ(Run(Request(kLearnStart, 0, "stb-1")), 203u);
    EXPECT_EQ(node_.commands(), "2");
    EXPECT_EQ(Run(Request(kLearnStop)), 203u);
    EXPECT_EQ(node_.commands(), "2 3");

    // Another client's logout leaves learning on; the learning client's own ends it.
    ClientSession* other = WcpSession("127.0.0.3");
    LogIn(other);
    Run(Request(kLearnStart, 0, "stb-1"));
    CaptureOutput([&] { Kel_Logout_Process(other); });
    EXPECT_EQ(node_.commands(), "2 3 2");
    CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_EQ(node_.commands(), "2 3 2 3");
    CaptureOutput([&] { Kel_Logout_Process(session_); });
    EXPECT_EQ(node_.commands(), "2 3 2 3");
}

TEST_F(WcpIr, ATableNameEndsAtItsLastByte) {
    EXPECT_EQ(Run(Request(kLearnStart, 0, std::string(68, 'n'))), 203u);
    std::string file = root_.read(kIrTableFile);
    EXPECT_EQ(file.substr(512, 68), std::string(67, 'n') + '\0');

    // Without a table file learning cannot start, but learn mode is on all the same.
    std::filesystem::remove(root_.path(kIrTableFile));
    EXPECT_EQ(Run(Request(kLearnStart, 0, "stb-1")), 204u);
    EXPECT_EQ(node_.commands(), "2 2");
}

TEST_F(WcpIr, ALearnedKeyIsAnswered203AndStored) {
    Run(Request(kLearnStart, 0, "stb-1"));
    const IrRecord press = IrLearned(IrPlausibleRuns(30));
    std::thread receiver = PressWhenArmed(press);
    EXPECT_EQ(Run(Request(kLearnKey, 22, "stb-1")), 203u);
    receiver.join();
    EXPECT_EQ(IRLearnCmdInfo.armed.load(), 0u);
    EXPECT_EQ(root_.read(kIrTableFile).substr(512 + 512 * 22 + 4, 508),
              std::string(press.begin() + 5, press.begin() + 513));

    // A key that cannot be stored is answered at once.
    std::thread failing = PressWhenArmed(press);
    EXPECT_EQ(Run(Request(kLearnKey, 43, "stb-1")), 204u);
    failing.join();
}

TEST_F(WcpIr, ASentKeyCountsTheChannelUp) {
    std::string file(512, '\0');
    put_le32(reinterpret_cast<uint8_t*>(file.data()), 1);
    std::string name(512, '\0');
    name.replace(0, 5, "stb-1");
    file += name;
    for (int k = 1; k <= 42; k++) file += k == 22 ? Record(22) : std::string(512, '\0');
    root_.write(kIrTableFile, file);
    session_->enc_chn = 1;
    g_dvs_server.chn_av[1].tv_channel = 104;

    EXPECT_EQ(Run(Request(kSendKey, 22, "stb-1")), 203u);
    EXPECT_EQ(g_dvs_server.chn_av[1].tv_channel, 105);
    std::vector<FakeIrdev::Record> sent = node_.writes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].begin(), sent[0].end()), Record(22));

    EXPECT_EQ(Run(Request(kSendKey, 22, "radio")), 204u);
    node_.refuse_writes(true);
    EXPECT_EQ(Run(Request(kSendKey, 22, "stb-1")), 204u);
    EXPECT_EQ(g_dvs_server.chn_av[1].tv_channel, 105);

    // A client of type 4 gets no answer.
    node_.refuse_writes(false);
    session_->login.client_type = CLIENT_PC2;
    EXPECT_EQ(Run(Request(kSendKey, 22, "stb-1")), 0u);
    EXPECT_EQ(g_dvs_server.chn_av[1].tv_channel, 106);
}

TEST_F(WcpIr, TablesGoOutAsAFormAndComeBackInOne) {
    CaptureOutput([] {
        table_operate("stb-1");
        table_operate("tv");
    });
    const std::string before = root_.read(kIrTableFile);
    EXPECT_EQ(Run(Request(kGetTables)), 0u);  // sent at once, not queued
    auto [header, form] = Received();
    EXPECT_EQ(header.status, 203u);
    EXPECT_EQ(get_le32(header.param + 68), form.size());
    EXPECT_EQ(form, std::string("\x0A\x02\x05stb-1\x00\x02tv\x00", 13));

    // Put back, the tables leave the file as it was.
    ASSERT_EQ(write(client_, form.data(), form.size()), ssize_t(form.size()));
    WcpHeader put = Request(kPutTables);
    put_le32(put.param + 68, uint32_t(form.size()));
    EXPECT_EQ(Run(put), 0u);
    EXPECT_EQ(Received().first.status, 203u);
    EXPECT_TRUE(root_.read(kIrTableFile) == before);
}

TEST_F(WcpIr, AnUploadOutsideItsLimitsReadsNothingAndChangesNothing) {
    CaptureOutput([] { table_operate("stb-1"); });
    const std::string before = root_.read(kIrTableFile);
    // Not the smallest mask in use.
    ClientSession* other = WcpSession("127.0.0.3");
    LogIn(other);
    other->login.mask = 0;
    WcpHeader put = Request(kPutTables);
    put_le32(put.param + 68, 2);
    EXPECT_EQ(Run(put), 219u);
    other->login.mask = 1;
    for (uint32_t length : {0u, kIrFormMax + 1}) {
        put_le32(put.param + 68, length);
        EXPECT_EQ(Run(put), 204u) << length;
    }
    // A form cut short by the client's leaving.
    const std::string form = std::string("\x0A\x01\x02tv\x01", 6) + Record(5);
    ASSERT_EQ(write(client_, form.data(), 100), 100);
    shutdown(client_, SHUT_WR);
    put_le32(put.param + 68, uint32_t(form.size()));
    EXPECT_EQ(Run(put), 0u);
    EXPECT_EQ(Received().first.status, 203u);
    EXPECT_TRUE(root_.read(kIrTableFile) == before);
}

}  // namespace
