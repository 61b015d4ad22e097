// WCP message layer.
//
// A request is read without ever waiting on the connection: each pass in which the control socket
// is readable brings one receive, and a header or payload that takes more than three receives is
// dropped as incomplete. A client that sends half a header and stalls thus holds up nobody.
#include "net/kel_wcp_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"

// Reads WCP requests from a session's control connection, hands each complete one to the command
// dispatch, and carries replies and notices back. Receive progress lives in the session's
// recv_part, so a request may be spread over several passes, header first and then payload, both
// gathered in the session's recv buffer. Answers leave by two routes: queued in the session's
// reply buffer and marked pending, or sent at once under one send lock. Sessions are also created
// or matched to a new connection here, and dropped when their heartbeat grows too old.
static const char KEL_MODULE[] = "src/app/kel_wcp_server";

static std::mutex g_send_lock;  // held by every send on a control connection, whichever thread

const char WCP_Invalid_Method_Str[] = "Invalid Method";

static const struct {
    uint32_t code;
    const char* text;
} kStatusTexts[] = {
    {WCP_CONTINUE, "continue"},
    {WCP_OK, "OK"},
    {WCP_LOGIN_NO_USER, "login not find user"},
    {WCP_LOGIN_BAD_PASSWORD, "login password error"},
    {WCP_CMD_OK, "web_cmd_respones_ok"},
    {WCP_CMD_FAIL, "web_cmd_respones_fail"},
    {WCP_LOGIN_USER_FULL, "login user full"},
    {WCP_LOGIN_CONFLICT_TYPE, "login user conflict type"},
    {WCP_RECORDING_GUEST, "recording guest can't login"},
    {WCP_RECORDING_ADMIN_FIRST, "recording admin first can't login"},
    {WCP_AVDT_NOT_READY, "avdt not ready"},
    {WCP_PORT_RANGE, "port range is error"},
    {WCP_BITRATE_RANGE, "bitrate range is error"},
    {WCP_FRAMERATE_RANGE, "framerate range is error"},
    {WCP_SET_BITRATE, "set bitrate error"},
    {WCP_SET_FRAMERATE, "set framerate error"},
    {WCP_CHANGE_RESOLUTION, "change resolution failed"},
    {WCP_RESTRICTED, "restricted access"},
};

// Searches the table from the top. An unknown code is logged and yields the invalid-method text,
// so the result is never null.
const char* Wcp_Get_Status_Str(int code) {
    for (const auto& entry : kStatusTexts) {
        if (int(entry.code) == code) return entry.text;
    }
    KEL_ERROR("INVALID WCP STATUS CODE:%d\n", code);
    return WCP_Invalid_Method_Str;
}

// The fields lie packed at fixed offsets, so they are read one by one rather than by casting the
// buffer: the mask at 8 pushes the opcode to the unaligned offset 9, then 9 + 4 = 13 for the
// reserved bytes, 13 + 8 = 21 for the status and 21 + 4 = 25 for the parameters. Encoding must
// keep the same offsets.
void WcpHeader_Decode(const uint8_t* in, WcpHeader* out) {
    memcpy(out->magic, in, 8);
    out->mask = in[8];
    out->opcode = get_le32(in + 9);
    memcpy(out->reserved, in + 13, 8);
    out->status = get_le32(in + 21);
    memcpy(out->param, in + 25, kWcpParamSize);
    out->payload_len = get_le32(in + 153);
}

void WcpHeader_Encode(const WcpHeader& header, uint8_t* out) {
    memcpy(out, header.magic, 8);
    out[8] = header.mask;
    put_le32(out + 9, header.opcode);
    memcpy(out + 13, header.reserved, 8);
    put_le32(out + 21, header.status);
    memcpy(out + 25, header.param, kWcpParamSize);
    put_le32(out + 153, header.payload_len);
    // The tail behind the last field is cleared because callers pass uninitialised stack buffers,
    // whose old contents would otherwise go out on the wire.
    memset(out + 157, 0, kWcpHeaderSize - 157);
}

// Returns 1 when a payload follows, 0 when the header is the whole request and -1 for a wrong
// magic. In the last case the header is already filled in but the opcode is left untouched.
int WCP_Parse_CmdHeader(const uint8_t* data, uint32_t* opcode, WcpHeader* header) {
    WcpHeader_Decode(data, header);
    if (memcmp(header->magic, "WCP1.0", 7) != 0) return -1;  // the text with its NUL
    *opcode = header->opcode;
    return header->payload_len != 0 ? 1 : 0;
}

