// Media platform, audio output: device 0 plays to the TV, channel 0 (and 1) feed it. Sound
// leaves at the rate of its attributes, in real time: a channel holds `frame_count` frames, and
// SendFrame waits (block 0) or is refused with MPP_ERR_BUSY (block 1) while they are all queued.
//
// The device takes its attributes while disabled, and cannot be disabled while a channel is
// enabled. Disabling a channel wakes a waiting sender, whose call then fails.
#pragma once

#include "mpp/mpp_ai.h"

constexpr int AO_MAX_DEV = 1;
constexpr int AO_MAX_CHN = 2;

int32_t HI_MPI_AO_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr);
int32_t HI_MPI_AO_Enable(AUDIO_DEV dev);
int32_t HI_MPI_AO_Disable(AUDIO_DEV dev);
int32_t HI_MPI_AO_EnableChn(AUDIO_DEV dev, AO_CHN chn);
int32_t HI_MPI_AO_DisableChn(AUDIO_DEV dev, AO_CHN chn);
int32_t HI_MPI_AO_SendFrame(AUDIO_DEV dev, AO_CHN chn, const AUDIO_FRAME_S* frame, int32_t block);
