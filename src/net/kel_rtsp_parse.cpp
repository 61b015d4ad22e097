// RTSP request parsing. Requests come from anyone who reaches port 554, so every word is read with a
// width and every number through a range check: a long word is cut, an out-of-range number is no
// number.
#include "net/kel_rtsp_parse.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// A decimal number at `p` after optional blanks, within int; false when none is there. `used`, when
// given, gets the characters read up to the number's end.
static bool read_int(const char* p, int* out, int* used = nullptr) {
    const char* start = p;
    while (*p == ' ' || *p == '\t') p++;
    if (!(*p >= '0' && *p <= '9') && *p != '-' && *p != '+') return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = int(v);
    if (used) *used = int(end - start);
    return true;
}

int Rtsp_Valid_Req(const char* text, RtspRequestLine* line) {
    *line = {};
    return sscanf(text, " %31s %255s %31s", line->method, line->url, line->version) == 3 ? 0 : -1;
}

int Rtsp_Valid_RespMsg(const char* text) {
    char version[32] = {}, reason[32] = {};
    int at = 0, status = 0, next = 0;
    if (sscanf(text, " %31s%n", version, &at) != 1 || strncasecmp(version, "RTSP/", 5) != 0) return 0;
    const char* p = text + at;
    if (!read_int(p, &status, &next) || status == 0) return 0;
    return sscanf(p + next, "%31s", reason) == 1 ? 1 : 0;
}

int Rtsp_Get_CSeq(const char* text, int* cseq, char* word) {
    const char* at = strstr(text, "CSeq");
    if (!at) return -1;
    word[0] = '\0';
    int skipped = 0;
    if (sscanf(at, "%254s%n", word, &skipped) != 1) return -2;
    // A word cut at its width leaves the rest of it ahead, which is then no number.
    return read_int(at + skipped, cseq) ? 0 : -2;
}

int Rtsp_Get_Url(const char* text, char* url) {
    url[0] = '\0';
    return sscanf(text, "%*s %254s", url) == 1 ? 0 : -1;
}

int Rtsp_Parse_Url(const char* url, char* host, int* port, char* path) {
    host[0] = '\0';
    path[0] = '\0';
    *port = 554;
    static const char kScheme[] = "rtsp://";
    size_t n = strnlen(url, kRtspUrlMax);
    if (strncmp(url, kScheme, sizeof kScheme - 1) != 0) {
        size_t len = strcspn(url, "\t\n");
        len = len < n ? len : n;
        memcpy(path, url, len);
        path[len] = '\0';
        return len > 0 ? 0 : -1;
    }
    const char* p = url + sizeof kScheme - 1;
    size_t host_len = strcspn(p, ":/\t\n");
    if (host_len == 0 || host_len > size_t(kRtspUrlMax)) return -1;
    memcpy(host, p, host_len);
    host[host_len] = '\0';
    p += host_len;
    if (*p == ':') {
        read_int(p + 1, port);
        p += 1 + strcspn(p + 1, "/\t\n");
    }
    if (*p == '/') {
        p++;
        size_t len = strcspn(p, " ");
        len = len < size_t(kRtspUrlMax) ? len : size_t(kRtspUrlMax);
        memcpy(path, p, len);
        path[len] = '\0';
    }
    return 0;
}

int Rtsp_Get_ClientPorts(const char* text, int* first, int* second) {
    *first = 0;
    *second = 0;
    const char* at = strstr(text, "Transport");
    char name[11] = {}, value[256] = {};
    if (!at || sscanf(at, "%10s%255s", name, value) != 2) return -1;
    const char* ports = strstr(value, "client_port=");
    if (!ports) return 0;
    ports += strlen("client_port=");
    int used = 0;
    if (!read_int(ports, first, &used)) return 0;
    if (ports[used] == '-' && read_int(ports + used + 1, second)) return 0;
    *second = *first < INT_MAX ? *first + 1 : 0;
    return 0;
}

int Rtsp_Get_Track(const char* path, int* track) {
    if (!strstr(path, "trackID")) return -1;
    const char* at = strstr(path, "trackID=");
    // "trackID" without a number counts as track 0, as a plain decimal read of nothing would.
    if (!at || !read_int(at + strlen("trackID="), track)) *track = 0;
    return 0;
}

int Rtsp_Get_Channel(const char* path) {
    int chn = 0;
    if (!strchr(path, '/') || !read_int(path, &chn)) return 0;
    return chn >= 0 && chn <= 4 ? chn : 0;
}