// Makes one receive towards part->want. Returns 0 when complete, 1 when more is needed, -1 when
// the receives are used up and -2 when the connection failed or was closed. A receive that finds
// no data does not count as a piece.
int Kel_WCP_RecvCmd(int socket, uint8_t* buffer, WcpRecvPart* part, const char* peer_ip) {
    ssize_t n = recv(socket, buffer + part->have, part->want - part->have, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
    if (n < 0) {
        KEL_ERROR("[WCP MODULE] READ DATE ERROR REMOTEIP: %s\n", strerror(errno));
        return -2;
    }
    if (n == 0) {
        KEL_ERROR("[WCP MODULE] CLOSE SOCKET:REMOTEIP: %s\n", peer_ip);
        return -2;
    }
    part->have += uint32_t(n);
    part->pieces++;
    // Completeness is tested before the piece limit, so a third receive may still finish the part:
    // 1000 bytes arriving as 400, 400 and 200 pass, while 400, 400 and 100 give -1.
    if (part->have == part->want) return 0;
    if (part->pieces >= 3) {
        KEL_ERROR("[WCP MODULE] Receive WCP header error\n");
        return -1;
    }
    return 1;
}

int WCP_Session_Process(ClientSession* session) {
    if (!session) {
        KEL_ERROR("INPUT SESSION IS NULL!\n");
        return 0;
    }
    WcpRecvPart& part = session->recv_part;
    // A want of 0 marks that no request is under way. Anything else is progress from an earlier
    // pass, whose bytes must stay in the buffer.
    if (part.want == 0) {
        memset(session->recv, 0, sizeof session->recv);
        part = {kWcpHeaderSize, 0, 0, false};
    }
    for (;;) {
        uint8_t* at = session->recv + (part.in_payload ? kWcpHeaderSize : 0);
        int got = Kel_WCP_RecvCmd(session->wcp_sock, at, &part, session->peer_ip);
        if (got == 1) return 0;  // the rest comes in a later pass
        if (got != 0) {
            // An incomplete request is lost; the bytes that did arrive are not put back.
            part = {};
            // Only a dead connection is reported as -1; a request dropped as incomplete keeps the
            // session.
            return got == -2 ? -1 : 0;
        }
        WcpHeader header;
        uint32_t opcode = 0;
        // After the payload has arrived the header is decoded again from the start of the buffer,
        // as the local copy does not survive from one pass to the next.
        int parsed = WCP_Parse_CmdHeader(session->recv, &opcode, &header);
        if (parsed < 0) {
            KEL_ERROR("[WCP MODULE]Parse a command error\n");
            part = {};
            return 0;
        }
        if (parsed == 1 && !part.in_payload) {
            // The limit must be checked before the length becomes want, because the receive writes
            // up to want bytes behind the header.
            if (header.payload_len > kWcpMaxPayload) {
                // Skipping it could mean reading gigabytes; no command carries so much.
                KEL_ERROR("[WCP MODULE] PAYLOAD OF %u BYTES, AT MOST %u FIT\n", header.payload_len,
                          kWcpMaxPayload);
                part = {};
                return -1;
            }
            part = {header.payload_len, 0, 0, true};
            continue;  // the payload usually arrived with the header
        }
        // Progress is cleared before the handler runs, so the next pass starts with a new header
        // whatever the command does.
        part = {};
        WCP_Handle_Command(opcode, &header, parsed == 1 ? session->recv + kWcpHeaderSize : nullptr, session);
        return 0;
    }
}

// Writes the reply at `at` bytes into the reply buffer and marks it pending; -1 when it does not fit.
static int put_reply(ClientSession* session, uint32_t at, WcpHeader header, const uint8_t* payload,
                     uint32_t length) {
    // The length is tested alone first, since a huge one would wrap the 32-bit sum: 0xFFFFFFFF
    // plus the header size comes out as the header size less one. A refused reply leaves the
    // buffer and any pending reply as they were.
    if (length > kWcpMaxPayload || at + kWcpHeaderSize + length > uint32_t(kWcpBufSize)) {
        KEL_ERROR("REPLY OF %u BYTES DOES NOT FIT\n", length);
        return -1;
    }
    header.payload_len = length;
    WcpHeader_Encode(header, session->reply + at);
    if (length != 0) memcpy(session->reply + at + kWcpHeaderSize, payload, length);
    session->reply_len = at + kWcpHeaderSize + length;
    session->reply_pending = 1;
    return 0;
}

// Sends at once, bypassing the reply buffer, and changes the caller's header. A reply already
// queued stays pending.
int Kel_Wcp_SendStatus(ClientSession* session, WcpHeader* header, uint32_t status) {
    header->status = status;
    header->payload_len = 0;
    uint8_t bytes[kWcpHeaderSize];
    WcpHeader_Encode(*header, bytes);
    return Kel_Wcp_SendCmd(session->wcp_sock, bytes, int(kWcpHeaderSize));
}

// Writes at offset 0, so it replaces a reply that is still pending.
int Kel_Wcp_QueueReply(ClientSession* session, WcpHeader header, const uint8_t* payload, uint32_t length) {
    return put_reply(session, 0, header, payload, length);
}

int Kel_Wcp_AppendReply(ClientSession* session, WcpHeader header, const uint8_t* payload, uint32_t length) {
    // The old reply_len counts only while a reply is pending; otherwise the new one starts at 0.
    return put_reply(session, session->reply_pending ? session->reply_len : 0, header, payload, length);
}

int Kel_Wcp_SendLocked(int socket, const void* data, int length) {
    std::scoped_lock l(g_send_lock);
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. Errors become 0, so callers need only compare the result with the length.
    ssize_t n = send(socket, data, size_t(length), MSG_NOSIGNAL);
    return n < 0 ? 0 : int(n);
}

int Kel_Wcp_SendCmd(int socket, const void* data, int length) {
    if (socket < 0) {
        KEL_ERROR("Send data error, socket %d\n", socket);
        return -1;
    }
    // Socket 0 means every session with a control connection. The first short send ends the round
    // with -1, when sessions earlier in the list have already been sent the data.
    if (socket == 0) {
        if (g_dvs_server.link_state.load() < LINK_NOBODY) return 0;
        std::scoped_lock l(g_dvs_server.session_lock);
        for (ClientSession* session : Kel_Sessions()) {
            if (session->wcp_sock == 0) continue;
            int sent = Kel_Wcp_SendLocked(session->wcp_sock, data, length);
            printf("send data length:%d\n", sent);
            if (sent != length) {
                KEL_ERROR("WCP want to send %d length data, but only send %d\n", length, sent);
                return -1;
            }
        }
        return 0;
    }
    int sent = Kel_Wcp_SendLocked(socket, data, length);
    if (sent != length) {
        KEL_ERROR("WCP want to send %d length data, but only send %d\n", length, sent);
        return -1;
    }
    return 0;
}

// Matches by address alone: of several sessions from one address without a control connection, the
// first in the list is taken.
ClientSession* WCP_Session_Waiting(const char* peer_ip) {
    for (ClientSession* session : Kel_Sessions()) {
        if (session->ctl_state == CTL_NONE && strcmp(session->peer_ip, peer_ip) == 0) return session;
    }
    return nullptr;
}

// A waiting session is adopted before a new one is made, so one client does not end up with two.
// `out` is set only on success.
int WCP_Session_Create(int socket, const char* peer_ip, ClientSession** out) {
    if (ClientSession* waiting = WCP_Session_Waiting(peer_ip)) {
        waiting->ctl_state = CTL_ATTACHED;
        waiting->wcp_sock = socket;
        *out = waiting;
        return 0;
    }
    if (socket == 0) {
        KEL_ERROR("CANN'T CREATE NEW RTSP SESSION BY NEW CMD PROCCESS.\n");
        return -1;
    }
    ClientSession* session = Kel_Session_New(socket);
    if (!session) {
        KEL_ERROR("CREATE RTSP SESSION BY NEW CMD PROCCESS FAILED\n");
        return -1;
    }
    session->ctl_state = CTL_ATTACHED;
    session->wcp_sock = socket;
    session->heartbeat = board_time();
    Rtsp_SessLists_Add(session);
    Kel_Printf(LOG_INFO, "\nHAVE %d SESSION ONLINE BY CMD PROCCESS wcp_socket:%d \n",
               g_dvs_server.session_count[0], socket);
    g_dvs_server.session_count[0]++;
    *out = session;
    return 0;
}

void Kel_Update_HBTime(ClientSession* session) {
    session->heartbeat = board_time();
}

void Kel_Check_HBTimeout(ClientSession* session) {
    time_t now = board_time();
    // After a clock change the old heartbeats are not comparable with the new time; a jump of an
    // hour forward would time out everybody. The exchange clears the flag, so all sessions restart
    // from now just once, even when only one is being checked.
    if (g_dvs_server.clock_set.exchange(0) == 1) {
        for (ClientSession* s : Kel_Sessions()) s->heartbeat = now;
    }
    for (ClientSession* s : Kel_Sessions()) {
        // A null session means that all are checked.
        if (session && s != session) continue;
        // Strictly greater: a client silent for exactly the time-out stays.
        if (now - s->heartbeat > g_dvs_server.heartbeat_timeout) {
            KEL_LOCATION();
            Kel_Printf(LOG_DEBUG, "The user: heart bag timeout. system auto disconnect with it\n");
            Rtsp_Session_Disconnect(s);
            // Ends the walk at once, as the disconnect may have changed the list; further silent
            // sessions wait for a later call.
            return;
        }
    }
}
