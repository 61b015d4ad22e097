// The TV commands over a control connection: tuning, the table read back byte for byte, scans with
// their notices (and none once the client's session has ended), and the refusals of the country.
#include "net/kel_wcp_tv.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "devices/board_devices.h"
#include "devices/tuner.h"
#include "kernel/kernel_sim.h"
#include "net/kel_boxfile_transfer.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "session_test_support.h"
#include "system/kel_le_codec.h"

namespace {

// Drives the control-channel commands through WCP_Handle_Command on a simulated board and checks
// the header and payload that come back. Answers reach a test by two routes: most are queued in
// the session's reply buffer, which Run decodes, while an accepted scan start and its later
// notices are written straight to the client's socket, where Received picks them up. The fixture
// gives each test a logged-in owner session on AV channel 0 and a freshly loaded tuner module.
// Scans run in the background on shared state, so a scan has to end before the next one starts or
// the fixture is torn down.
constexpr uint32_t kSetChan = 0x0201003F, kStartScan = 0x0202003F, kStopScan = 0x0203003F,
                   kGetTable = 0x0204003F, kSetCountry = 0x0205003F;

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    put_le32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}
// Pads with zeros or cuts, so the result is exactly `size` bytes; a text that fills the field,
// like the 32 'n' below, has no terminator.
std::string field(const std::string& text, size_t size) {
    return (text + std::string(size, '\0')).substr(0, size);
}

// Each pair is a byte offset into param and the value stored there little-endian; everything not
// named stays zero, so a status seen later comes from the handler.
WcpHeader Request(uint32_t opcode, std::initializer_list<std::pair<int, uint32_t>> words = {}) {
    WcpHeader h{};
    memcpy(h.magic, "WCP1.0", 7);
    h.opcode = opcode;
    // Eight bytes are the seven characters and their terminator; the scan test expects them back
    // unchanged in every notice.
    memcpy(h.reserved, "resvd-8", 8);
    for (auto [at, value] : words) put_le32(h.param + at, value);
    return h;
}

class WcpTv : public SessionTest {
  protected:
    static void SetUpTestSuite() { board_devices_start(); }

    void SetUp() override {
        SessionTest::SetUp();
        // Reloading the module puts the country back to 39 for each test; the board itself is
        // started only once for the suite.
        kernel_rmmod("tuner");
        ASSERT_EQ(kernel_insmod("tuner", {"gCountry=39"}), 0);
        // With the directory in place, a missing commands.log in the country test cannot be blamed
        // on a missing /run.
        std::filesystem::create_directories(root_.path("/run"));
        Kel_TVScan_SetSettleTime(std::chrono::milliseconds(1));
        session_ = WcpSession("127.0.0.2", &client_);
        snprintf(session_->login.user_name, sizeof session_->login.user_name, "admin");
        session_->login.owner_account = true;  // the first account's
        Channel(session_, 0);
    }
    void TearDown() override {
        // The scan must be over before the settle time changes and the base class takes the
        // session down. The settle time outlives the test, so it is put back here.
        CaptureOutput([] { Kel_TVScan_Stop(); });
        EXPECT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
        Kel_TVScan_SetSettleTime(std::chrono::milliseconds(110));
        SessionTest::TearDown();
    }
    // Sets both channel numbers under the session's lock; -1 stands for a session without an AV
    // channel.
    static void Channel(ClientSession* s, int ch) {
        std::scoped_lock l(s->chn_lock);
        s->enc_chn = s->data_chn = ch;
    }
    // Runs a command through the dispatch; the queued reply, or a status of 0 when none is pending.
    WcpHeader Run(WcpHeader h, std::string* payload = nullptr) {
        // Cleared first because a new answer is appended behind a pending one, and the decode
        // below reads only the first header in the buffer.
        session_->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, session_); });
        WcpHeader reply{};
        if (!session_->reply_pending) return reply;
        WcpHeader_Decode(session_->reply, &reply);
        if (payload)
            *payload =
                std::string(reinterpret_cast<char*>(session_->reply) + kWcpHeaderSize, reply.payload_len);
        return reply;
    }
    // The next header the client receives on its control connection.
    WcpHeader Received() {
        // Reads a header and nothing more, so it stays in step with the stream only while notices
        // carry no payload.
        uint8_t head[kWcpHeaderSize];
        EXPECT_EQ(vs_read_loop(client_, reinterpret_cast<char*>(head), sizeof head), int(sizeof head));
        WcpHeader h;
        WcpHeader_Decode(head, &h);
        return h;
    }

    TempBoardRoot root_;
    ClientSession* session_ = nullptr;
    int client_ = -1;
};

