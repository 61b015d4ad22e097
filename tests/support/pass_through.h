// Helpers for unit tests that run the media start-up, which starts the TV's sound pass-through and
// its picture.
#pragma once

#include <chrono>
#include <thread>

#include "kel_local_out.h"
#include "kel_pthread_mng.h"

// Stops the pass-through and waits until its thread has left the registry, so that neither its end
// nor its errors after a platform exit show in a later test's captured output.
inline void StopPassThrough() {
    if (s_AiAo.run != 1) return;
    int threads = Kel_PthreadMng_Count();
    Kel_Ai2Ao_Disable();
    for (int i = 0; i < 3000 && Kel_PthreadMng_Count() >= threads; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Stops the TV output altogether (sound and picture), for tests of other parts that would otherwise
// share the machine with the output's composing.
inline void StopLocalOutput() {
    StopPassThrough();
    Kel_VoDev_Close();
}
