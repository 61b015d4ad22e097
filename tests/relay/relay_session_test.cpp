// relaymate's wire formats and session pieces: the control record, the lookup answers, the relayed
// request, whole-record reads and the outcome table.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fake_cms_server.h"
#include "kel_Dvs_Controul.h"
#include "kel_HttpControul.h"
#include "kel_ProxyDevices.h"
#include "relay_fuzz.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "test_support.h"

// Sets the record's fields, encodes them and compares the bytes with an image laid out by hand, so
// a shifted or swapped field shows even if encoder and decoder agree with each other. The decode
// at the end then checks the way back.
TEST(RelayRecord, FieldsAtTheirOffsets) {
    SKv_ProxyInfo info{};
    info.m_MsgType = PROXY_DVS_INFO;
    Kel_CopyText(info.m_DvsName, "TEST12");
    Kel_CopyText(info.m_DvsIP, "10.77.0.2");
    Kel_CopyText(info.m_Gateway, "10.77.0.1");
    info.m_RtspPort = 554;
    info.m_DvsCMDPortF = 5002;
    info.m_DvsAVPortF = 5001;
    info.m_DvsCMDPortS = 0x01020304;
    info.m_DvsAVPortS = 7;
    Kel_CopyText(info.m_DvsType, "dvs");
    Kel_CopyText(info.m_AdminName, "admin");
    Kel_CopyText(info.m_RouterPsd, "pw");
    Kel_CopyText(info.m_UsrPhone, "555");
    info.m_NetType = 2;
    info.m_Protect = 1;
    uint8_t wire[kProxyInfoSize];
    ProxyInfo_Encode(info, wire);
    // The image starts as zeros, so the comparison also requires the encoder to clear the unused
    // tail of each text field. The wire buffer itself is not initialized.
    uint8_t expected[kProxyInfoSize] = {};
    const uint8_t head[] = {0x8D, 0x38, 0, 0};
    memcpy(expected, head, 4);
    memcpy(expected + 4, "TEST12", 6);
    memcpy(expected + 28, "10.77.0.2", 9);
    memcpy(expected + 52, "10.77.0.1", 9);
    // Five 32-bit numbers, low byte first: 554 is 0x022A and goes out as 2A 02 00 00, and
    // 0x01020304 goes out as 04 03 02 01. They take the 20 bytes from 76 to 95, right up to the
    // type text at 96.
    const uint8_t ports[] = {0x2A, 0x02, 0, 0, 0x8A, 0x13, 0, 0, 0x89, 0x13, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0};
    memcpy(expected + 76, ports, sizeof ports);
    memcpy(expected + 96, "dvs", 3);
    memcpy(expected + 120, "admin", 5);
    memcpy(expected + 184, "pw", 2);
    memcpy(expected + 248, "555", 3);
    expected[280] = 2;
    expected[284] = 1;
    EXPECT_EQ(0, memcmp(wire, expected, kProxyInfoSize));
    SKv_ProxyInfo back = ProxyInfo_Decode(wire);
    // This compares whole structs, including the bytes behind each text's zero. It holds because
    // info was zeroed before its texts were copied in, and it needs the decoder to leave those
    // bytes zero too.
    EXPECT_EQ(0, memcmp(&back, &info, sizeof info));
}

// Every byte is 'A', so no text field brings a zero of its own. The decoder has to stop at each
// field's end and keep the last byte for the terminator: fields of 24, 64 and 32 bytes give 23, 63
// and 31 characters.
TEST(RelayRecord, TextsWithoutTheirZeroAreReadBounded) {
    uint8_t wire[kProxyInfoSize];
    memset(wire, 'A', sizeof wire);
    SKv_ProxyInfo info = ProxyInfo_Decode(wire);
    EXPECT_EQ(strlen(info.m_DvsName), 23u);
    EXPECT_EQ(strlen(info.m_AdminName), 63u);
    EXPECT_EQ(strlen(info.m_UsrPhone), 31u);
}

