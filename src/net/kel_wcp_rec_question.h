// The recorder's question to a client: a scheduled task needs an AV channel that a client watches,
// so the record scheduler asks that client (opcode 0x0507003F) whether it gives the channel up, and
// the client answers with 5.8 (Kel_Wcp_isCancelRec).
//
// Threads: Kel_RecQuestion_AskClients runs on the record scheduler's thread; it finds and asks each
// client under the session-list lock and waits for the answer without it. Kel_Wcp_isCancelRec runs
// on the "INTRANET" thread. The open question and its answer are guarded by a lock of this module.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// The answer words of the question: none yet, keep the channel (the task is given up), release it.
enum ReleaseAnswerWord { REC_ANSWER_NONE = 0, REC_ANSWER_KEEP = 1, REC_ANSWER_RELEASE = 2 };

// While a user is logged in, asks each client that holds `channel`, one at a time and each at most
// once, and waits up to 60 s for its answer. Keep: -1 at once. Release or no answer: after 5 s (board
// clock) the channel is looked at again; free: 0 ("One Use Release Chn for Rec"); else the next
// client. -1 when no client frees it.
int Kel_RecQuestion_AskClients(int channel);

// While a recorded-file transfer runs and a user is logged in, asks each client that owns it, once
// each, whether it gives it up for the task on `channel`, and waits up to 60 s for each answer. Keep:
// -1 at once. Release: the channel is looked at up to 10 times, 0.5 s apart; then the next owner. 0
// when no owner keeps it.
int Kel_RecQuestion_AskTransferOwners(int channel);

// 5.8: the first parameter word answers the open question, 1 keep and anything else release, when
// it comes from the session that was asked; any other 5.8 changes nothing. 203 either way.
void Kel_Wcp_isCancelRec(WcpHeader* header, uint8_t* payload, ClientSession* session);
