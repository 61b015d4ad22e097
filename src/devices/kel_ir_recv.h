// Infrared receive over rcbeam's /dev/misc/irdev: the "IR RECV" thread that turns key frames into
// menu keys, and the learning of a remote's streams. A stream is an IR_STREAM_SIZE-byte record as
// the driver's read returns it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Starts the "IR RECV" thread; 0, or -1 when it cannot be created (logged).
int IR_Init();
// Body of the "IR RECV" thread: never returns. Pauses 1 s after a pass that found no node.
void* IR_Code_Recv(void* arg);
// One pass of the thread with `stream` as its buffer: reads a record, then posts a decoded key to the
// menu queue or stores a learned stream for an armed learn request. Kel_Driver_GetIRCode's result.
int IR_Code_RecvOne(uint8_t* stream);

// The learn result, polled by the learn command after arming a request: 0 nothing yet, 1 stored,
// -1 storing failed. Reset by the learn command, set by the "IR RECV" thread (release) after it has
// disarmed the request and stored the stream.
extern std::atomic<int32_t> gIRLearnSuccess;
// Sets the learn result to 0 (nothing yet), before a request is armed.
void Kel_Driver_IRLearnReset();
// Waits up to `limit` for a learn result other than 0 and returns the result (0 after the wait).
int32_t Kel_Driver_IRLearnWait(std::chrono::milliseconds limit);

// Receives one record into `stream`: 0 when read, 1 when no frame came within the driver's wait,
// -1 when the node cannot be opened (logged when the node goes missing, not at each retry).
int Kel_Driver_GetIRCode(uint8_t* stream);
// Decodes a key frame's edge stamps: 0 with the command byte in *key_out, -2 for a foreign address,
// -3 when the command and its inverted copy disagree, -5 when a damaged bit cannot be corrected.
int Kel_Driver_TranIRCode(const uint8_t* stream, uint32_t* key_out);
// Checks a learned stream and removes its short bursts in place: the number of plausible runs
// (13..999 samples, counted before the clean-up), or -1 for a stream with six or more glitches.
int Kel_Driver_CheckIRLearnStream(uint8_t* stream);
// Learn mode on (on != 0) or off; 0, or -1 when the node cannot be opened.
int Kel_Driver_IRSetLearnMode(int on);
