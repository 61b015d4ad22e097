// Local TV output: which source the TV shows full screen with its sound, the picture-in-picture
// window with the other source, and the building blocks over the platform's video output, the
// capture-to-output bindings and the "Ai to Ao" sound pass-through thread.
//
// Called by start-up, the menu thread and the record scheduler's thread; the channel rebuilds rely
// on the encode lock and the consumer records on the registry lock. Owns s_AiAo and the pass-through
// thread, g_local_audio_chnl, /dvs/lastSource and /dvs/pipPosition; writes the desktop's source
// fields and the window's corner and device in gAllChnConf.
//
// Results are 0 or a sum of platform results; -1 when no channel is available.
#pragma once

#include <atomic>
#include <cstdint>

// The pass-through's route; the run flag is what the thread polls.
struct AudioBypass {
    std::atomic<int32_t> run;
    int32_t ai_dev;  // always 1
    int32_t ai_chn;
    int32_t ao_dev;
    int32_t ao_chn;
    int32_t spare;
};
extern AudioBypass s_AiAo;

// The decoder chip's audio port last chosen for the main window (3 or 4); the player restores it.
extern std::atomic<int32_t> g_local_audio_chnl;

int Kel_LocalOut_PowerOn();
int Kel_LocalOut_PowerOff();
// The output's standby form again (AV channel 0 full screen with its sound), for the recorder once
// it has woken the external receiver while the desktop is off.
int Kel_LocalOut_Standby();
int Kel_LocalOut_ChangeSource();
int Kel_LocalOut_On();
int Kel_LocalOut_Off();
int Kel_LocalOut_EncOn();
int Kel_LocalOut_EncOff();
int Kel_LocalOut_OpenPIP();
int Kel_LocalOut_ClosePIP();
int Kel_LocalOut_PIPPosition();
int Kel_LocalOut_PIPSwap();

// Building blocks. layout 4 is the full frame, layout 0 a third of it each way; corner 1..4 places
// a window from the top left clockwise, anything else at (0, 0). norm 0 PAL, 1 NTSC.
int Kel_VoDev_Open(int norm);
int Kel_VoDev_Close();
int Kel_VoChn_Start(int layout, int norm, int outputChannel, int corner);
int Kel_VoChn_Stop(int outputChannel);
int Kel_Vo_Reset();
int Kel_Vi2Vo(int device, int captureChannel, int outputChannel);
int Kel_Vi2Vo_Disable(int device, int captureChannel, int outputChannel);
int Kel_Pip_Open(int corner, int device);
int Kel_Pip_Close();
int Kel_Pip_Swap();
// (Re)starts the sound pass-through from audio capture channel `captureChannel` of device 1 once
// the previous pass-through has ended; 0 or -1.
int Kel_Ai2Ao(int captureChannel, int outputDevice, int outputChannel);
// Tells the pass-through to stop and waits until it has let go of its capture channel and the
// output, so the next user of the output finds it free; 0.
int Kel_Ai2Ao_Disable();
