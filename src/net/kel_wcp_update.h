// Firmware upload over the control protocol: the client announces the package length and sends the
// package in packets on its control connection; a complete package that passes the package reader's
// checks is staged as /update/update.zip with its "update=" line in /update/size.txt, and dvsd ends
// with status 0 for the board's start-up to install it. "INTRANET" thread only: the transfer holds
// the network loop, each wait on the connection bounded by the loop's receive time-out.
#pragma once

#include <cstdint>
#include <cstdio>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

constexpr int kUpdatePacketMax = 1440;  // packet head (type, length) and data
constexpr uint16_t kUpdatePacketData = 9;

// 8.2: after the mask check and the length check (204 before anything is read), sends 203 at once
// and receives the package; a staged package ends the program.
void Kel_Wcp_UpdateServ(WcpHeader* header, uint8_t* payload, ClientSession* session);

// Receives `expected` bytes of packets from `socket` into `out`: 0 when all came, -1 when the
// transfer failed, ended early or passed its deadline (Kel_Upload_Deadline of `expected`).
// *received gets the data bytes written in every case.
int do_file_recv(int socket, FILE* out, long expected, long* received);
// One line of at most 255 bytes into `line` (NUL-terminated, without its end). A line ends at a line
// feed, at a carriage return followed by a line feed or 0x04, or at 0x04. Returns 1 for a line with
// its end, 0 for a last line without one (or none: `line` empty), -1 at the end of the file.
int get_line(FILE* f, char* line, int size);
// The size file's text with `key`'s line ("key=value") replacing the first line of that key, or
// appended when there is none; comment ("#") and empty lines and the other lines stay, a last line
// without its end is dropped.
int Kel_Update_SizeText(FILE* in, const char* key, const char* value, FILE* out);