TEST(RelayRecord, ReadsWholeRecordsFromAStream) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    uint8_t keep_alive[kProxyInfoSize] = {0x8B, 0x38};
    uint8_t next[kProxyInfoSize] = {0x8A, 0x38};
    // A keep-alive in two pieces, then the next record right behind it in the same write.
    ASSERT_EQ(write(pair[1], keep_alive, 100), 100);
    std::string rest(reinterpret_cast<char*>(keep_alive) + 100, kProxyInfoSize - 100);
    rest.append(reinterpret_cast<char*>(next), kProxyInfoSize);
    rest.append(reinterpret_cast<char*>(next), 10);  // a record the server never finishes
    ASSERT_EQ(write(pair[1], rest.data(), rest.size()), ssize_t(rest.size()));
    // Closing the writing end before the first read turns the unfinished third record into an end
    // of stream; with it open, the last read would wait for bytes that never come.
    close(pair[1]);
    uint8_t got[kProxyInfoSize];
    ASSERT_EQ(Relay_ReadRecord(pair[0], got), 1);
    EXPECT_EQ(ProxyInfo_Decode(got).m_MsgType, PROXY_KEEP_ALIVE);
    ASSERT_EQ(Relay_ReadRecord(pair[0], got), 1);
    EXPECT_EQ(ProxyInfo_Decode(got).m_MsgType, PROXY_OPEN_CHANNEL);
    // Ten bytes followed by the end of the stream count as no record, so the result is 0 and not 1
    // with a partly filled buffer.
    EXPECT_EQ(Relay_ReadRecord(pair[0], got), 0);
    close(pair[0]);
}

namespace {
// Builds a lookup answer of full size: head at 0, type at 4, serial from 8, address text at
// text_at, zeros elsewhere. A text of text_size characters or more fills its field and leaves no
// zero behind it, which is how the cases reach an unterminated address.
std::basic_string<uint8_t> answer(uint32_t head, uint32_t type, const char* sn, size_t text_at,
                                  const char* text, size_t text_size) {
    std::basic_string<uint8_t> a(kLookupSize, 0);
    put_le32(a.data(), head);
    put_le32(a.data() + 4, type);
    // At most 12 bytes of serial are copied, so it ends before offset 20, where the P2P address
    // begins.
    memcpy(a.data() + 8, sn, strnlen(sn, 12));
    memcpy(a.data() + text_at, text, std::min(strlen(text), text_size));
    return a;
}
}  // namespace

TEST(RelayLookup, RequestsFromTheMessageTables) {
    uint8_t p2p[kLookupSize], cms[kLookupSize];
    P2P_BuildRequest("1234567890", p2p);
    Cms_BuildRequest("1234567890", cms);
    uint8_t expected[kLookupSize] = {0x10, 0xF0, 0,   0,   0xF4, 0x21, 0,   0,   '1',
                                     '2',  '3',  '4', '5', '6',  '7',  '8', '9', '0'};
    EXPECT_EQ(0, memcmp(p2p, expected, kLookupSize));
    // Only the first eight bytes, head and type, differ between the two requests. The serial at
    // offset 8 and the zeros after it stay in place from the P2P comparison.
    const uint8_t cms_head[] = {0x08, 0x88, 0xDD, 0x00, 0x01, 0x80, 0xDF, 0x00};
    memcpy(expected, cms_head, sizeof cms_head);
    EXPECT_EQ(0, memcmp(cms, expected, kLookupSize));
}

// The two parsers report differently: P2P gives 0 for another serial and -1 for not found, while
// CMS gives 8 for an unknown serial and -2 for a wrong head. The CMS parser is not given a serial,
// so an answer with an empty one still counts as found. Thirty nines fill the 24-byte P2P field
// and come back as 23 characters; the 20-byte CMS field comes back whole.
TEST(RelayLookup, AnswersOfBothServers) {
    const std::string long_text(30, '9');
    const struct {
        const char* what;
        bool p2p;
        std::basic_string<uint8_t> bytes;
        int result;
        const char* address;
    } cases[] = {
        {"p2p found", true, answer(0xF010, 0x21F5, "SERIAL", 20, "10.77.0.13", 24), 1, "10.77.0.13"},
        {"p2p another serial", true, answer(0xF010, 0x21F5, "OTHER", 20, "10.77.0.66", 24), 0, ""},
        {"p2p not found", true, answer(0xF010, 0x21F6, "SERIAL", 20, "", 0), -1, ""},
        {"p2p address fills its field", true, answer(0xF010, 0x21F5, "SERIAL", 20, long_text.c_str(), 24), 1,
         "99999999999999999999999"},
        {"p2p short datagram", true, answer(0xF010, 0x21F5, "SERIAL", 20, "x", 24).substr(0, 100), 0, ""},
        {"cms found", false, answer(0x00DD8808, 0xDF8003, "SERIAL", 44, "10.77.0.11", 20), 1, "10.77.0.11"},
        {"cms address fills its field", false, answer(0x00DD8808, 0xDF8003, "", 44, long_text.c_str(), 20), 1,
         "99999999999999999999"},
        {"cms unknown serial", false, answer(0x00DD8808, 0xDF8005, "SERIAL", 44, "", 0), 8, ""},
        {"cms wrong head", false, answer(0xF010, 0xDF8003, "SERIAL", 44, "10.77.0.11", 20), -2, ""},
        {"cms other type", false, answer(0x00DD8808, 0xDF8004, "SERIAL", 44, "10.77.0.11", 20), 0, ""},
    };
    for (const auto& c : cases) {
        // Starting empty lets the comparison below show that a result other than 1 leaves no
        // address behind.
        char address[kServerAddrSize] = "";
        int got = c.p2p ? P2P_ParseAnswer(c.bytes.data(), c.bytes.size(), "SERIAL", address)
                        : Cms_ParseAnswer(c.bytes.data(), c.bytes.size(), address);
        EXPECT_EQ(got, c.result) << c.what;
        EXPECT_STREQ(address, c.address) << c.what;
    }
}

