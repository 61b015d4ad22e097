// The registration loop of the "CMS-UPNP" thread and of the re-registrations that a logout asks for:
// register with the P2P pair, look the P2P pair up at the CMS pair and the CMS pair at the dynamic
// CMS pair when the servers are silent, keep what was learned, and repeat every 600 s.
//
// Shared state: the server address texts sit behind one lock and are copied whole; flags and ports
// are atomics. One pass at a time: the thread's pass and a re-registration take turns on the pass
// lock (the 600 s waits are outside it), so learned addresses never cross.
#pragma once

#include <atomic>

#include "net/kel_registration.h"

// The registration settings, read once when the thread starts.
struct NetAttr {
    char id[7];  // base device ID
    char p2p_m[kServerTextSize], p2p_s[kServerTextSize];
    char cms_m[kServerTextSize], cms_s[kServerTextSize];
    char dyn_m[kServerTextSize], dyn_s[kServerTextSize];
    int net_way;  // 0 pppoe, 1 staticip, 2 otherwise
    int rtsp_port, wcp_port, av_port;
    int upnp_mode;
    int drawn_ports;
};

extern std::atomic<int> g_Greenlight;    // 1 while the internet LED shows the device reachable
extern std::atomic<int> g_virtualrtsp;   // set by the answer thread when a test echo arrived
extern std::atomic<int> g_DvsRtspPort;   // the internet RTSP port to register
extern std::atomic<int> g_upnplock;      // UPnP mode: 1 map and test, 2 test only, else neither
extern std::atomic<int> g_custlock;      // 1: the internet ports are drawn
extern std::atomic<int> g_NetType;       // 8 public address, 2 private, 1 static without one, 0 PPPoE
extern std::atomic<int> g_CnnOk;         // 1 once a reachability pass succeeded
extern std::atomic<int> g_First_listen;  // 1 during the first regular pass

// Fills `attr` from /dvs/SN and /dvs/net_way.ini with the port rule; 0, or -1 after logging the
// first thing missing.
int Kel_Get_Net_Attr(NetAttr* attr);
// Takes over the settings, works out the network type and starts the answer thread; 1.
int DvsInitialize(const NetAttr& attr);
// Mode 0: the thread's loop, which returns only at the clean stop (0). Mode 1: one re-registration,
// 1 once a pass got through, 0 when the clean stop came first.
int DeviceRegistPcs(int mode);
// One re-registration after a logout, so the servers learn the device is free. At most one runs; a
// call while one runs has it run once more; none before the registration has its settings. 1.
int RegistforLogout();

// Stops the answer thread and starts no re-registration until DvsInitialize runs again; a pass under
// way goes on. For an orderly end (the tests'); the device itself registers for its whole life.
void Kel_Regist_Stop();
// Replaces the P2P primary's text (a name that does not resolve gives way to the fallback).
void Kel_Regist_SetP2pPrimary(const char* text);
// The P2P pair in force (kServerTextSize bytes each).
void Kel_Regist_P2pPair(char* m, char* s);
// The UDP port the servers' notices come to: the RTSP port + 8 in UPnP mode 1, else the RTSP port.
int Kel_Regist_AnswerPort();

// Body of the "CMS-UPNP" thread, started by Kel_NetLink_Start with &g_dvs_server.
void* Kel_NetLink(void* server);
