// libFuzzer target: the control-protocol dispatcher (WCP_Handle_Command) on a logged-in session, fed
// a sequence of requests. Each request in the input is: class, command, mask (a byte each), the
// 128-byte parameter block, a 16-bit little-endian payload length and the payload; an input that ends
// early is padded with zeros. The payload is also what the control connection then holds, so a
// command that reads a form from it (3.6) gets the input's bytes and then the end of the stream,
// never a wait. The session is the owner's (the first user of the list), so the owner's commands
// reach their checks too; a command that reboots the box only logs the reboot, without the wait
// before it. The login and
// logout (class 1) are left out: the target keeps one logged-in session. The learn command (3.3) is
// left out as well, since it waits for a key from the receiver thread, and the firmware upload (8.2),
// which ends the process once a package is staged (the package reader has a target of its own).
// Files go to the current board root. Built with clang by `make fuzz`; the unit tests run the same
// entry point over seeds and their mutations.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "board/board.h"
#include "fuzz_board.h"
#include "media/record_task.h"
#include "net/kel_internet_link.h"
#include "net/kel_session.h"
#include "net/kel_wcp_boxfile.h"
#include "net/kel_wcp_boxrec.h"
#include "net/kel_wcp_ir.h"
#include "net/kel_wcp_process.h"
#include "net/kel_wcp_setting.h"
#include "net/kel_wcp_tv.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"
#include "system/kel_user_mng.h"
#include "wcp_fuzz.h"