TEST(RelayLookup, StateFromTheFileWithTheSerialCutToTen) {
    TempBoardRoot root;
    root.write("/dvs/net_way.ini", "\n[proxy_cms]\nproxy_sn = 123456789012\ndefcmsip = 10.77.0.12\n\n");
    CaptureOutput([] { EXPECT_EQ(InitDevices(), 1); });
    EXPECT_STREQ(g_ProxySN, "1234567890");
    // Without a P2P line the P2P exchange goes to the CMS server's address.
    EXPECT_STREQ(g_ProxyServerip, "10.77.0.12");
    EXPECT_STREQ(g_CmsDefip, "10.77.0.12");
    EXPECT_EQ(g_RequestOnCms, 0);
    // The loaded settings belong to the process and would outlive the temporary root, so they are
    // dropped here before another test runs.
    iniparser_freedict(NET_WAY_INI);
}

// The name matches in either case and the space after the colon is optional. The port is also
// returned as a number, 80 when none is given; an empty port or 99999 makes the whole header count
// as not found.
TEST(RelayRequest, HostHeaderAtTheStartOfALine) {
    const struct {
        const char* request;
        bool found;
        const char* host;
        int port;
    } cases[] = {
        {"GET http://10.77.0.1:8080/a HTTP/1.1\r\nHost: 10.77.0.1:8080\r\n\r\n", true, "10.77.0.1:8080",
         8080},
        {"GET http://10.77.0.1/a HTTP/1.1\r\nhOsT:10.77.0.1\r\n\r\n", true, "10.77.0.1", 80},
        // "Host" in the request line is not the header.
        {"GET http://10.77.0.1/HostList.htm HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n", true, "10.77.0.1", 80},
        {"GET http://10.77.0.1/HostList.htm HTTP/1.1\r\n\r\n", false, "", 0},
        {"GET / HTTP/1.1\r\nHost: 10.77.0.1:99999\r\n\r\n", false, "", 0},
        {"GET / HTTP/1.1\r\nHost: 10.77.0.1:\r\n\r\n", false, "", 0},
        {"GET / HTTP/1.1\r\nHost:", false, "", 0},
        {"GET / HTTP/1.1\r\nHost: abcdefghijklmnopqrstuvwxyz0123456789\r\n\r\n", true,
         "abcdefghijklmnopqrstuvwxyz012", 80},
    };
    for (const auto& c : cases) {
        // The size matters to the last case: a host of 36 characters is cut to 29 plus the
        // terminating zero.
        char host[30] = "";
        int port = 0;
        EXPECT_EQ(Http_HostWord(c.request, strlen(c.request), host, &port), c.found) << c.request;
        // Host and port are compared only after a success, so this test promises nothing about
        // their values after a failure.
        if (!c.found) continue;
        EXPECT_STREQ(host, c.host) << c.request;
        EXPECT_EQ(port, c.port) << c.request;
    }
}

