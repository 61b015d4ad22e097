// RTSP request parsing: the request line, the CSeq, the URL and the client ports of a Transport
// header. Pure functions over a NUL-terminated request of at most 4095 bytes; nothing here logs, and
// every field copied out is bounded by its buffer. Any thread.
#pragma once

constexpr int kRtspUrlMax = 254;  // characters of a URL taken from a request

// The first three words of a request, each cut to its field.
struct RtspRequestLine {
    char method[32];
    char url[256];
    char version[32];
};

// Reads the request line's three words; 0, or -1 when the text has fewer than three.
int Rtsp_Valid_Req(const char* text, RtspRequestLine* line);
// 1 when the text reads as an RTSP answer: a first word beginning "RTSP/" (any case), a non-zero
// number and one more word; else 0.
int Rtsp_Valid_RespMsg(const char* text);
// The number after the first "CSeq" anywhere in the text (the word that holds "CSeq", then a
// decimal number). 0 with the number in *cseq; -1 when there is no "CSeq"; -2 when no number in
// the int range follows (the word is copied into `word`, 255 bytes, for the log).
int Rtsp_Get_CSeq(const char* text, int* cseq, char* word);
// The URL, the second word of the request, cut to kRtspUrlMax characters into `url` (255 bytes); 0 or
// -1 when the request has no second word.
int Rtsp_Get_Url(const char* text, char* url);
// Splits a URL: "rtsp://host[:port]/path" or a bare path. `host` and `path` take 255 bytes each; the
// port starts as 554. 0, or -1 when no host (of an rtsp:// URL) or no path (of a bare one) is there.
int Rtsp_Parse_Url(const char* url, char* host, int* port, char* path);
// The client ports of the word after the first "Transport": the numbers after "client_port=" and
// after the "-" that follows it; without a "-" the second is the first + 1 (the RTP/RTCP pair); with
// no "client_port=" both are 0. 0, or -1 when two words do not follow "Transport".
int Rtsp_Get_ClientPorts(const char* text, int* first, int* second);
// The number after "trackID=" in `path` into *track (0 when none follows); -1 when the path has no
// "trackID" at all.
int Rtsp_Get_Track(const char* path, int* track);
// The RTSP channel a path names: its leading number when the path holds a "/" and the number is 0..4,
// else 0.
int Rtsp_Get_Channel(const char* path);
