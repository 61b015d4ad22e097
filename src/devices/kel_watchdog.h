// The hardware watchdog and the "Watch dog" thread that feeds it while the streams move.
#pragma once

#include <cstdint>

// Hardware watchdog, on an open descriptor of /dev/misc/ipcamera_wdt. 0, or -1 after printing.
int kv_wtd_get_timeout(int fd, int* out);
int kv_wtd_set_timeout(int fd, int seconds);
// One check of the "Watch dog" thread: feeds the watchdog when the stream progress counter has
// moved past *last_seen, which it then updates. 1 when it fed.
int kv_wtd_feed_if_moved(int fd, uint64_t* last_seen);
// Body of the "Watch dog" thread: never returns; ends the program with status 1 when the watchdog
// node cannot be opened.
void* kv_wtd_proc(void* arg);
