// The server state other subsystems share: g_dvs_server, the notice board of the network services,
// with the stream parameters of each AV channel and the session list.
//
// The "INTRANET" thread owns the session list. Any other thread walks the list only while it
// holds g_dvs_server.session_lock, and never waits for a client's answer while holding it. Lock
// order: the session-list lock, then the WCP send lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/kel_session.h"

// Stream parameters of one AV channel as the network services see them.
struct ChnAvInfo {
    int32_t auto_bitrate;  // 1: follows the client's backlog
    int32_t bitrate;       // configured, kbit/s
    int32_t cur_bitrate;   // now set on the encoder, kbit/s
    int32_t max_bitrate;
    int32_t min_bitrate;
    int32_t framerate;
    int32_t size_code;  // VideoSizeCode
    int32_t source;     // VideoSource: 0 for AV channel 0, 3 for AV channel 1
    int32_t tv_country;
    int32_t tv_channel;
    int32_t spare;
};

enum LinkState : int32_t {
    LINK_NOT_LISTENING = 0,
    LINK_LISTENING = 1,
    LINK_NOBODY = 4,
    LINK_VIDEO_LOGIN = 5,
    LINK_STREAMING = 7,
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
