// Device search and device identity: the "Device Search" thread that answers the LAN's discovery
// datagrams on UDP 8955, the device ID derived from /dvs/SN, and the identity fields of gSystemInfo.
// The thread owns its socket and its answer; gSystemInfo is written by the main thread (before the
// network is up) and by this thread once at its start, and read by the menu without a lock.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

constexpr int kDevSearchPort = 8955;
constexpr size_t kSearchRequestSize = 16;
constexpr size_t kSearchAnswerSize = 66;

// SearchAnswer offsets: '<', base ID and its NUL, "%d*%d" of the LAN control and AV ports, MAC text,
// IPv4 text, LAN RTSP port, HTTP port (both 32-bit little-endian). Bytes not set are zero.
enum SearchAnswerAt {
    ANSWER_MARK = 0,
    ANSWER_ID = 1,
    ANSWER_PORTS = 8,
    ANSWER_MAC = 24,
    ANSWER_IP = 42,
    ANSWER_RTSP_PORT = 58,
    ANSWER_HTTP_PORT = 62,
};

// out[i] = sn_bytes[i] XOR text12[6 + i], i = 0..5, then a NUL. -3 for a null `out`; -2 with `out`
// empty when `text12` is not a text of exactly 12 characters; -4 with `out` empty when a derived
// character is a NUL or lies outside the check-character table (such an ID has no full form and
// never matches a request); else 0.
int ID2_to_ID1(const uint8_t* sn_bytes, const char* text12, char* out);

// What a search request asks of a device with base ID `base_id`: 1 answer it, 0 stay silent (a kind-0
// request for another device, or any kind-0 request while the ID is empty), -1 an unknown kind,
// -2 a datagram shorter than the request.
int Kel_DevSearch_Judge(const uint8_t* request, size_t length, const char* base_id);

// The base ID from /dvs/SN into `id` (7 bytes, empty when the file's text is not a valid serial).
// Logs "Get SN: %s\n". -1 after the error lines when the file is missing or short.
int Kel_Get_BaseId(char* id);

// gSystemInfo before the interface is up: base ID, network way, IP "0.0.0.0" and a placeholder MAC
// built from the barcode in /proc/cmdline. 0, or -1 after logging what was missing.
int Kel_Get_DeviceInfo_BeforeNetSetup();
// Fills the 66-byte answer and updates gSystemInfo; waits until the LAN listeners are up. 0 or -1
// (the fields from the failed step on are left zero). The path is not used.
int Kel_Get_DeviceInfo(const char* path, uint8_t* answer);

// One datagram: 0 when its first 16 bytes were read (sender stored in *from), -2 for a shorter one
// (logged at most once a second), -1 when the wait failed (logged), 1 when none came within 10 s or
// the clean stop ended the wait.
int Kel_DevSearch_ListenRecv(int sock, uint8_t* request, sockaddr_in* from);
// Sends the 66 bytes to `to`: 0 when all went, else -1.
int Kel_DevSearch_SendResp(int sock, const uint8_t* answer, const sockaddr_in* to);

// The thread body; `server` is &g_dvs_server. Ends only when its socket cannot be set up.
void* Kel_DvsDevice_Search(void* server);

// What the system-information pages show.
struct SystemInfo {
    char ip[16];
    char id[7];
    char mac[18];
    char version[16];
    char netway[15];
};

extern SystemInfo gSystemInfo;

// Extends the six-character base ID at the start of `id` (a buffer of at least 11 bytes) in place to
// the full ten-character ID with four check characters; the same base ID always gives the same
// full ID. 0.
int GetSeriNutoTen(char* id);
// Index of the first `ch` in `table`, or -1.
int findcharloca(const char* table, char ch);

// Starts the "Device Search" thread (start-up, after Wait_Net_Link); 0, or -1 when it cannot be
// created.
int Kel_Dvs_Intranet_Search();
