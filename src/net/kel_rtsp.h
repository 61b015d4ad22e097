// The RTSP dialogue of a client session: OPTIONS, DESCRIBE, SETUP, PLAY and TEARDOWN, whose only
// purpose is to tell the client the control and AV ports (PLAY lists them); no media ever flows over
// RTP. Answers go into the session's answer area for the network loop to send. "INTRANET" thread
// only, like the sessions themselves.
//
// Every answer starts with the status line, the CSeq line and the Server line. Its header block ends
// in exactly one empty line, DESCRIBE's description follows it and is exactly Content-length bytes
// long; PLAY's answer alone ends after its last port line.
#pragma once

#include "net/kel_session.h"

enum RtspMethod {
    RTSP_SETUP = 0,
    RTSP_DESCRIBE = 1,
    RTSP_REDIRECT = 2,
    RTSP_PLAY = 3,
    RTSP_PAUSE = 4,
    RTSP_SESSION = 5,
    RTSP_OPTIONS = 6,
    RTSP_RECORD = 7,
    RTSP_TEARDOWN = 8,
    RTSP_GET_PARAMETER = 9,
    RTSP_SET_PARAMETER = 10,
    RTSP_EXTENSION = 11,
};

// Handles the request in the session's receive area (NUL-terminated): 0 when the client stays, -1
// when it is to be dropped (a malformed request line, an unknown method, SETUP of a track other
// than 0 and 1). A text that reads as an RTSP answer is answered 501.
int Rtsp_Handle_Request(ClientSession* session);
// Dispatch by method code; the result is the handler's.
int Rtsp_Handle_Event(ClientSession* session, int code, const char* request);

// Clears the answer area and writes the status line, the CSeq line and the Server line; returns
// their length.
int Rtsp_Make_RespHdr(ClientSession* session, int status);
// with_header 1: the three lines, then `text` (whole header lines, or null), then the empty line.
// with_header 0: the answer the handler wrote stays. Either way the answer is marked pending. 0.
int Rtsp_Send_Reply(ClientSession* session, int status, const char* text, int with_header);
// The reason phrase of a status code; "Invalid Method" (logged) for a code outside the table.
const char* Rtsp_Get_Status_Str(int code);
// The base64 parameter sets of media entry 0..3 while it is valid, else null. No part of the
// system fills the table, so every entry stays invalid.
const char* RTSP_Media_Para_GetBase64(int index);
