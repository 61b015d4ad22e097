// Helpers for unit tests that run the media start-up, which starts the TV's sound pass-through and
// its picture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chips/decoder_chip.h"
#include "media/kel_avenc_cb.h"
#include "media/kel_local_out.h"
#include "media/kel_media.h"
#include "media/kel_mppavenc_init.h"
#include "mpp/mpp_sys.h"
#include "system/kel_pthread_mng.h"
#include "test_support.h"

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

// The media part of a program start on the board root as it is (which needs /run): a PAL signal on
// both inputs, no channel set up yet, then the platform and both AV channels with the TV output.
inline void StartMedia() {
    decoder_chip_set_signal(3, true, DECODER_PAL);
    decoder_chip_set_signal(4, true, DECODER_PAL);
    HI_MPI_SYS_Exit();
    gAllChnConf.chn_count = 0;
    gAllChnConf.vi_enabled[0] = gAllChnConf.vi_enabled[1] = 0;
    gAllChnConf.ai_enabled = 0;
    gAllChnConf.pip_device = gAllChnConf.pip_corner = 0;
    CaptureOutput([] {
        ASSERT_EQ(Kel_MppSys_Init(), 0);
        ASSERT_EQ(Kel_Avenc_Init(1, 1, 1, 37), 0);
    });
}

// Every consumer of both channels removed, the pass-through stopped and the platform down.
inline void StopMedia() {
    for (int channel = 0; channel < 2; channel++)
        for (int slot = 0; slot < 4; slot++) AVEnc_CB_Remove(channel, slot);
    CaptureOutput([] { StopPassThrough(); });
    HI_MPI_SYS_Exit();
}
