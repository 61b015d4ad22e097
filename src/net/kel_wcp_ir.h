// The infrared commands of the control protocol (class 3): learning a key into a table, sending a
// stored key, and reading and replacing every table. "INTRANET" thread only: each handler runs inside
// WCP_Handle_Command, the learn command holding the thread for up to 18 s and the table upload until
// its form has arrived.
#pragma once

#include <cstdint>

#include "devices/kel_ir_table.h"
#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// 3.1: adds the table named at parameter 4 (203, or 204 when the table file cannot be opened or the
// table would make it more than a form carries) and switches learn mode on.
void Kel_Wcp_IRLearnStart(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 3.2: 203, learn mode off.
void Kel_Wcp_IRLearnStop(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 3.3: arms the learn request for key parameter 0 of the table at parameter 4 and waits up to 18 s for
// the key to be stored: 203, or 204 on failure or time-out. A result that comes just after the wait
// ended is not reported: the client hears 204 although the key may have been stored.
void Kel_Wcp_IRLearnEnter(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 3.4: sends the key; 203 (and the session's TV channel counts one up) or 204. A client of type 4
// gets no answer.
void Kel_Wcp_IRNormalEnt(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 3.5: 203 with the form of every table, sent at once; 204 when the tables do not make a form.
void Kel_Wcp_IRGetTab(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 3.6 (command mask): 203 at once, then receives the form of parameter 68's length and replaces every
// table with it when all of it arrived. A length of 0 or above kIrFormMax is answered 204 and no form
// is read.
void Kel_Wcp_IRDownTab(WcpHeader* header, uint8_t* payload, ClientSession* session);

// Receives `length` bytes of a form from `socket` into `buffer` in pieces of at most 1440 bytes:
// *result 0 when the stream ended or all arrived, -1 on an error or when the upload's deadline
// (Kel_Upload_Deadline of `length`) passed; returns the bytes received.
long do_recv_ir_table(int* result, int socket, uint8_t* buffer, uint32_t length);

// The end of a session: learn mode goes off when this session switched it on, so that the remote
// control never stays cut off from the menu.
void Kel_Wcp_IRSessionEnd(ClientSession* session);
