// A client session of the network services: its login, its buffers, its control and AV
// connections, and the link that puts it on the server's session list (kel_server_state.h).
//
// The "INTRANET" thread owns the sessions: it alone creates, links, unlinks and frees them. Lock
// order: a session's lock, then its channel lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

enum AvState : int {
    AV_NONE = 0,       // no AV connection
    AV_ATTACHED = 1,   // AV connection attached, not logged in
    AV_LOGGED_IN = 3,  // video client; its "AVDT" thread runs while the state stays
    AV_CLOSING = 4,    // logging out or closed
};

// Control connection of a session.
enum CtlState : int {
    CTL_NONE = 0,
    CTL_ATTACHED = 1,
    CTL_FORCED_OUT = 3,  // the force-logout notice was sent
};

constexpr int kWcpBufSize = 16384;  // reply buffer and receive buffer of a session, bytes
constexpr int kRtspBufSize = 4096;  // RTSP receive and answer areas
constexpr int kIpTextSize = 16;

// The client's login block as the login stored it (decoded). A session has a logged-in user while
// user_name is not empty.
struct WcpLoginInfo {
    char user_name[33];
    char password[33];  // a client relayed by a server: its first 10 characters name it
    uint8_t auto_bitrate;
    uint8_t source;       // VideoSource wanted; in the reply the assigned channel's
    uint8_t client_type;  // ClientType
    uint8_t size_code;
    uint32_t tv_country;
    uint32_t tv_channel;
    uint32_t frequency;  // 1/16 MHz; 0 leaves the tuner alone
    uint8_t rand_port;
    uint8_t stop_record;
    uint32_t enable_upnp;
    uint32_t mask;       // the command mask the client chose
    uint32_t width;      // custom size; in refusals the live-channel count or the user limit
    uint32_t height;     // custom size; in refusals the local-output count
    uint32_t recording;  // in refusals the count of recording channels
    uint32_t have_signal;
    bool owner_account;  // not on the wire: the login found the first account (user_0's section)
};

// Where a request stands while its header or payload arrives in pieces.
struct WcpRecvPart {
    uint32_t want;    // bytes of the part being read (0: no request started)
    uint32_t have;    // of those, arrived so far
    int pieces;       // receives that brought bytes of this part
    bool in_payload;  // the header is complete, the payload is being read
};

struct SessionLink {
    SessionLink* next;
    SessionLink* prev;
};

// One client. Allocated zeroed by the accept that creates it, freed only by Rtsp_Session_Close.
// Unless a field says otherwise, only the "INTRANET" thread touches it. Socket 0 means none.
struct ClientSession : SessionLink {
    std::mutex lock;  // held by the client's "AVDT" thread for its whole life
    WcpLoginInfo login;

    uint8_t reply[kWcpBufSize];  // queued replies, sent by the network loop
    uint32_t reply_len;
    uint8_t reply_pending;
    uint8_t recv[kWcpBufSize];  // the request being read: header, then its payload
    WcpRecvPart recv_part;

    int wcp_sock;
    time_t heartbeat;  // board time of the last traffic seen from this client
    int ctl_state;     // CtlState
    int picture[4];    // brightness, hue, saturation, contrast of the client's decoder input

    int rtsp_chn;  // 0..4, index of this session's session counter
    char session_id[9];
    int rtsp_sock;
    int peer_port;
    char local_ip[kIpTextSize];
    char peer_ip[kIpTextSize];  // the key of the session
    int rtsp_cseq;              // the last positive CSeq of a request, echoed in every answer
    uint8_t rtsp_answer_pending;
    char rtsp_recv[kRtspBufSize];
    char rtsp_answer[kRtspBufSize];

    int av_sock;
    std::atomic<int> av_state;  // AvState; read by the client's "AVDT" thread
    int data_chn;               // AV channel whose ring the "AVDT" thread reads; -1 none; under chn_lock
    int enc_chn;                // AV channel whose consumer slot the client holds; -1 none; under chn_lock
    std::atomic<int> flush;     // set by a transfer: send the last bytes once the ring stays empty
    int idle_count;             // the "AVDT" thread's board ticks of an empty ring while flush is set
    std::atomic<int> transfer_owner;  // 1 while this client owns the transfer; also cleared by its thread
    std::mutex chn_lock;
    std::atomic<int> force_logout;  // set by another thread under the session-list lock

    short rtsp_events;  // poll results of the current pass, loop only
    short wcp_events;
};