TEST_F(WcpTv, TableIsAnsweredByteForByte) {
    // A 4-byte count, a 32-byte name and two records of 4 + 4 + 32 bytes: 36 + 2 * 40 = 116, the
    // payload length expected below.
    std::string file = le32(2) + field("CableTV Table", 32) + le32(2) + le32(884) + field("CHN2", 32) +
                       le32(23) + le32(3476) + field(std::string(32, 'n'), 32);
    root_.write("/dvs/TVChNo_table", file);
    // Any nonzero value will do: it shows that reading the table resets the number.
    gTVCtrl.tc_tuner[1].tt_table_no = 3;
    std::string payload;
    WcpHeader reply = Run(Request(kGetTable), &payload);
    EXPECT_EQ(reply.status, 203u);
    EXPECT_EQ(reply.payload_len, 116u);
    EXPECT_EQ(payload, file);
    EXPECT_EQ(gTVCtrl.tc_tuner[1].tt_table_no.load(), 0);

    // Unreadable tables: 204 with a zero count, and the name only when it was read.
    const std::pair<std::string, std::string> bad[] = {
        {le32(128) + field("CableTV Table", 32), le32(0) + field("", 32)},
        {file.substr(0, 100), le32(0) + field("CableTV Table", 32)},
        {le32(1) + "Cable", le32(0) + field("", 32)},
    };
    for (const auto& [content, answer] : bad) {
        root_.write("/dvs/TVChNo_table", content);
        reply = Run(Request(kGetTable), &payload);
        EXPECT_EQ(reply.status, 204u);
        EXPECT_EQ(payload, answer);
    }
    // An empty table is a success, yet its name is not passed on.
    root_.write("/dvs/TVChNo_table", le32(0) + field("CableTV Table", 32));
    reply = Run(Request(kGetTable), &payload);
    EXPECT_EQ(reply.status, 203u);
    EXPECT_EQ(payload, le32(0) + field("", 32));
}

TEST_F(WcpTv, ScanIsAnsweredAndFollowedByItsNotices) {
    // A narrow sweep over the carrier of channel 7: found, then finished.
    WcpHeader start = Request(kStartScan, {{4, 'F'}, {8, 39}, {16, 2790}, {20, 2830}});
    start.payload_len = 3;  // whatever the request carried, the answer and notices are headers alone
    EXPECT_EQ(Run(start).status, 0u);  // answered at once, not queued
    WcpHeader h = Received();
    EXPECT_EQ(h.status, 203u);
    EXPECT_EQ(h.payload_len, 0u);
    EXPECT_EQ(get_le32(h.param + 24), 1u);
    int found = 0, progress = 0;
    for (;;) {
        h = Received();
        ASSERT_EQ(h.opcode, kStartScan);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h.reserved), 8), std::string("resvd-8", 8));
        EXPECT_EQ(h.status, 203u);
        EXPECT_EQ(h.payload_len, 0u);
        EXPECT_EQ(get_le32(h.param + 16), 2790u);  // the request's fields stay
        uint32_t event = get_le32(h.param + 24);
        if (event == 4) break;
        if (event == 3) progress++;
        if (event != 2) continue;
        found++;
        EXPECT_EQ(get_le32(h.param + 28), 1u);
        // The cast comes before the subtraction so that a carrier found slightly low gives a small
        // negative number: 2801 gives -3, not a huge unsigned value.
        EXPECT_LE(std::abs(int(get_le32(h.param + 32)) - 2804), 4);
    }
    EXPECT_EQ(found, 1);
    EXPECT_GE(progress, 1);

    // Refused: a country outside the table, a session without an AV channel, a bad kind.
    const std::pair<WcpHeader, int> refused[] = {
        {Request(kStartScan, {{4, 'C'}, {8, 45}, {12, 'C'}}), 0},
        {Request(kStartScan, {{4, 'C'}, {8, 0xFFFFFFFF}, {12, 'C'}}), 0},
        {Request(kStartScan, {{4, 'C'}, {8, 39}, {12, 'C'}}), -1},
        {Request(kStartScan, {{4, 'Z'}, {8, 39}, {12, 'C'}}), 0},
    };
    for (const auto& [request, channel] : refused) {
        // A scan still running would cause the same 204 and event 5, hiding whether the request
        // itself was refused.
        ASSERT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
        Channel(session_, channel);
        WcpHeader reply = Run(request);
        EXPECT_EQ(reply.status, 204u);
        EXPECT_EQ(get_le32(reply.param + 24), 5u);
        EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
    }
}

TEST_F(WcpTv, ASecondStartIsRefusedAndTheFirstGoesOn) {
    // The longer settle time and the wide sweep keep the first scan busy while the second start
    // and the stop are sent.
    Kel_TVScan_SetSettleTime(std::chrono::milliseconds(20));
    Run(Request(kStartScan, {{4, 'F'}, {8, 39}, {16, 1600}, {20, 14434}}));
    EXPECT_EQ(get_le32(Received().param + 24), 1u);
    WcpHeader reply = Run(Request(kStartScan, {{4, 'C'}, {8, 39}, {12, 'A'}}));
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(get_le32(reply.param + 24), 5u);
    EXPECT_EQ(Kel_TVScan_IsScanning(), 1);
    EXPECT_EQ(Run(Request(kStopScan)).status, 203u);
    // The stopped sweep still says it finished.
    for (uint32_t event = 0; event != 4;) {
        WcpHeader h = Received();
        ASSERT_EQ(h.opcode, kStartScan);
        event = get_le32(h.param + 24);
    }
}

