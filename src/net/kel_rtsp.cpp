// The RTSP dialogue: method and status tables, the request handlers and the answers they build.
#include "net/kel_rtsp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/kel_rtsp_parse.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"

// Turns the request text in a session's receive area into an answer in its answer area.
// Rtsp_Handle_Request sorts out answers and malformed lines, maps the method word to a code,
// stores the CSeq and lets Rtsp_Handle_Event pick the handler. A handler either has
// Rtsp_Send_Reply write a short answer whole, or calls Rtsp_Make_RespHdr, appends with put and
// then only has the answer marked pending. The channel that SETUP stores in the session is read
// again by PLAY, which reports the ports held in g_dvs_server. A result of -1 leaves no new answer
// pending.
static const char KEL_MODULE[] = "src/app/kel_rtsp";

// Matched against the whole method word and case-sensitively, so "play" is unknown and drops the
// client. A name listed here without a case in Rtsp_Handle_Event is answered 501 instead.
static const struct {
    const char* name;
    int code;
} RTSP_Methods[] = {
    {"PLAY", RTSP_PLAY},
    {"PAUSE", RTSP_PAUSE},
    {"DESCRIBE", RTSP_DESCRIBE},
    {"SETUP", RTSP_SETUP},
    {"REDIRECT", RTSP_REDIRECT},
    {"SESSION", RTSP_SESSION},
    {"OPTIONS", RTSP_OPTIONS},
    {"TEARDOWN", RTSP_TEARDOWN},
    {"RECORD", RTSP_RECORD},
    {"GET_PARAMETER", RTSP_GET_PARAMETER},
    {"SET_PARAMETER", RTSP_SET_PARAMETER},
    {"EXT-", RTSP_EXTENSION},
};