TEST(RelayRequest, RequestLineRewrittenForTheRouter) {
    const struct {
        const char* request;
        bool ok;
        const char* out;
    } cases[] = {
        {"GET http://10.77.0.1:8080/index.html HTTP/1.1\r\nHost: 10.77.0.1:8080\r\n\r\n", true,
         "GET /index.html HTTP/1.1\r\nHost: 10.77.0.1:8080\r\n\r\n"},
        {"POST http://10.77.0.1/cgi-bin/form.py HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", true,
         "POST /cgi-bin/form.py HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1"},
        // "POST" anywhere in the headers makes it a POST.
        {"GET http://10.77.0.1/x HTTP/1.1\r\nX-Note: POST\r\n\r\n", true,
         "POST /x HTTP/1.1\r\nX-Note: POST\r\n\r\n"},
        {"GET x", true, "GET x"},     // fewer than three '/': from the last character
        {"POST///", true, "POST /"},  // never out of bounds, whatever the slashes
        {"PUT http://10.77.0.1/x HTTP/1.1\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Http_RewriteRequest(c.request, strlen(c.request), &out), c.ok) << c.request;
        // Compared for refused requests as well: a method other than GET or POST must leave the
        // output empty.
        EXPECT_EQ(out, c.out) << c.request;
    }
}

TEST(RelayEnd, OutcomesWithoutARebootGiveTheStatusForTheStarter) {
    const struct {
        int outcome;
        int status;
        const char* line;
    } cases[] = {
        {OUTCOME_FAILED, -1, "------------ Excetion out -----------------------\n"},
        {OUTCOME_INTERRUPTED, 1, "------------ Communication Interupt Contiune ----------\n"},
        {OUTCOME_BUSY, 1, "------------ Waited 5 minute,re-Connect Server ----------\n"},
        {OUTCOME_COMPLETE, 0, "------------ Complete Sueecssful --------------------\n"},
    };
    for (const auto& c : cases) {
        // None of the expected statuses is 99, so a status that was never assigned cannot pass.
        int status = 99;
        std::string out = CaptureOutput([&] { status = Relay_Finish(c.outcome); });
        EXPECT_EQ(status, c.status) << c.outcome;
        // The complete output is compared, so the exact wording of each line is fixed and nothing
        // else may be printed.
        EXPECT_EQ(out, c.line);
    }
}

// Either completion, good or failed, sets the mark and reboots. Relay_Finish ends the process
// here, so it runs in a child of the test; the child's memory is lost, and the checks afterwards
// rely on the files it left in the temporary root.
TEST(RelayEnd, CompletionMarksTheAssistanceAndRebootsTheBoard) {
    for (int outcome : {OUTCOME_COMPLETE_OK, OUTCOME_COMPLETE_FAILED}) {
        // A fresh root for each outcome, so that the mark and the logged reboot of the first
        // cannot satisfy the checks of the second.
        TempBoardRoot root;
        root.write("/dvs/net_way.ini", "\n[proxy_cms]\nishelped                       = No\n\n");
        root.write("/run/commands.log", "");
        // The pause after the write is on the board clock, moved on in the child that pauses.
        EXPECT_EXIT(
            {
                ClockMover mover;
                Relay_Finish(outcome);
            },
            testing::ExitedWithCode(75), "")
            << outcome;
        EXPECT_NE(root.read("/dvs/net_way.ini").find("ishelped                       = Yes\n"),
                  std::string::npos);
        // An exact match on a log that began empty: one reboot and no other command.
        EXPECT_EQ(root.read("/run/commands.log"), "reboot\treboot\n");
    }
}

// There is nothing to compare: the test passes when each call returns without a fault. A seed of
// 100 bytes gives 101 prefixes, from empty to whole, and 99 times 7 damaged copies.
TEST(RelayFuzz, TheFuzzTargetComesThroughEveryPrefixAndByteOfItsSeeds) {
    for (const auto& seed : RelayFuzzSeeds()) {
        for (size_t n = 0; n <= seed.size(); n++) RelayFuzzOne(seed.data(), n);
        for (size_t at = 1; at < seed.size(); at++) {
            // Among these are the zero that ends a text and the newline, slash and colon that
            // requests are split at, along with 0x7F and 0xFF on either side of a signed byte's
            // limit.
            for (int v : {0x00, 0x0A, 0x2F, 0x3A, 0x41, 0x7F, 0xFF}) {
                // A new copy each time keeps the damage to one byte per run.
                std::vector<uint8_t> damaged = seed;
                damaged[at] = uint8_t(v);
                RelayFuzzOne(damaged.data(), damaged.size());
            }
        }
    }
}
