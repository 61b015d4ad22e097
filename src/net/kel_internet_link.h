// The network loop: the LAN and internet listeners and the single loop of the "INTRANET" thread
// over them and every client connection. It owns the session list (kel_rtsp_server).
#pragma once

#include "net/kel_server_state.h"

// A TCP listener on every local address and `port` (SO_REUSEADDR, backlog 10); the socket or -1.
int Kel_Socket_ListenOnPort(unsigned short port);
// Runs passes while the link state is not 0; returns 0 then.
int Kel_NetLink_SockHandle(DvsServer* server);

// Interface kind named by the first four bytes of /dvs/netway.txt: 0 ppp0, 1 rausb0 (Wi-Fi), else 2
// eth0; -1 when the file cannot be opened. The way argument of Kel_LocalIpMac_Get.
int Kel_Active_NetKind();

// Start-up, in the order main calls them (with Kel_Dvs_Intranet_Search, kel_dev_search.h, between
// Wait_Net_Link and Kel_NetLink_Start).
int Kel_Dvs_Server_Create();
// Waits until the active interface has an address: 0, or -1 when the clean stop came first.
int Wait_Net_Link();
int Kel_NetLink_Start();

enum InetRole { INET_RTSP = 0, INET_WCP = 1, INET_AVDT = 2 };
// Hands the network loop a new internet listener for `role`; the loop takes it at its next pass and
// closes the one it replaces (and an offer not yet taken). Any thread.
void Kel_NetLink_OfferListener(int role, int sock);
// Ends the network loop's wait, so that its next pass takes what another thread asked of it (an
// offered listener, a force logout). Any thread.
void Kel_NetLink_Wake();

// Thread entries started by Kel_NetLink_Start, both with &g_dvs_server: Kel_NetLink ("CMS-UPNP",
// kel_regist_loop.h) and this one.
void* Kel_Intranet_Link_Start(void* server);  // "INTRANET"
