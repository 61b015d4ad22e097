// The TV commands of the control protocol (class 2): tuning the session's tuner, starting, following
// and stopping channel scans, reading the channel table and changing the TV country. The handlers
// run on the "INTRANET" thread inside WCP_Handle_Command; the scan notices go out on the "Tuner"
// thread. The tuner of a session is the number of its AV channel.
#pragma once

#include <cstdint>

#include "devices/kel_set_tv.h"
#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// 2.1: tunes the session's tuner to parameter 0 (1/16 MHz) and makes parameter 28 the channel's TV
// channel: 203, or 204 without an AV channel, for a frequency outside the band or an absent tuner.
// The answer goes behind a reply still waiting.
void Kel_Wcp_SetTVChan(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 2.2: starts a scan of kind parameter 4 for country parameter 8 (table kind 12, sweep start 16 and
// end 20): 203 with event 1 at parameter 24, sent at once so that no notice overtakes it; 204 with
// event 5 when refused.
void Kel_Wcp_StartScanChan(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 2.3: asks the running scan to stop; 203.
void Kel_Wcp_StopScanChan(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 2.4: 203 with the channel table (count, name, 40 bytes a record); 204 with a zero count when the
// table cannot be read.
void Kel_Wcp_GetFRQTab(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 2.5: changes the country to parameter 0: 203 with parameter 4 = 1 and parameter 8 = 1 for a PAL
// source (also when unreadable), 2 otherwise; 204 without an AV channel or for a country outside
// 0..44.
void Kel_Wcp_SetCountry(WcpHeader* header, uint8_t* payload, ClientSession* session);

// The scan's client callback ("Tuner" thread): the start request's header with status 203 and the
// event at parameter 24 (channel and frequency at 28 and 32 for event 2), one 161-byte send on the
// client's control connection; nothing once that client's session has ended.
void Kel_ScanTv_NoticeAp(const TVScanClient* client, int event, uint32_t a, uint32_t b);

// The end of a session: its scan, if it runs, sends no more notices.
void Kel_Wcp_TVSessionEnd(ClientSession* session);
