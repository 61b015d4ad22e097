// The network loop: the LAN and internet listeners and the single loop of the "INTRANET" thread
// over them and every client connection. It owns the session list (kel_rtsp_server).
#pragma once

#include "net/kel_net.h"

// A TCP listener on every local address and `port` (SO_REUSEADDR, backlog 10); the socket or -1.
int Kel_Socket_ListenOnPort(unsigned short port);
// Runs passes while the link state is not 0; returns 0 then.
int Kel_NetLink_SockHandle(DvsServer* server);
