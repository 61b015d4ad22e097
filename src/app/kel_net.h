// Subsystem 5, network services: the server state other subsystems share, and the start-up entry
// points.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct ClientSession;

// Stream parameters of one AV channel as the network services see them.
struct ChnAvInfo {
    int32_t auto_bitrate;  // 1: follows the client's backlog
    int32_t bitrate;       // configured, kbit/s
    int32_t cur_bitrate;   // now set on the encoder, kbit/s
    int32_t max_bitrate;
    int32_t min_bitrate;
    int32_t framerate;
    int32_t size_code;     // VideoSizeCode
    int32_t source;        // VideoSource: 0 for AV channel 0, 3 for AV channel 1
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
    int inet_rtsp_sock, inet_rtsp_port;
    int inet_wcp_sock, inet_wcp_port;
    int inet_avdt_sock, inet_avdt_port;
    int lan_rtsp_sock, lan_rtsp_port;
    int lan_wcp_sock, lan_wcp_port;
    int lan_avdt_sock, lan_avdt_port;
    int session_count[5];
    uint8_t clock_set;          // whoever sets the clock; the heartbeat check clears it
    int heartbeat_timeout;      // seconds
    std::atomic<int> recording;  // 1 while a recording writes; read by the nightly reboot
    ChnAvInfo chn_av[2];
    ClientSession* sessions_next;  // session list head (circular); owned by the network loop
    ClientSession* sessions_prev;
    pthread_mutex_t session_lock;  // guards walks of the session list by other threads
    std::atomic<uint8_t> user_count;  // sessions with a logged-in user; read by the nightly reboot
    uint8_t video_user_count;
    std::atomic<int32_t> link_state;  // LinkState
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

int Kel_Dvs_Server_Create();
int Wait_Net_Link();
int Kel_NetLink_Start();
int Kel_Dvs_Intranet_Search();
