// The channel-table commands of the control protocol (8.13, 8.14) and the channel-name command
// (2.6), which the device takes without an answer. "INTRANET" thread only, inside
// WCP_Handle_Command.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// 8.13: the low bytes of parameters 0 (area) and 4 (operator) choose the channel table, clamped to
// the area lists; stored in config_chn.ini, applied to both tuners, tuner 0 retuned to the desktop's
// channel. 203.
void Kel_Wcp_SelChannelTable(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 8.14: 203 with the chosen area at 0 and operator at 4.
void Kel_Wcp_ReadChannelTableSel(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 2.6: nothing, not even an answer.
void Kel_Wcp_SetChname(WcpHeader* header, uint8_t* payload, ClientSession* session);
