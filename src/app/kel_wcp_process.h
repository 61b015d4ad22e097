// WCP command dispatch: the command table, the login requirement and the command-mask check.
// "INTRANET" thread only.
#pragma once

#include <cstdint>

#include "kel_net.h"
#include "kel_wcp_server.h"

// A command handler gets the request header, the payload (null when none) and the session; it
// queues its reply or sends at once.
using WcpHandler = void (*)(WcpHeader* header, uint8_t* payload, ClientSession* session);

// Runs the handler of `opcode`. Before a login every command but the login is answered with
// status 219 and nothing else happens; an opcode outside the table gets no reply. Returns 0.
int WCP_Handle_Command(uint32_t opcode, WcpHeader* header, uint8_t* payload, ClientSession* session);

// The smallest mask among the sessions with a logged-in user, 0 when there is none; returns 0.
int Kel_Find_Minmask(uint32_t* mask);
// 0 when the header carries the session's own mask and that mask is the smallest in use, else -1.
int Kel_Check_Cmdmask(const WcpHeader* header, const ClientSession* session);
