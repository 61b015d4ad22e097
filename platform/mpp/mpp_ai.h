// Media platform, audio capture: device 1 carries the decoder chip's sound, one channel per
// source and use. Channel c hears source c % 2: channels 0 and 1 feed the AAC encoders of the two
// AV channels, channels 2 and 3 carry the same two sources to the sound pass-through.
//
// The device takes its attributes while disabled. Enabling a device or channel twice is harmless.
// Each channel delivers `samples_per_frame` 16-bit mono samples every frame period, in real time;
// a source without signal is silent.
#pragma once

#include "mpp/mpp_common.h"

constexpr int AI_MAX_DEV = 2;  // device 0 is not wired on this board
constexpr int AI_MAX_CHN = 4;

struct AUDIO_FRAME_S {
    AUDIO_BIT_WIDTH_E bit_width;
    AUDIO_SOUND_MODE_E sound_mode;
    uint8_t* data;        // valid until the channel has delivered `frame_count` more frames
    uint32_t len;         // bytes
    uint64_t time_stamp;  // microseconds
    uint32_t seq;
};

// The echo-cancellation reference that GetFrame can also return; never valid here.
struct AEC_FRAME_S {
    AUDIO_FRAME_S ref_frame;
    bool valid;
};

int32_t HI_MPI_AI_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr);
int32_t HI_MPI_AI_Enable(AUDIO_DEV dev);
int32_t HI_MPI_AI_Disable(AUDIO_DEV dev);
int32_t HI_MPI_AI_EnableChn(AUDIO_DEV dev, AI_CHN chn);
int32_t HI_MPI_AI_DisableChn(AUDIO_DEV dev, AI_CHN chn);
// Takes the channel's next frame. block 0 waits for it (and fails when another thread disables the
// channel meanwhile); block 1 returns MPP_ERR_NO_DATA when it is not due yet. `aec` may be null.
int32_t HI_MPI_AI_GetFrame(AUDIO_DEV dev, AI_CHN chn, AUDIO_FRAME_S* frame, AEC_FRAME_S* aec, int32_t block);
