// Media platform, AV encoder: joins one H.264 encoder channel and one AAC encoder channel (with its
// audio capture channel) into a stream of pairs. A started AV channel runs a thread of its own that
// takes the pictures and sound as the inputs deliver them, encodes both and queues pairs: one
// video frame with the audio frames whose time stamps are at or before the frame's. A pair stays
// with the caller from GetStream until ReleaseStream.
#pragma once

#include "mpp/mpp_aenc.h"
#include "mpp/mpp_venc.h"

using AVENC_CHN = int32_t;

enum AVENC_OPERATION_E : int32_t {
    AVENC_OPERATION_VIDEO = 1,
    AVENC_OPERATION_AUDIO = 2,
    AVENC_OPERATION_BOTH = 3,
};

struct AVENC_STREAM_S {
    VENC_STREAM_S* video;  // encoded video frames, in time order
    uint32_t video_count;
    AUDIO_STREAM_S* audio;  // encoded audio frames, in time order
    uint32_t audio_count;
    uint64_t id;  // the platform's own: which pair ReleaseStream gives back
};

// Creates an AV channel on audio capture device `ai_dev`, channel `ai_chn`, encoder channel `venc_chn`
// (registered to a group bound to a capture channel) and audio encoder channel `aenc_chn`, each used
// by no other AV channel. Handles are not reused while the program runs.
int32_t HI_MPI_AVENC_CreatCH(AUDIO_DEV ai_dev, AI_CHN ai_chn, VENC_CHN venc_chn, AENC_CHN aenc_chn,
                             AVENC_CHN* handle);
// `force` also stops a started channel; a channel whose pairs are not all given back is not destroyed.
int32_t HI_MPI_AVENC_DestroyCH(AVENC_CHN handle, bool force);
int32_t HI_MPI_AVENC_StartCH(AVENC_CHN handle, AVENC_OPERATION_E op, int32_t priority);
int32_t HI_MPI_AVENC_StopCH(AVENC_CHN handle, AVENC_OPERATION_E op);
// Takes the next pair. block 0 waits for it: up to about a second (MPP_ERR_TIMEOUT), and fails at
// once when another thread stops or destroys the channel; block 1 returns MPP_ERR_NO_DATA when none
// is ready.
int32_t HI_MPI_AVENC_GetStream(AVENC_CHN handle, AVENC_STREAM_S* pair, int32_t block);
int32_t HI_MPI_AVENC_ReleaseStream(AVENC_CHN handle, AVENC_STREAM_S* pair);
