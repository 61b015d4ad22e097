// Media platform, audio decoding: AAC decoder channels that take ADTS frames and hand out 16-bit
// stereo frames for the audio output.
//
// SendStream decodes one frame on the caller's thread and keeps its sound until GetData takes it;
// it waits while `buf_size` decoded frames are untaken. The recordings are mono under a header
// that says two channels, which FFmpeg decodes into the left channel only: the channel hands the
// first channel's sound out on both sides, as the stereo output needs.
//
// A waiting call gives up after a tenth of a second with MPP_ERR_TIMEOUT (ask again), and fails
// at once when its channel is destroyed, so a caller that looks at its own stop flag between
// calls never waits for good.
#pragma once

#include "mpp/mpp_aenc.h"
#include "mpp/mpp_ai.h"

constexpr int ADEC_MAX_CHN = 2;

enum ADEC_MODE_E : int32_t {
    ADEC_MODE_PACK = 0,    // whole frames
    ADEC_MODE_STREAM = 1,  // a stream in pieces; whole ADTS frames here
};

struct ADEC_CHN_ATTR_S {
    PAYLOAD_TYPE_E type;  // PT_AAC only
    uint32_t buf_size;    // decoded frames the channel keeps, 1..50
    ADEC_MODE_E mode;
    void* value;  // decoder attributes; none are needed for AAC
};

int32_t HI_MPI_ADEC_CreateChn(int32_t chn, const ADEC_CHN_ATTR_S* attr);
int32_t HI_MPI_ADEC_DestroyChn(int32_t chn);
// One ADTS frame; its time stamp goes with the sound it decodes to. A frame that does not decode
// gives no sound and is not an error.
int32_t HI_MPI_ADEC_SendStream(int32_t chn, const AUDIO_STREAM_S* stream);
int32_t HI_MPI_ADEC_GetData(int32_t chn, AUDIO_FRAME_S* frame);
int32_t HI_MPI_ADEC_ReleaseData(int32_t chn, const AUDIO_FRAME_S* frame);
