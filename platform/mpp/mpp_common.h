// Media platform: types and error codes shared by every part of the platform's library.
//
// Every HI_MPI_* call returns 0 or a 32-bit error code 0xA0MM8KKK: MM names the part of the platform
// (MppModule), KKK the kind of error (MppErrKind). Callers only log these in hexadecimal, but two
// kinds must stay apart from the rest: MPP_ERR_NO_DATA ("nothing yet, ask again") and
// MPP_ERR_TIMEOUT (a waiting call gave up), which are not configuration errors.
#pragma once

#include <cstdint>

enum MppModule : uint32_t {
    MPP_MOD_VB = 1,
    MPP_MOD_SYS = 2,
    MPP_MOD_VI = 8,
    MPP_MOD_VO = 9,
    MPP_MOD_VDEC = 10,
    MPP_MOD_VENC = 7,
    MPP_MOD_AI = 15,
    MPP_MOD_AO = 16,
    MPP_MOD_AENC = 17,
    MPP_MOD_ADEC = 18,
    MPP_MOD_AVENC = 20,
};

enum MppErrKind : uint32_t {
    MPP_ERR_INVALID_DEV = 1,    // device number out of range
    MPP_ERR_INVALID_CHN = 2,    // channel or handle number out of range
    MPP_ERR_ILLEGAL_PARAM = 3,  // an attribute the platform cannot take
    MPP_ERR_EXIST = 4,          // created already
    MPP_ERR_UNEXIST = 5,        // not created
    MPP_ERR_NULL_PTR = 6,
    MPP_ERR_NOT_CONFIG = 7,  // attributes not set, or a needed part not set up
    MPP_ERR_NOT_SUPPORT = 8,
    MPP_ERR_NOT_PERM = 9,  // not allowed in the present state (enabled, started, bound)
    MPP_ERR_NO_MEM = 12,
    MPP_ERR_NO_DATA = 14,       // nothing to hand out yet
    MPP_ERR_SYS_NOTREADY = 16,  // the system part is not initialised
    MPP_ERR_BUSY = 18,          // in use by another part
    MPP_ERR_TIMEOUT = 19,       // a waiting call gave up
};

constexpr int32_t mpp_error(MppModule module, MppErrKind kind) {
    return int32_t(0xA0000000u | (uint32_t(module) << 16) | 0x8000u | uint32_t(kind));
}
constexpr MppErrKind mpp_error_kind(int32_t code) {
    return MppErrKind(uint32_t(code) & 0xFFFu);
}

// Payload types.
enum PAYLOAD_TYPE_E : int32_t {
    PT_AAC = 37,
    PT_H264 = 96,
};

enum VIDEO_NORM_E : int32_t {
    VIDEO_ENCODING_MODE_PAL = 0,
    VIDEO_ENCODING_MODE_NTSC = 1,
};

enum PIXEL_FORMAT_E : int32_t {
    PIXEL_FORMAT_YUV_SEMIPLANAR_420 = 19,
    PIXEL_FORMAT_YUV_PLANAR_420 = 20,
};

// A decoded picture, as the video decoder hands it out and the video output takes it: 4:2:0
// planes (Y, U, V) owned by the decoder until the picture is given back.
struct VIDEO_FRAME_INFO_S {
    uint32_t width;
    uint32_t height;
    PIXEL_FORMAT_E pixel_format;  // planar only here
    uint8_t* planes[3];
    int32_t strides[3];
    uint64_t pts;  // microseconds
    uint32_t id;   // the decoder's name for the picture
};

struct RECT_S {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

// Audio attributes shared by capture, encoding and output.
enum AUDIO_SAMPLE_RATE_E : int32_t {
    AUDIO_SAMPLE_RATE_8000 = 8000,
    AUDIO_SAMPLE_RATE_16000 = 16000,
    AUDIO_SAMPLE_RATE_32000 = 32000,
    AUDIO_SAMPLE_RATE_44100 = 44100,
    AUDIO_SAMPLE_RATE_48000 = 48000,
};

enum AUDIO_BIT_WIDTH_E : int32_t {
    AUDIO_BIT_WIDTH_8 = 0,
    AUDIO_BIT_WIDTH_16 = 1,
};

// The platform spells mono this way.
enum AUDIO_SOUND_MODE_E : int32_t {
    AUDIO_SOUND_MODE_MOMO = 0,
    AUDIO_SOUND_MODE_STEREO = 1,
};

// Device, channel and group numbers.
using VI_DEV = int32_t;
using VI_CHN = int32_t;
using VO_DEV = int32_t;
using VO_CHN = int32_t;
using VENC_GRP = int32_t;
using VENC_CHN = int32_t;
using AUDIO_DEV = int32_t;
using AI_CHN = int32_t;
using AO_CHN = int32_t;
using AENC_CHN = int32_t;

enum AIO_MODE_E : int32_t {
    AIO_MODE_I2S_MASTER = 0,
    AIO_MODE_I2S_SLAVE = 1,
};

struct AIO_ATTR_S {
    AUDIO_SAMPLE_RATE_E sample_rate;
    AUDIO_BIT_WIDTH_E bit_width;  // 16-bit only
    AIO_MODE_E work_mode;
    AUDIO_SOUND_MODE_E sound_mode;  // mono only
    uint32_t ext_flag;
    uint32_t frame_count;        // frames a channel keeps: 2..50
    uint32_t samples_per_frame;  // 80..2048
};

// H.264 encoding: a channel's attributes and the packs of its stream, shared by the encoder and the
// AV encoder that hands its frames out.
struct VENC_ATTR_H264_S {
    uint32_t width;
    uint32_t height;
    uint32_t priority;
    bool main_stream;
    bool by_field;      // capture by field
    bool field_encode;  // encode fields as pictures; frames only here
    bool cbr;           // constant bit rate, else variable up to twice the rate
    uint32_t pic_level;
    uint32_t gop;  // frames from one IDR to the next
    uint32_t max_delay;
    uint32_t buf_size;          // stream buffer, bytes; at least width x height
    bool by_frame;              // hand out whole frames
    uint32_t bitrate;           // kbit/s
    uint32_t vi_framerate;      // pictures a second from the capture
    uint32_t target_framerate;  // pictures a second encoded, at most vi_framerate
};

// NAL unit types as H.264 numbers them.
enum H264E_NALU_TYPE_E : int32_t {
    H264E_NALU_PSLICE = 1,
    H264E_NALU_IDRSLICE = 5,
    H264E_NALU_SEI = 6,
    H264E_NALU_SPS = 7,
    H264E_NALU_PPS = 8,
};

struct VENC_PACK_S {
    uint8_t* addr[2];  // the pack's two segments; the second is empty unless the pack wraps
    uint32_t len[2];
    uint64_t pts;  // capture time, microseconds
    H264E_NALU_TYPE_E nal_type;
    bool field_end;
    bool frame_end;  // set on the frame's last pack
};
