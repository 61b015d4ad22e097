// Subsystem 5, network services: the server state other subsystems share, the client sessions and
// the start-up entry points.
//
// The "INTRANET" thread owns the session list: it alone creates, links, unlinks and frees sessions.
// Any other thread walks the list only while it holds g_dvs_server.session_lock, and never waits for
// a client's answer while holding it. Lock order: session-list lock, then the WCP send lock; a
// session's lock, then its channel lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

// Stream parameters of one AV channel as the network services see them. Each value is atomic: a
// rebuild saves them under the channel lock, while the "AVDT" thread's adaptive bit rate moves the rate
// under a session's channel lock, where the channel lock may not be taken, and the stream threads put
// them in every record's header.
struct ChnAvInfo {
    std::atomic<int32_t> auto_bitrate;  // 1: follows the client's backlog
    std::atomic<int32_t> bitrate;       // configured, kbit/s
    std::atomic<int32_t> cur_bitrate;   // now set on the encoder, kbit/s
    std::atomic<int32_t> max_bitrate;
    std::atomic<int32_t> min_bitrate;
    std::atomic<int32_t> framerate;
    std::atomic<int32_t> size_code;  // VideoSizeCode
    std::atomic<int32_t> source;     // VideoSource: 0 for AV channel 0, 3 for AV channel 1
    std::atomic<int32_t> tv_country;
    std::atomic<int32_t> tv_channel;
    std::atomic<int32_t> spare;
};

enum LinkState : int32_t {
    LINK_NOT_LISTENING = 0,
    LINK_LISTENING = 1,
    LINK_NOBODY = 4,
    LINK_VIDEO_LOGIN = 5,
    LINK_STREAMING = 7,
};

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

// The single server state g_dvs_server: a notice board for every subsystem. Zero at start.
struct DvsServer {
    uint8_t random_port;  // registration: internet ports of this run drawn at random
    // Internet listeners: only the loop sets and closes them; the registration thread offers new
    // ones through Kel_NetLink_OfferListener. The ports are the registration thread's, read by any.
    int inet_rtsp_sock;
    std::atomic<int> inet_rtsp_port;
    int inet_wcp_sock;
    std::atomic<int> inet_wcp_port;
    int inet_avdt_sock;
    std::atomic<int> inet_avdt_port;
    std::mutex offer_lock;  // guards offered
    int offered[3];         // listeners waiting to replace RTSP, control, AV; 0 none
    int wake_fd;            // eventfd: ends the loop's wait (Kel_NetLink_Wake)
    int lan_rtsp_sock, lan_rtsp_port;
    int lan_wcp_sock, lan_wcp_port;
    int lan_avdt_sock, lan_avdt_port;
    int session_count[5];            // per RTSP channel; only for log lines, may go negative
    std::atomic<uint8_t> clock_set;  // 1 from whoever sets the clock; the heartbeat check clears it
    int heartbeat_timeout;           // seconds; "INTRANET" only
    std::atomic<int> recording;      // 1 while a recording writes; read by the nightly reboot
    ChnAvInfo chn_av[2];
    SessionLink sessions;                   // circular list head, creation order
    std::mutex session_lock;                // guards walks of the session list by other threads
    std::atomic<uint8_t> user_count;        // sessions with a logged-in user; read by the nightly reboot
    std::atomic<uint8_t> video_user_count;  // of those, PC and phone clients; read by registration
    std::atomic<int32_t> link_state;        // LinkState
    std::atomic<uint64_t> stream_progress;  // every stream-thread pass; read by the watchdog thread
};

extern DvsServer g_dvs_server;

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

// Interface kind named by the first four bytes of /dvs/netway.txt: 0 ppp0, 1 rausb0 (Wi-Fi), else 2
// eth0; -1 when the file cannot be opened. The way argument of Kel_LocalIpMac_Get.
int Kel_Active_NetKind();

// Start-up, in the order main calls them.
int Kel_Dvs_Server_Create();
int Wait_Net_Link();
int Kel_Dvs_Intranet_Search();
int Kel_NetLink_Start();

enum InetRole { INET_RTSP = 0, INET_WCP = 1, INET_AVDT = 2 };
// Hands the network loop a new internet listener for `role`; the loop takes it at its next pass and
// closes the one it replaces (and an offer not yet taken). Any thread.
void Kel_NetLink_OfferListener(int role, int sock);
// Ends the network loop's wait, so that its next pass takes what another thread asked of it (an
// offered listener, a force logout). Any thread.
void Kel_NetLink_Wake();

// Thread entries started by Kel_NetLink_Start, both with &g_dvs_server.
void* Kel_NetLink(void* server);              // "CMS-UPNP"
void* Kel_Intranet_Link_Start(void* server);  // "INTRANET"