static const struct {
    int code;
    const char* phrase;
} RTSP_Status[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {420, "Option not supported"},
    {450, "Invalid Parameter"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid In This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {911, "Extended Error:"},
};
// Adding or removing a row needs this count changed with it, so a row lost by accident stops the
// build.
static_assert(sizeof RTSP_Status / sizeof RTSP_Status[0] == 44);

// The answers' own texts.
static const char kServerLine[] = "Server: Kelvane Streaming Server V1.0\r\n";
// Ends its own line; the CRLF that Rtsp_Send_Reply adds after it is then the empty line that
// closes the header block.
static const char kNeedClientPort[] = "Require: Transport settings of rtp/udp;port=nnnn. \r\n";
static const char kNeedTrack[] = "Require: Transport settings of rtp/udp;port=nnnn.\r\n";
static const char kPauseAccept[] = "Accept: OPTIONS, SETUP, PLAY,   TEARDOWN\r\n";
static const char kOtherAccept[] = "Accept: OPTIONS, SETUP, PLAY, TEARDOWN\n";
static constexpr int kNoAcceptableType = 551;  // outside the status table on purpose

namespace {
struct MediaPara {
    bool valid;
    const char* base64;
};
}  // namespace
// Zero-initialised, so `valid` is false throughout and DESCRIBE sends "sprop-parameter-sets=" with
// nothing behind it.
static const MediaPara l_RTSP_Media_Para[4] = {};

const char* RTSP_Media_Para_GetBase64(int index) {
    if (index < 0 || index > 3 || !l_RTSP_Media_Para[index].valid) return nullptr;
    return l_RTSP_Media_Para[index].base64;
}

// Never returns null, so the result can go straight into a "%s".
const char* Rtsp_Get_Status_Str(int code) {
    for (const auto& entry : RTSP_Status) {
        if (entry.code == code) return entry.phrase;
    }
    KEL_ERROR("INVALID STATUS CODE:%d\n", code);
    return "Invalid Method";
}

// Appends to the answer area, cut at its end.
__attribute__((format(printf, 2, 3))) static void put(ClientSession* session, const char* format, ...) {
    // Finds the end of the text by its NUL, so the area must have been cleared by
    // Rtsp_Make_RespHdr first. vsnprintf keeps the last byte for the NUL, so `used` stays below
    // the size; the caller is not told of a cut.
    size_t used = strnlen(session->rtsp_answer, sizeof session->rtsp_answer);
    va_list args;
    va_start(args, format);
    vsnprintf(session->rtsp_answer + used, sizeof session->rtsp_answer - used, format, args);
    va_end(args);
}

int Rtsp_Make_RespHdr(ClientSession* session, int status) {
    // Without this, put would append the new answer to the previous one. For the same reason a
    // handler calls this function once, before its own lines.
    memset(session->rtsp_answer, 0, sizeof session->rtsp_answer);
    put(session, "%s %d %s\r\n", "RTSP/1.0", status, Rtsp_Get_Status_Str(status));
    put(session, "CSeq: %d\r\n", session->rtsp_cseq);
    put(session, "%s", kServerLine);
    return int(strlen(session->rtsp_answer));
}

int Rtsp_Send_Reply(ClientSession* session, int status, const char* text, int with_header) {
    if (with_header) {
        Rtsp_Make_RespHdr(session, status);
        // Passed as an argument and not as the format, so a percent sign in the text stays as it
        // is.
        if (text) put(session, "%s", text);
        put(session, "\r\n");
    }
    // Set once the text is complete. The 0 below keeps the client connected after an error status
    // such as 400 too.
    session->rtsp_answer_pending = 1;
    return 0;
}

static int Rtsp_Handle_Options(ClientSession* session) {
    return Rtsp_Send_Reply(session, 200, "Public: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n", 1);
}

static int Rtsp_Handle_Describe(ClientSession* session, const char* request) {
    char url[kRtspUrlMax + 1];
    // The URL only has to be there: the description is the same whatever it names.
    if (Rtsp_Get_Url(request, url) != 0) return Rtsp_Send_Reply(session, 400, nullptr, 1);
    // Both words are looked for in the whole request, not in one header line. A request without
    // "Accept" passes.
    if (strstr(request, "Accept") && !strstr(request, "application/sdp")) {
        Kel_Printf(LOG_DEBUG, "ONLY ACCEPT REQUIRE.\n");
        return Rtsp_Send_Reply(session, kNoAcceptableType, nullptr, 1);
    }
    const char* sps = RTSP_Media_Para_GetBase64(0);
    char sdp[1024];
    // snprintf returns the length the whole text needs, and that is what Content-length announces,
    // so an extended description must still fit both `sdp` and the answer area. The trackID
    // numbers are the ones SETUP accepts: 0 video, 1 audio.
    int length = snprintf(sdp, sizeof sdp,
                          "v=0\r\n"
                          "o=StreamingServer 3331435948 1116907222000 IN IP4 %s\r\n"
                          "s=h264.mp4\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "t=0 0\r\n"
                          "a=control:*\r\n"
                          "m=video 0 RTP/AVP 96\r\n"
                          "a=control:trackID=0\r\n"
                          "a=rtpmap:96 H264/90000\r\n"
                          "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=%s\r\n"
                          "m=audio 0 RTP/AVP 97\r\n"
                          "a=control:trackID=1\r\n"
                          "a=rtpmap:97 G726/8000/1\r\n"
                          "a=fmtp:97 packetization-mode=1\r\n",
                          session->local_ip, sps ? sps : "");
    Rtsp_Make_RespHdr(session, 200);
    put(session, "Content-Type:application/sdp\r\n");
    put(session, "Content-length: %d\r\n", length);
    // The second CRLF is the empty line before the description. That is why the answer is written
    // by hand: with_header 1 would clear it and put the empty line last.
    put(session, "Content-Base: rtsp://%s/h264.mp4/\r\n\r\n", session->local_ip);
    put(session, "%s", sdp);
    return Rtsp_Send_Reply(session, 200, nullptr, 0);
}

static int Rtsp_Handle_Setup(ClientSession* session, const char* request) {
    // "multicast" alone is enough here. Rtsp_Get_ClientPorts then leaves both ports 0, and the
    // answer says "client_port=0-0".
    if (!strstr(request, "client_port") && !strstr(request, "multicast")) {
        Kel_Printf(LOG_DEBUG, "CAN'T FIND THE CLIENT PORT TOKEN\n");
        return Rtsp_Send_Reply(session, 406, kNeedClientPort, 1);
    }
    if (!strstr(request, "Transport")) return Rtsp_Send_Reply(session, 406, kNeedClientPort, 1);
    int first = 0, second = 0;
    // Fails only when no two words can be read from "Transport" on. "client_port=5000-5001" gives
    // both ports; "client_port=5000" gives 5000 and 5001.
    if (Rtsp_Get_ClientPorts(request, &first, &second) != 0) {
        Kel_Printf(LOG_DEBUG, "SETUP request malformed\n");
        return Rtsp_Send_Reply(session, 400, nullptr, 1);
    }
    // Rtsp_Parse_Url writes up to kRtspUrlMax characters and a NUL into `host` and into `path`, so
    // neither may be smaller than that. Only `path` is used further on.
    char url[kRtspUrlMax + 1], host[256], path[256];
    int port = 0;
    if (Rtsp_Get_Url(request, url) != 0 || Rtsp_Parse_Url(url, host, &port, path) != 0)
        return Rtsp_Send_Reply(session, 400, nullptr, 1);
    int track = 0;
    if (Rtsp_Get_Track(path, &track) != 0) {
        Kel_Printf(LOG_DEBUG, "NO TRACK INFO.\n");
        return Rtsp_Send_Reply(session, 406, kNeedTrack, 1);
    }
    int chn = Rtsp_Get_Channel(path);
    session->rtsp_chn = chn;
    if (track == 0) {
        Kel_Printf(LOG_INFO, "Client want to setup video,chn: %d, Track: %d. \n", chn, track);
    } else if (track == 1) {
        Kel_Printf(LOG_INFO, "Client want to setup audio, chn: %d, Track: %d. \n", chn, track);
    } else {
        Kel_Printf(LOG_INFO, "Client want to setup.chn: %d, but trackid %d is wrong.\n", chn, track);
        // Nothing has been written or marked pending yet, so the client is dropped without an
        // answer.
        return -1;
    }
    Rtsp_Make_RespHdr(session, 200);
    put(session, "Session: %s\r\n", session->session_id);
    // The client's ports are echoed as read. Each Transport text carries the empty line itself, so
    // the reply below must not add one.
    if (track == 0)
        put(session, "Transport: RTP/AVP;unicast;client_port=%d-%d; source=%s; ssrc=00004E87\r\n\r\n", first,
            second, session->local_ip);
    else
        put(session, "Transport: RTP/AVP;unicast;client_port=%d-%d;   source=%s;ssrc=00004E87\r\n\r\n", first,
            second, session->local_ip);
    return Rtsp_Send_Reply(session, 200, nullptr, 0);
}

static int Rtsp_Handle_Play(ClientSession* session, const char* request) {
    // SETUP may have stored 1 to 4, but PLAY goes on with channel 0 only, which is also the entry
    // counted at the end.
    if (session->rtsp_chn != 0) {
        Kel_Printf(LOG_INFO, "chn id:%d error, reset to chn 0", session->rtsp_chn);
        session->rtsp_chn = 0;
    }
    const DvsServer& server = g_dvs_server;
    Rtsp_Make_RespHdr(session, 200);
    const char* tag = strstr(request, "nNetType:");
    // Compares the ten characters of "nNetType:1", so "nNetType:12" counts as the intranet too,
    // while "nNetType: 1", another number or no tag at all selects the internet ports.
    bool lan = tag && strncmp(tag, "nNetType:1", 10) == 0;
    printf("%s\n", lan ? "rtsp intranet" : tag ? "rtsp internet" : "not find net type tag");
    put(session, "wcp_ports:%d;\r\n", lan ? server.lan_wcp_port : server.inet_wcp_port.load());
    put(session, "avdt_port:%d;\r\n", lan ? server.lan_avdt_port : server.inet_avdt_port.load());
    // The internet ports go out in either case, so an intranet client learns them as well. load()
    // is needed because an atomic cannot be passed through put's variable arguments.
    put(session, "wan_wcpports:%d;\r\n", server.inet_wcp_port.load());
    put(session, "wan_avdtport:%d;\r\n", server.inet_avdt_port.load());
    put(session, "wan_rtspport:%d;\r\n", server.inet_rtsp_port.load());
    Rtsp_Send_Reply(session, 200, nullptr, 0);
    g_dvs_server.session_count[0]++;
    return 0;
}

int Rtsp_Handle_Event(ClientSession* session, int code, const char* request) {
    switch (code) {
        case RTSP_OPTIONS:
            return Rtsp_Handle_Options(session);
        case RTSP_DESCRIBE:
            return Rtsp_Handle_Describe(session, request);
        case RTSP_SETUP:
            return Rtsp_Handle_Setup(session, request);
        case RTSP_PLAY:
            return Rtsp_Handle_Play(session, request);
        // Only acknowledged: the handler's 0 means that TEARDOWN by itself does not drop the
        // client.
        case RTSP_TEARDOWN:
            return Rtsp_Send_Reply(session, 200, nullptr, 1);
        case RTSP_PAUSE:
            return Rtsp_Send_Reply(session, 455, kPauseAccept, 1);
        default:
            return Rtsp_Send_Reply(session, 501, kOtherAccept, 1);
    }
}

// Takes the request's CSeq into the session when it carries a positive one.
static void take_cseq(ClientSession* session, const char* request) {
    // Rtsp_Get_CSeq writes up to 254 characters and a NUL here.
    char word[255];
    int cseq = 0;
    int rc = Rtsp_Get_CSeq(request, &cseq, word);
    // A zero or negative number reads without error but is refused here; the session then keeps
    // its earlier CSeq, and the answer carries that one.
    if (rc == 0 && cseq > 0) {
        session->rtsp_cseq = cseq;
        return;
    }
    if (rc == -1) Kel_Printf(LOG_INFO, "Not found 'CSeq'.\n");
    // `word` is filled only once "CSeq" was found, so the -1 case must not print it. "CSeq: 7"
    // gives 7; "CSeq:7" is a single word with no number after it and ends up here.
    if (rc == -2) Kel_Printf(LOG_INFO, "[%s]Not found 'CSeq' number.\n", word);
    KEL_ERROR("INVALID CSEQ NUMBER\n");
}

// The test for an answer has to come first: "RTSP/1.0 200 OK" also consists of three words, so
// Rtsp_Valid_Req would take it for a request with the method "RTSP/1.0" and the client would be
// dropped.
int Rtsp_Handle_Request(ClientSession* session) {
    const char* request = session->rtsp_recv;
    // The device asks clients nothing, so an answer from one matches nothing: it is told so, and
    // stays connected.
    if (Rtsp_Valid_RespMsg(request)) {
        take_cseq(session, request);
        return Rtsp_Handle_Event(session, RTSP_EXTENSION, request);
    }
    RtspRequestLine line;
    // -1 stands for no method, since the codes start at 0 with RTSP_SETUP.
    int code = -1;
    if (Rtsp_Valid_Req(request, &line) != 0) {
        Kel_Printf(LOG_INFO, "\n ********************\n%s\n *******************is Not a valid req msg.\n",
                   request);
    } else {
        for (const auto& method : RTSP_Methods) {
            if (strcmp(method.name, line.method) == 0) code = method.code;
        }
    }
    if (code < 0) {
        // Rtsp_Valid_Req clears `line` before it scans, so the method can be printed even when the
        // request line was malformed; it is then whatever was read, possibly empty.
        KEL_ERROR("METHOD REQUESTED WAS INVALID METHOD = %s\n", line.method);
        return -1;
    }
    // Must precede the dispatch, because Rtsp_Make_RespHdr takes the CSeq line from the session.
    take_cseq(session, request);
    return Rtsp_Handle_Event(session, code, request);
}
