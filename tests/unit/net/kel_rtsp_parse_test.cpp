// RTSP request parsing: tables of requests as clients (and attackers) send them, with the fields
// each must give, every copy bounded by its field.
#include "net/kel_rtsp_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rtsp_fuzz.h"
#include "test_support.h"

namespace {

// Runs the RTSP request parsers over tables of texts and checks return codes and output fields,
// then feeds cut and damaged requests to the fuzz target. Each parser takes a C string and fills
// buffers or numbers that the caller owns. The tables fix which malformed texts are refused and
// which fall back to a default, such as port 554 or channel 0, and long inputs check that a copy
// stops at the size of its field.
TEST(RtspParse, RequestLineAndAnswerLookalikes) {
    RtspRequestLine line;
    // Leading blanks are skipped, and all three words must be there: the same line without its
    // version gives -1 below.
    EXPECT_EQ(Rtsp_Valid_Req("  OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n", &line), 0);
    EXPECT_STREQ(line.method, "OPTIONS");
    EXPECT_STREQ(line.url, "rtsp://h/");
    EXPECT_STREQ(line.version, "RTSP/1.0");
    EXPECT_EQ(Rtsp_Valid_Req("OPTIONS rtsp://h/\r\n", &line), -1);
    EXPECT_EQ(Rtsp_Valid_Req("", &line), -1);
    // Each word is longer than its field. The method takes 31 of the 100 M's, the URL gets the 69
    // left over, and the version gets the first 31 u's, so the v's are never reached.
    std::string huge = std::string(100, 'M') + " " + std::string(1000, 'u') + " " + std::string(100, 'v');
    EXPECT_EQ(Rtsp_Valid_Req(huge.c_str(), &line), 0);
    EXPECT_EQ(std::string(line.method), std::string(31, 'M'));
    // The rest of a cut word is read as the next word; every word stays within its field.
    EXPECT_EQ(std::string(line.url), std::string(69, 'M'));
    EXPECT_EQ(std::string(line.version), std::string(31, 'u'));

    // An answer needs the RTSP/ prefix in either case, a number other than 0 and a further word.
    // That is why -1 passes, while 200 without a reason and a number too large for an int do not.
    const struct {
        const char* text;
        int answer;
    } answers[] = {
        {"RTSP/1.0 200 OK\r\n", 1}, {"rtsp/1.0 454 Session Not Found\r\n", 1},
        {"RTSP/2.0 -1 x", 1},       {"RTSP/1.0 0 OK\r\n", 0},
        {"RTSP/1.0 200\r\n", 0},    {"RTSP/1.0 99999999999999999999 OK\r\n", 0},
        {"RTSPX 200 OK", 0},        {"OPTIONS * RTSP/1.0", 0},
    };
    for (const auto& a : answers) EXPECT_EQ(Rtsp_Valid_RespMsg(a.text), a.answer) << a.text;
}

// The search for CSeq is case-sensitive and the first match wins. No match gives -1; a match
// without a usable number after its word gives -2. "CSeq:2" fails because the digit belongs to the
// word itself, and 2147483648 because it is one more than an int holds.
TEST(RtspParse, CSeqIsTheNumberAfterTheWordHoldingTheFirstCSeq) {
    const struct {
        const char* text;
        int rc;
        int cseq;
    } cases[] = {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n", 0, 2},
        {"OPTIONS * RTSP/1.0\r\nCSeq:\t17\r\nCSeq: 3\r\n", 0, 17},
        {"OPTIONS * RTSP/1.0\r\nXCSeqY 4\r\n", 0, 4},
        {"OPTIONS * RTSP/1.0\r\nCSeq: -3\r\n", 0, -3},
        {"OPTIONS * RTSP/1.0\r\nCseq: 2\r\n", -1, 0},
        {"OPTIONS * RTSP/1.0\r\n\r\n", -1, 0},
        {"OPTIONS * RTSP/1.0\r\nCSeq: two\r\n", -2, 0},
        {"OPTIONS * RTSP/1.0\r\nCSeq:2\r\n\r\n", -2, 0},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 2147483648\r\n", -2, 0},
        {"OPTIONS * RTSP/1.0\r\nCSeq", -2, 0},
    };
    for (const auto& c : cases) {
        int cseq = 0;
        char word[255];
        EXPECT_EQ(Rtsp_Get_CSeq(c.text, &cseq, word), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(cseq, c.cseq) << c.text;
        }
    }
    // A word longer than its width is no number, and the copy for the log stays in its field.
    std::string longword = "CSeq" + std::string(600, 'x') + " 5";
    // The word is 604 characters long and the copy stops at 254, so the number is looked for among
    // the remaining x's and the 5 is not reached.
    int cseq = 0;
    char word[255];
    EXPECT_EQ(Rtsp_Get_CSeq(longword.c_str(), &cseq, word), -2);
    EXPECT_EQ(strlen(word), 254u);
}

// Text without the scheme is taken whole as the path, with an empty host. After the scheme an
// empty host is an error, but a port that is missing, empty or too large only falls back to 554.
TEST(RtspParse, UrlsSplitIntoHostPortAndPath) {
    const struct {
        const char* url;
        int rc;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"rtsp://10.77.0.2/h264.mp4/trackID=0", 0, "10.77.0.2", 554, "h264.mp4/trackID=0"},
        {"rtsp://box:8554/3/trackID=1", 0, "box", 8554, "3/trackID=1"},
        {"rtsp://box:8554", 0, "box", 8554, ""},
        {"rtsp://box", 0, "box", 554, ""},
        {"rtsp://box:/x", 0, "box", 554, "x"},
        {"rtsp://box:99999999999/x", 0, "box", 554, "x"},
        {"rtsp:///path", -1, "", 554, ""},
        {"rtsp://:554/path", -1, "", 554, ""},
        {"h264.mp4/trackID=1", 0, "", 554, "h264.mp4/trackID=1"},
        {"*", 0, "", 554, "*"},
        {"", -1, "", 554, ""},
    };
    for (const auto& c : cases) {
        char host[256], path[256];
        // Starting from 0 shows that the parser sets the port itself, also when it returns -1;
        // host and path are likewise compared after a failure, so they must be filled then too.
        int port = 0;
        EXPECT_EQ(Rtsp_Parse_Url(c.url, host, &port, path), c.rc) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    // The URL a request gives is cut at 254 characters, and so is what it splits into.
    std::string request = "SETUP rtsp://" + std::string(400, 'h') + "/p RTSP/1.0\r\n";
    char url[kRtspUrlMax + 1], host[256], path[256];
    int port = 0;
    ASSERT_EQ(Rtsp_Get_Url(request.c_str(), url), 0);
    EXPECT_EQ(strlen(url), size_t(kRtspUrlMax));
    EXPECT_EQ(Rtsp_Parse_Url(url, host, &port, path), 0);
    EXPECT_EQ(strlen(host), size_t(kRtspUrlMax) - 7);
    EXPECT_EQ(Rtsp_Get_Url("OPTIONS", url), -1);
}

// A lone client port gets the next one as its partner, 7000 giving 7001, except 2147483647, whose
// successor would overflow and is given as 0. A hyphen counts only inside the client_port value,
// so "x=-1" after the semicolon changes nothing.
TEST(RtspParse, TransportClientPortsTrackAndChannel) {
    const struct {
        const char* text;
        int rc;
        int first;
        int second;
    } ports[] = {
        {"Transport: RTP/AVP;unicast;client_port=6970-6971\r\n", 0, 6970, 6971},
        {"Transport: RTP/AVP;unicast;client_port=7000\r\n", 0, 7000, 7001},
        {"Transport: RTP/AVP;unicast;client_port=7000;x=-1\r\n", 0, 7000, 7001},
        {"Transport: RTP/AVP;multicast\r\n", 0, 0, 0},
        {"Transport: RTP/AVP;client_port=x-9\r\n", 0, 0, 0},
        {"Transport: RTP/AVP;client_port=2147483647\r\n", 0, 2147483647, 0},
        {"Transport:\r\n", -1, 0, 0},
        {"client_port=1-2\r\n", -1, 0, 0},
    };
    for (const auto& p : ports) {
        int first = -1, second = -1;
        EXPECT_EQ(Rtsp_Get_ClientPorts(p.text, &first, &second), p.rc) << p.text;
        EXPECT_EQ(first, p.first) << p.text;
        EXPECT_EQ(second, p.second) << p.text;
    }
    // The channel is the number that starts the path: 3 is kept, while 5 and -1 fall back to 0. It
    // is read apart from the track, so it is checked even where no track is found.
    const struct {
        const char* path;
        int rc;
        int track;
        int chn;
    } paths[] = {
        {"h264.mp4/trackID=0", 0, 0, 0}, {"3/trackID=1", 0, 1, 3}, {"5/trackID=1", 0, 1, 0},
        {"-1/trackID=2", 0, 2, 0},       {"trackID=1", 0, 1, 0},   {"2/trackID", 0, 0, 2},
        {"h264.mp4", -1, 0, 0},          {"4", -1, 0, 0},
    };
    for (const auto& p : paths) {
        int track = 0;
        EXPECT_EQ(Rtsp_Get_Track(p.path, &track), p.rc) << p.path;
        if (p.rc == 0) {
            EXPECT_EQ(track, p.track) << p.path;
        }
        EXPECT_EQ(Rtsp_Get_Channel(p.path), p.chn) << p.path;
    }
}

TEST(RtspFuzz, ComesThroughCutAndDamagedRequests) {
    // The fixed seed makes each run produce the same damage, so a failure can be repeated.
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        for (const auto& seed : RtspFuzzSeeds()) {
            // Cuts each request at every length, from empty to whole.
            for (size_t n = 0; n <= seed.size(); n++) RtspFuzzOne(seed.data(), n);
            for (int i = 0; i < 200; i++) {
                std::vector<uint8_t> damaged = seed;
                // Changes one to four bytes, about half of them to characters the parsers split on
                // or treat specially, the rest to random values.
                for (int k = 1 + int(rng() % 4); k > 0; k--) {
                    const uint8_t kinds[] = {0, ' ', '\r', '\n', '-', '=', ':', '/', '9', 0xFF};
                    damaged[rng() % damaged.size()] =
                        rng() % 2 ? kinds[rng() % sizeof kinds] : uint8_t(rng());
                }
                // About one copy in four is also cut or padded with a single letter to a length
                // below 5000. This has to follow the byte changes, since a length of 0 would make
                // their modulo divide by zero.
                if (rng() % 4 == 0) damaged.resize(rng() % 5000, uint8_t('A' + rng() % 26));
                RtspFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
}

}  // namespace
