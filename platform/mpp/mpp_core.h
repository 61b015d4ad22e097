// The footing of the media platform's library, under every part: its one lock, its clock and
// whether the system part is up. It calls no part, so no part depends on another through it.
//
// One lock, mpp_lock(), guards every table of the platform and each encoder channel's stream
// buffer. It is held for short steps only: never while a picture or sound is encoded, never while a
// thread is joined; a call that waits releases it through its condition variable.
#pragma once

#include <cstdint>
#include <mutex>

std::mutex& mpp_lock();

// Microseconds of the platform's clock (monotonic); every time stamp counts in it.
uint64_t mpp_now_us();

// Set by HI_MPI_SYS_Init, cleared by HI_MPI_SYS_Exit. REQUIRES mpp_lock.
bool mpp_sys_ready();
void mpp_set_sys_ready(bool ready);
