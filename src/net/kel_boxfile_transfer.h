// Exact-count reads and writes for bulk data on a control connection (firmware upload, infrared
// tables). They run on the caller's thread and wait on the connection, which is why the network
// loop bounds each wait on a control connection with a receive and send time-out.
//
// Also the state of the transfers of recorded files to clients (downloads and video on demand).
#pragma once

#include <atomic>

// TranFileState: 0 idle, 1 requested, 2 transferring, 3 finished or cancelled. At most one transfer
// runs in the device; the recorder and the menu read it. Downloads are not built yet: it stays idle.
extern std::atomic<int> g_tranfile_stats;

// One receive of up to `size` bytes, repeated when a signal interrupts it: the count, 0 at the end
// of the stream, -1 on an error (a time-out included).
int vs_read(int socket, void* buffer, int size);
// One write, repeated when a signal interrupts it: the count or -1.
int vs_write(int fd, const void* data, int length);
// Reads until `size` bytes have arrived and returns `size`; at the end of the stream the count so
// far; -1 on an error.
int vs_read_loop(int socket, char* buffer, unsigned size);
// Writes until `length` bytes went out; as vs_read_loop.
int vs_write_loop(int fd, const char* data, unsigned length);
