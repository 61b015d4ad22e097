// The control-protocol commands on recorded files: the file list (6.1), a download's request, begin
// and cancel (6.2, 6.3, 6.4 and 7.3, 7.5), the deletion of a file (6.5), and video on demand (7.1,
// 7.2, 7.4). "INTRANET" thread only;
// the files and the transfer itself are kel_boxfile_transfer's.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// Parameter block of the requests that name a file.
enum BoxFileParamAt {
    BOXFILE_ENTRY = 0,    // RecordFileEntry
    BOXFILE_SIZE = 38,    // reply of 6.2: the file size, u32
    BOXFILE_ANSWER = 50,  // recording answer, u32: request 0 first try, 2 stop the reserved recording;
                          // reply 1 a reserved recording runs, else 0
};
// Reply of a refused list, u32 at parameter 0.
enum BoxFileListRefusal { BOXFILE_NO_DISK = 1, BOXFILE_NO_RECORDING = 2 };
// The most entries whose list fits the reply buffer behind the header.
constexpr uint32_t kBoxFileListMax = (kWcpMaxPayload - 5) / 38;

// The checks every transfer request makes first: the client holds a channel, no local playback and
// no transfer runs, and no recording (a reserved one is stopped when the answer at `answer_at` is 2,
// else the reply asks the user). false with the status set when refused.
bool Kel_Transfer_MayStart(WcpHeader* header, ClientSession* session, int answer_at);

void Kel_BoxDL_UpdateInfo(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_BoxDL_REQ(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_BoxDL_Begin(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_BoxDL_Cancel(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_BoxDL_CancelNoBack(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_BoxDL_DelFile(WcpHeader* header, uint8_t* payload, ClientSession* session);

// Video on demand: request (7.1), begin (7.2) and seek (7.4); the cancels are those of downloads.
void Kel_RecLive_REQ(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_RecLive_Begin(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_RecLive_Seek(WcpHeader* header, uint8_t* payload, ClientSession* session);

// The logout's part: ends a transfer the session owns, as a cancel that brings the live stream back.
void Kel_BoxDL_SessionEnd(ClientSession* session);
