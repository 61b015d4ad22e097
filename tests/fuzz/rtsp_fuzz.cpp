// libFuzzer target: what a client sends to port 554, as one receive hands it to the RTSP handlers,
// and the parsers of the request line, CSeq, URL and Transport on their own. Built with clang by
// `make fuzz`; the unit tests run the same entry point over seeds and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/kel_rtsp.h"
#include "net/kel_rtsp_parse.h"
#include "rtsp_fuzz.h"

std::vector<std::vector<uint8_t>> RtspFuzzSeeds() {
    const char* requests[] = {
        "OPTIONS rtsp://10.77.0.2/ RTSP/1.0\r\nCSeq: 1\r\n\r\n",
        "DESCRIBE rtsp://10.77.0.2/h264.mp4 RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n",
        "SETUP rtsp://10.77.0.2:554/h264.mp4/trackID=0 RTSP/1.0\r\nCSeq: 3\r\n"
        "Transport: RTP/AVP;unicast;client_port=6970-6971\r\n\r\n",
        "SETUP rtsp://10.77.0.2/3/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
        "RTP/AVP;unicast;client_port=7000\r\n"
        "Session: 12345678\r\n\r\n",
        "PLAY rtsp://10.77.0.2/h264.mp4 RTSP/1.0\r\nCSeq: 5\r\nnNetType:1\r\n\r\n",
        "TEARDOWN rtsp://10.77.0.2/h264.mp4 RTSP/1.0\r\nCSeq: 6\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* r : requests) seeds.emplace_back(r, r + strlen(r));
    return seeds;
}

static bool terminated(const char* text, size_t size) {
    return strnlen(text, size) < size;
}

int RtspFuzzOne(const uint8_t* data, size_t size) {
    // The session as a receive leaves it: the text and a NUL within the receive area.
    auto session = std::make_unique<ClientSession>();
    snprintf(session->local_ip, sizeof session->local_ip, "10.77.0.2");
    snprintf(session->session_id, sizeof session->session_id, "12345678");
    size_t n = std::min(size, sizeof session->rtsp_recv - 1);
    memcpy(session->rtsp_recv, data, n);
    const char* text = session->rtsp_recv;

    RtspRequestLine line;
    if (Rtsp_Valid_Req(text, &line) == 0 &&
        !(terminated(line.method, sizeof line.method) && terminated(line.url, sizeof line.url) &&
          terminated(line.version, sizeof line.version)))
        abort();
    char word[255], url[kRtspUrlMax + 1], host[256], path[256];
    int cseq = 0, port = 0, first = 0, second = 0, track = 0;
    if (Rtsp_Get_CSeq(text, &cseq, word) == -2 && !terminated(word, sizeof word)) abort();
    if (Rtsp_Get_Url(text, url) == 0) {
        if (strlen(url) > size_t(kRtspUrlMax)) abort();
        if (Rtsp_Parse_Url(url, host, &port, path) == 0 &&
            !(terminated(host, sizeof host) && terminated(path, sizeof path)))
            abort();
        Rtsp_Get_Track(path, &track);
        int chn = Rtsp_Get_Channel(path);
        if (chn < 0 || chn > 4) abort();
    }
    Rtsp_Get_ClientPorts(text, &first, &second);

    int rc = Rtsp_Handle_Request(session.get());
    if (rc != 0 && rc != -1) abort();
    if (rc == 0 &&
        !(session->rtsp_answer_pending == 1 && strncmp(session->rtsp_answer, "RTSP/1.0 ", 9) == 0 &&
          terminated(session->rtsp_answer, sizeof session->rtsp_answer)))
        abort();
    if (session->rtsp_chn < 0 || session->rtsp_chn > 4) abort();
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"
#include "net/kel_session.h"

static char g_scratch_root[] = "/tmp/dvs-rtsp-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "rtsp-seed", RtspFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RtspFuzzOne(data, size);
}
#endif