namespace {

constexpr size_t kHead = 3 + kWcpParamSize + 2;  // class, command, mask, parameters, length

std::vector<uint8_t> message(uint8_t cls, uint8_t command, const std::vector<uint32_t>& words,
                             const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> m(kHead, 0);
    m[0] = cls;
    m[1] = command;
    int at = 3;
    for (uint32_t w : words) {
        put_le32(m.data() + at, w);
        at += 4;
    }
    put_le16(m.data() + kHead - 2, uint16_t(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

std::vector<uint8_t> box_request(const char* time, const char* zone, const char* server,
                                 const RecordTask* task) {
    std::vector<uint8_t> b(BOXREQ_SIZE, 0);
    memcpy(b.data() + BOXREQ_TIME, time, strlen(time));
    put_le32(b.data() + BOXREQ_ZONE_ID, 28);
    memcpy(b.data() + BOXREQ_ZONE, zone, strlen(zone));
    memcpy(b.data() + BOXREQ_NTP, server, strlen(server));
    put_le32(b.data() + BOXREQ_TASK_ID, 1);
    if (task) record_task_pack(task, b.data() + BOXREQ_TASK);
    return b;
}

// One request of the input at `p`; advances it.
struct Request {
    WcpHeader header{};
    const uint8_t* payload = nullptr;
};

Request next_request(const uint8_t*& p, const uint8_t* end) {
    uint8_t head[kHead] = {};
    size_t n = std::min<size_t>(kHead, size_t(end - p));
    memcpy(head, p, n);
    p += n;
    Request r;
    memcpy(r.header.magic, "WCP1.0", 7);
    r.header.opcode = WcpOpcode(head[0], head[1]);
    r.header.mask = head[2];
    memcpy(r.header.param, head + 3, kWcpParamSize);
    r.header.payload_len = std::min<uint32_t>(get_le16(head + kHead - 2), uint32_t(end - p));
    r.payload = r.header.payload_len ? p : nullptr;
    p += r.header.payload_len;
    return r;
}

bool left_out(uint32_t opcode) {
    return opcode >> 24 == 1 || opcode == WcpOpcode(3, 3) || opcode == WcpOpcode(8, 2);
}

// The reply buffer holds whole replies, each a header with the magic and its payload.
void check_replies(const ClientSession& s) {
    if (!s.reply_pending) return;
    if (s.reply_len > uint32_t(kWcpBufSize)) abort();
    for (uint32_t at = 0; at < s.reply_len;) {
        WcpHeader h;
        if (s.reply_len - at < kWcpHeaderSize) abort();
        WcpHeader_Decode(s.reply + at, &h);
        if (memcmp(h.magic, "WCP1.0", 7) != 0 || h.payload_len > s.reply_len - at - kWcpHeaderSize) abort();
        at += kWcpHeaderSize + h.payload_len;
    }
}

}  // namespace

void WcpFuzzBoard() {
    Kel_Dvs_Server_Create();  // an empty session list: the target's session is the only user
    std::filesystem::create_directories(board_path("/dvs"));
    // The settings files as the box ships them, so that every setting a command changes is there.
    for (auto [file, index] :
         {std::pair{"net_way.ini", NET_WAY_INI}, std::pair{"config_chn.ini", CONFIG_CHN_INI},
          std::pair{"user_list.ini", USER_LIST_INI}}) {
        std::string path = std::string("/dvs/") + file;
        std::filesystem::copy_file(std::string(DVS_SOURCE_DIR) + "/rootfs" + path, board_path(path),
                                   std::filesystem::copy_options::overwrite_existing);
        iniparser_freedict(index);
        iniparser_load(path.c_str());
    }
    if (FILE* f = fopen(board_path("/dvs/ir_stream").c_str(), "w")) fclose(f);
    task_queue_init();
    for (RingBuffer& ring : g_avdata_rb)
        if (!ring.storage) Kel_RingBuf_Init(&ring, 1 << 16);
}

std::vector<std::vector<uint8_t>> WcpFuzzSeeds() {
    RecordTask task{};
    strcpy(task.start_time, "2030:01:01:20:00");
    strcpy(task.end_time, "2030:01:01:21:00");
    strcpy(task.filename, "news");
    task.disk_id = 1;
    const std::vector<uint8_t> form = {0x0A, 1, 2, 't', 'v', 0};
    std::vector<uint8_t> account(kUserAccountSize, 0), network(kNetSettingSize, 0);
    memcpy(account.data() + kUserRecordNameAt, "admin", 5);
    memcpy(account.data() + kUserRecordPasswordAt, "n3w-pw", 6);
    network[0] = 1;  // a static address
    for (auto [at, text] : {std::pair{68, "10.77.0.2"}, std::pair{84, "255.255.255.0"},
                            std::pair{100, "10.77.0.1"}, std::pair{116, "10.77.0.1"}})
        memcpy(network.data() + at, text, strlen(text));
    std::vector<uint32_t> help(30, 0);  // help wanted, with a router: serial, router account, phone
    help[0] = 1;
    for (auto [at, text] :
         {std::pair{8, "K7pX3a"}, std::pair{24, "admin"}, std::pair{56, "pw"}, std::pair{88, "5550100"}})
        memcpy(reinterpret_cast<char*>(help.data()) + at, text, strlen(text));
    std::vector<std::vector<uint8_t>> seeds = {
        message(2, 6, {}),
        message(3, 1, {0, 0x7674}),
        message(3, 2, {}),
        message(3, 4, {22, 0x7674}),
        message(3, 5, {}),
        message(3, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint32_t(form.size())}, form),
        message(5, 1, {}, box_request("2030:01:01:12:00", "", "", nullptr)),
        message(5, 2, {}, box_request("", "GMT+09:00", "pool.ntp.org", nullptr)),
        message(5, 3, {}),
        message(5, 4, {}, box_request("", "", "", &task)),
        message(5, 5, {}, box_request("", "", "", nullptr)),
        message(5, 6, {}, box_request("", "", "", &task)),
        message(5, 8, {1}),
        message(8, 3, {0x44, 0}),
        message(8, 4, {500, 25, 1, 0, 1, 0}),
        message(8, 5, {50, 50, 50, 50}),
        message(8, 13, {9, 20}),
        message(8, 14, {}),
        // The other commands, each as a client would send it.
        message(2, 1, {884, 5}),
        message(2, 2, {0, 0, 99}),
        message(2, 3, {}),
        message(2, 4, {}),
        message(2, 5, {39}),
        message(4, 2, {}),
        message(4, 3, {}, account),
        message(6, 1, {}),
        message(6, 2, {}),
        message(6, 3, {}),
        message(6, 4, {}),
        message(6, 5, {}),
        message(7, 1, {}),
        message(7, 2, {}),
        message(7, 3, {}),
        message(7, 4, {}),
        message(7, 5, {}),
        message(8, 1, {0, 7554, 7001, 7002, 2}),
        message(8, 7, {}),
        message(8, 10, {}, network),
        message(8, 11, {}),
        message(8, 12, {1, 1}),
        message(8, 17, help),
        message(8, 18, {}),
        message(10, 3, {}),
    };
    // And all of them in one input, as a client's session runs them.
    std::vector<uint8_t> all;
    for (const auto& s : seeds) all.insert(all.end(), s.begin(), s.end());
    seeds.push_back(all);
    return seeds;
}

int WcpFuzzOne(const uint8_t* data, size_t size) {
    auto session = std::make_unique<ClientSession>();
    // The owner: logged in with the first account, whatever name an earlier input's change gave it.
    const std::string owner = iniparser_getstring(USER_LIST_INI, "user_0:user_name", "admin");
    snprintf(session->login.user_name, sizeof session->login.user_name, "%s", owner.c_str());
    session->login.owner_account = true;
    session->data_chn = session->enc_chn = 0;
    time_t clock = board_time();
    bool fuzzing = board_set_fuzzing(true);
    for (const uint8_t *p = data, *end = data + size; p < end;) {
        Request r = next_request(p, end);
        if (left_out(r.header.opcode)) continue;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) break;
        // What the connection holds after the request: its payload, then the end of the stream.
        if (r.header.payload_len) (void)!write(pair[1], r.payload, r.header.payload_len);
        shutdown(pair[1], SHUT_WR);
        session->wcp_sock = pair[0];
        session->reply_pending = 0;
        session->reply_len = 0;
        WCP_Handle_Command(r.header.opcode, &r.header, const_cast<uint8_t*>(r.payload), session.get());
        check_replies(*session);
        close(pair[0]);
        close(pair[1]);
    }
    // The session ends as a client's does: nothing a command started keeps it.
    Kel_BoxDL_SessionEnd(session.get());
    Kel_Wcp_IRSessionEnd(session.get());
    Kel_Wcp_TVSessionEnd(session.get());
    board_set_fuzzing(fuzzing);
    board_set_time(clock);  // the clock commands move the board's clock, not the next input's
    return 0;
}

#ifdef DVS_FUZZ_MAIN
// The files go to a board root of the target's own.
static char g_scratch_root[] = "/tmp/dvs-wcp-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FuzzScratchRoot(g_scratch_root)) return 0;
    WcpFuzzBoard();
    FuzzWriteSeeds("wcp-seed", WcpFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return WcpFuzzOne(data, size);
}
#endif
