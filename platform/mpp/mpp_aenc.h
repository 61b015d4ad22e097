// Media platform, audio encoding. The encoders run inside the AV encoder (mpp_avenc.h), which takes
// the sound of an audio capture channel and hands out the encoded frames.
//
// AAC is encoded as AAC-LC whatever type the attributes ask for, each frame of 1024 samples with
// a 7-byte ADTS header (MPEG-4, no CRC) in front.
#pragma once

#include "mpp/mpp_common.h"

constexpr int AENC_MAX_CHN = 4;

enum AAC_TYPE_E : int32_t {
    AAC_TYPE_AACLC = 0,
    AAC_TYPE_EAAC = 1,
    AAC_TYPE_EAACPLUS = 2,
};

enum AAC_BPS_E : int32_t {
    AAC_BPS_16K = 16000,
    AAC_BPS_24K = 24000,
    AAC_BPS_32K = 32000,
    AAC_BPS_48K = 48000,
    AAC_BPS_64K = 64000,
};

struct AENC_ATTR_AAC_S {
    AAC_TYPE_E type;
    AAC_BPS_E bit_rate;
    AUDIO_SAMPLE_RATE_E sample_rate;
    AUDIO_BIT_WIDTH_E bit_width;
    AUDIO_SOUND_MODE_E sound_mode;  // mono only
};

struct AENC_CHN_ATTR_S {
    PAYLOAD_TYPE_E type;  // PT_AAC only
    uint32_t buf_size;    // encoded frames the channel may hold
    void* value;          // AENC_ATTR_AAC_S
};

struct AUDIO_STREAM_S {
    uint8_t* stream;  // one encoded frame with its ADTS header
    uint32_t len;
    uint64_t time_stamp;  // microseconds
    uint32_t seq;
};

int32_t HI_MPI_AENC_CreateChn(AENC_CHN chn, const AENC_CHN_ATTR_S* attr);
int32_t HI_MPI_AENC_DestroyChn(AENC_CHN chn);  // refused while an AV encoder uses the channel
