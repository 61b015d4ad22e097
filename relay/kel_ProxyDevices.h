// Relay-server lookup: the P2P server named in /dvs/net_way.ini is asked over UDP which relay server
// serves the assistance serial; when it does not know, the CMS server is asked which P2P server
// holds the serial. Answers are taken only from the server asked (connected sockets). The lookup
// never gives up. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel_brixtools.h"

inline constexpr size_t kLookupSize = 128;  // SKV_ProxyP2PInfor and SKv_SearchDynamicServer
inline constexpr int kP2PPort = 2022;
inline constexpr int kCmsPortBase = 3309;  // 3309..3316

extern char g_ProxyServerip[kServerAddrSize];
extern char g_CmsDefip[kServerAddrSize];
extern char g_CmsSecip[kServerAddrSize];
extern char g_ProxySN[kServerAddrSize];
extern int g_RequestOnCms;

// The lookup requests.
void P2P_BuildRequest(const char* sn, uint8_t out[kLookupSize]);
void Cms_BuildRequest(const char* sn, uint8_t out[kLookupSize]);
// A P2P answer of `n` bytes for serial `sn`: 1 found (the relay server's address into `address`,
// kServerAddrSize bytes), -1 not found, 0 anything else (another length, head, type or serial).
int P2P_ParseAnswer(const uint8_t* answer, size_t n, const char* sn, char* address);
// A CMS answer of `n` bytes: 1 found (the P2P server's address into `address`), 8 serial not
// registered, -2 a wrong head, 0 anything else.
int Cms_ParseAnswer(const uint8_t* answer, size_t n, char* address);

// Fills the lookup state from /dvs/net_way.ini; 1.
int InitDevices();
// Runs the lookup until a relay server is known and writes its address (kServerAddrSize bytes); 1.
int UnsealDevices(char* address);
// One P2P exchange: 1 with the relay server's address written, or -1.
int ConnectP2PProxySvr(char* address);
// One CMS exchange: 1 with a P2P server's address written, 8 when the serial is unknown, or -1.
int ConnectCmsSvr(char* address);
