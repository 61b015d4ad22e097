// The deadline of a client's upload (the infrared tables, the firmware). An upload is read on the
// "INTRANET" thread and holds every other client while it lasts, so it gets an overall end derived
// from its declared length at a floor rate: a client that drips its bytes holds the others no longer
// than an honest slow client would. The receive time-out of the socket alone ends only a client that
// stops altogether.
#pragma once

#include <chrono>
#include <cstdint>

// The slowest an upload may be on average, and the time every upload gets on top.
inline constexpr uint64_t kUploadFloorBytesPerSecond = 16 * 1024;
inline constexpr std::chrono::seconds kUploadGrace{5};
// What Kel_Upload_Read returns when the deadline passed.
inline constexpr int kUploadLate = -2;

using KelDeadline = std::chrono::steady_clock::time_point;

// The end of an upload of `length` bytes that begins now.
KelDeadline Kel_Upload_Deadline(uint64_t length);
// Reads until `size` bytes have arrived from `socket`: `size`; the count so far at the end of the
// stream; -1 on an error (the socket's time-out included); kUploadLate when `deadline` passed first.
int Kel_Upload_Read(int socket, uint8_t* buffer, unsigned size, KelDeadline deadline);
