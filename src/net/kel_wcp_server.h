// WCP message layer: the 161-byte header, reading one request from a session's control connection,
// queued replies and direct sends, the status texts, control sessions and the heartbeat check.
// Reading, queueing and the heartbeat run on the "INTRANET" thread; Kel_Wcp_SendCmd on any thread.
// Owns the WCP send lock, which every send on a control connection holds.
#pragma once

#include <cstdint>

#include "net/kel_session.h"

// Header, little-endian and unaligned, offsets in bytes:
//     0   8  magic: "WCP1.0" and its NUL; byte 7 is not examined, and a reply echoes it
//     8   1  command mask
//     9   4  opcode
//    13   8  reserved, echoed in replies
//    21   4  status
//    25 128  parameter block, laid out per opcode
//   153   4  payload length: the bytes that follow the header
//   157   4  reserved. The fields end at 157, yet every buffer and length of the protocol counts
//            161 bytes: zero when the device builds a header, ignored on receipt.
constexpr uint32_t kWcpHeaderSize = 161;
constexpr uint32_t kWcpParamSize = 128;
constexpr uint32_t kWcpMaxPayload = kWcpBufSize - kWcpHeaderSize;  // what fits behind the header

struct WcpHeader {
    uint8_t magic[8];
    uint8_t mask;
    uint32_t opcode;
    uint8_t reserved[8];
    uint32_t status;
    uint8_t param[kWcpParamSize];
    uint32_t payload_len;
};

// class x 2^24 + command x 2^16 + 0x3F
constexpr uint32_t WcpOpcode(uint32_t cls, uint32_t command) {
    return cls << 24 | command << 16 | 0x3F;
}

enum WCP_Status : uint32_t {
    WCP_CONTINUE = 100,
    WCP_OK = 200,
    WCP_LOGIN_NO_USER = 201,
    WCP_LOGIN_BAD_PASSWORD = 202,
    WCP_CMD_OK = 203,
    WCP_CMD_FAIL = 204,
    WCP_LOGIN_USER_FULL = 205,
    WCP_LOGIN_CONFLICT_TYPE = 206,
    WCP_RECORDING_GUEST = 207,
    WCP_RECORDING_ADMIN_FIRST = 208,
    WCP_AVDT_NOT_READY = 209,
    WCP_PORT_RANGE = 210,
    WCP_BITRATE_RANGE = 211,
    WCP_FRAMERATE_RANGE = 212,
    WCP_SET_BITRATE = 215,
    WCP_SET_FRAMERATE = 216,
    WCP_CHANGE_RESOLUTION = 217,
    WCP_RESTRICTED = 219,
};

extern const char WCP_Invalid_Method_Str[];
// The text of a status code; WCP_Invalid_Method_Str (logged) for a code outside the table.
const char* Wcp_Get_Status_Str(int code);

// REQUIRES: `in` holds kWcpHeaderSize bytes.
void WcpHeader_Decode(const uint8_t* in, WcpHeader* out);
// Writes kWcpHeaderSize bytes.
void WcpHeader_Encode(const WcpHeader& header, uint8_t* out);
// Decodes 161 bytes into `header`: -1 when the magic is wrong, else the opcode is stored and the
// result is 1 when a payload follows, 0 when none.
int WCP_Parse_CmdHeader(const uint8_t* data, uint32_t* opcode, WcpHeader* header);

// One receive of the part `recv_part` describes into `buffer`, without waiting. 0 when the part is
// complete; 1 when more is to come; -1 when three receives left bytes missing; -2 when the peer
// closed the connection or the receive failed.
int Kel_WCP_RecvCmd(int socket, uint8_t* buffer, WcpRecvPart* part, const char* peer_ip);
// Reads what the control connection has of the session's current request and executes the
// request once it is complete. -1 when the client is to be dropped, else 0.
int WCP_Session_Process(ClientSession* session);

// Sends `header` at once with `status` and no payload (an answer that must reach the client before
// the handler goes on, such as the go-ahead of a bulk transfer); as Kel_Wcp_SendCmd.
int Kel_Wcp_SendStatus(ClientSession* session, WcpHeader* header, uint32_t status);
// Puts `header` with the payload length `length`, then the payload, at the start of the session's
// reply buffer (replacing an unsent reply) for the network loop to send. 0, or -1 when too long.
int Kel_Wcp_QueueReply(ClientSession* session, WcpHeader header, const uint8_t* payload, uint32_t length);
// As Kel_Wcp_QueueReply, but behind a reply still waiting to be sent. 0, or -1 when both do not fit
// the reply buffer; the waiting reply then stays as it was.
int Kel_Wcp_AppendReply(ClientSession* session, WcpHeader header, const uint8_t* payload, uint32_t length);
// One send under the WCP send lock; returns the count sent, 0 on failure.
int Kel_Wcp_SendLocked(int socket, const void* data, int length);
// Socket >= 1: one send, 0 when all of it went, else -1. Socket 0: to every session with a
// control connection, from link state 4 on (0 at once before). Negative socket: -1.
int Kel_Wcp_SendCmd(int socket, const void* data, int length);

// The first session of `peer_ip` that waits for its control connection (control state 0), or null.
ClientSession* WCP_Session_Waiting(const char* peer_ip);
// Attaches an accepted control connection to the session WCP_Session_Waiting names, or creates a
// session for it. 0 with the session stored through `out`, or -1.
int WCP_Session_Create(int socket, const char* peer_ip, ClientSession** out);
void Kel_Update_HBTime(ClientSession* session);
// Drops `session` when its heartbeat is older than the time-out; with null, the first such session
// in list order (at most one per call). A set clock first restarts every heartbeat.
void Kel_Check_HBTimeout(ClientSession* session);
