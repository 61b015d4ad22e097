// The control connection with the relay server: the device introduces itself with its identity
// record, then follows the server's commands until one ends the assistance. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel_proxy_info.h"

inline constexpr int kRelayControlPort = 8096;

// How the control connection ended (0 while it runs).
enum RelayOutcome {
    OUTCOME_FAILED = 1,             // could not connect, the server fell silent or the connection broke
    OUTCOME_INTERRUPTED = -5,       // 0x388F
    OUTCOME_BUSY = 5,               // 0x388E, after the 300 s wait
    OUTCOME_SETTINGS = 8,           // 0x388C
    OUTCOME_COMPLETE = 9,           // 0x3890
    OUTCOME_COMPLETE_OK = 199,      // 0x3891
    OUTCOME_COMPLETE_FAILED = 188,  // 0x3892
};

extern int g_Exception;
extern int g_ServerSocket;

// Reads one whole record: 1, or 0 when the connection closes (also within a record) or fails.
int Relay_ReadRecord(int sock, uint8_t record[kProxyInfoSize]);

// Runs the control connection to g_HttpSvrIP; -1 after a failure or 1 after a message that ends
// it, the outcome in g_Exception either way.
int UnsealHttpControul();

// Acts on the outcome as the program's end: prints its line, stores the assistance mark, reboots the
// device where the outcome asks for it, and returns the exit status (0, 1 or -1).
int Relay_Finish(int outcome);