TEST_F(WcpTv, NoticesEndWithTheClientsSession) {
    Kel_TVScan_SetSettleTime(std::chrono::milliseconds(20));
    Run(Request(kStartScan, {{4, 'F'}, {8, 39}, {16, 1600}, {20, 14434}}));
    EXPECT_EQ(get_le32(Received().param + 24), 1u);
    EXPECT_EQ(get_le32(Received().param + 24), 3u);  // the sweep is under way
    CaptureOutput([&] { Kel_Logout_Process(session_); });
    CaptureOutput([] { EXPECT_EQ(Kel_TVScan_Stop(), 0); });
    ASSERT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
    // What was on its way before the logout may still come; the finished notice never does.
    uint8_t head[kWcpHeaderSize];
    // The scan has ended, so no new notices are produced and 200 ms of silence means the socket is
    // drained.
    while (Readable(client_, 200)) {
        ASSERT_EQ(vs_read_loop(client_, reinterpret_cast<char*>(head), sizeof head), int(sizeof head));
        // The param bytes begin at offset 25 of the encoded header, so this is the event word read
        // elsewhere as param + 24.
        EXPECT_NE(get_le32(head + 25 + 24), 4u);
    }
}

TEST_F(WcpTv, TuningByFrequency) {
    EXPECT_EQ(Run(Request(kSetChan, {{0, 2804}, {28, 7}})).status, 203u);
    EXPECT_EQ(board_tuner_frequency(0), 2804);
    EXPECT_EQ(g_dvs_server.chn_av[0].tv_channel, 7);

    // Outside the band, or without an AV channel: refused, nothing changes.
    for (uint32_t freq : {0u, 639u, 14561u, 61695u, 0xFFFFFFFFu}) {
        // Channel 9 differs from the 7 tuned above, so a refused request that still stored its
        // channel would show in the checks below.
        EXPECT_EQ(Run(Request(kSetChan, {{0, freq}, {28, 9}})).status, 204u) << freq;
    }
    Channel(session_, -1);
    // 884 is accepted further down, so only the missing AV channel can cause this refusal.
    EXPECT_EQ(Run(Request(kSetChan, {{0, 884}, {28, 9}})).status, 204u);
    EXPECT_EQ(board_tuner_frequency(0), 2804);
    EXPECT_EQ(g_dvs_server.chn_av[0].tv_channel, 7);

    // The answer goes behind a reply still waiting, as far as the buffer takes it.
    Channel(session_, 0);
    WcpHeader waiting = Request(kStopScan);
    waiting.status = 203;
    ASSERT_EQ(Kel_Wcp_QueueReply(session_, waiting, nullptr, 0), 0);
    WcpHeader h = Request(kSetChan, {{0, 884}, {28, 2}});
    // Calls the dispatch directly, since Run would clear the waiting reply.
    CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, session_); });
    ASSERT_EQ(session_->reply_len, 2 * kWcpHeaderSize);
    WcpHeader first, second;
    WcpHeader_Decode(session_->reply, &first);
    WcpHeader_Decode(session_->reply + kWcpHeaderSize, &second);
    EXPECT_EQ(first.opcode, kStopScan);
    EXPECT_EQ(second.opcode, kSetChan);
    EXPECT_EQ(second.status, 203u);
    // Sized to leave room for exactly one more header: header + (max payload - header) + header
    // fills a buffer of one header and a full payload. The first answer fits, and the next is
    // dropped with the length unchanged.
    std::string big(kWcpMaxPayload - kWcpHeaderSize, 'x');
    ASSERT_EQ(Kel_Wcp_QueueReply(session_, waiting, reinterpret_cast<const uint8_t*>(big.data()),
                                 uint32_t(big.size())),
              0);
    CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, session_); });
    EXPECT_EQ(session_->reply_len, kWcpHeaderSize + big.size() + kWcpHeaderSize);
    CaptureOutput([&] { WCP_Handle_Command(h.opcode, &h, nullptr, session_); });  // no room left
    EXPECT_EQ(session_->reply_len, kWcpHeaderSize + big.size() + kWcpHeaderSize);
}

TEST_F(WcpTv, CountryOutsideTheTableIsRefusedBeforeAnythingRuns) {
    // 45 is also refused by the scan; the other two turn negative when read as signed, so an upper
    // limit alone would let them through.
    for (uint32_t country : {45u, 0xFFFFFFFFu, uint32_t(INT_MAX) + 1}) {
        EXPECT_EQ(Run(Request(kSetCountry, {{0, country}})).status, 204u);
    }
    Channel(session_, -1);
    EXPECT_EQ(Run(Request(kSetCountry, {{0, 2}})).status, 204u);
    EXPECT_FALSE(std::filesystem::exists(root_.path("/run/commands.log")));
    EXPECT_EQ(board_tuner_country(), 39);
}

}  // namespace
