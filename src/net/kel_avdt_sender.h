// AV data transport: the AV connection of a client's session and the client's "AVDT" thread, which
// sends the records of its data channel's ring buffer on that connection and adapts the encoder's
// bit rate to the client's backlog.
//
// AVDT_Add_Target runs on the "INTRANET" thread. One "AVDT" thread per logged-in video client: it
// holds the session lock for its whole life and leaves once the session's AvState is no longer 3,
// so a logout that takes the session lock knows the thread has ended.
#pragma once

#include <ctime>

#include "net/kel_session.h"

// Gives an accepted AV connection to the first session of `peer_ip` that has none yet (AvState 0),
// which moves to AvState 1. 0 with the session stored through `out`, or -1 when no session takes it.
int AVDT_Add_Target(int socket, const char* peer_ip, ClientSession** out);

// Starts the session's "AVDT" thread and returns once the thread holds the session lock; 0 or -1.
int Kel_Dvs_AVDT_Create(ClientSession* session);
// The thread body; the argument is the session.
void* Kel_Avdt_SendBegin(void* session);
// Ends the session's "AVDT" thread and returns once it has ended. The AV connection is shut for
// sending first, so a thread held in a send by a client that stopped reading leaves at once; the
// session sends nothing more on it.
void AVDT_Stop(ClientSession* session);

// One adaptation step on the session's encoder channel; `last` is the time of the calling thread's
// last change of that kind and is updated. 0 when the bit rate changed, else -1.
// Caller holds the session's channel lock.
int Kel_AVDT_Adapting_IncBitR(ClientSession* session, time_t* last);
int Kel_AVDT_Adapting_DecBitR(ClientSession* session, time_t* last, unsigned pieces);
