// Media platform, video decoding: H.264 decoder channels that take Annex-B frames into a stream
// buffer and hand out decoded 4:2:0 pictures for the video output.
//
// A channel is created with its picture size and stream buffer, then started. SendStream copies
// one frame into the stream buffer (block 0 waits while it is full: its bytes, or 16 frames); a decoder
// thread of the platform decodes the frames in order and keeps a few pictures for GetData. A picture stays
// the caller's until ReleaseData; the decoder waits while all its pictures are out or unclaimed.
//
// A frame that follows a jump in time stamps (a seek) or a frame without its reference picture
// gives no picture until the next IDR frame: the decoder never hands out a picture built on the
// wrong reference as valid. Stopping, destroying or the platform's exit wakes every waiting call,
// which then fails.
#pragma once

#include "mpp/mpp_common.h"

constexpr int VDEC_MAX_CHN = 2;

enum H264D_MODE_E : int32_t {
    H264D_MODE_STREAM = 0,  // the stream arrives in pieces of any size
    H264D_MODE_FRAME = 1,   // each SendStream carries one whole frame
};

struct VDEC_ATTR_H264_S {
    uint32_t pic_width;
    uint32_t pic_height;
    uint32_t ref_frame_num;  // 1..16
    H264D_MODE_E mode;       // frame mode only here
    uint32_t priority;
};

struct VDEC_CHN_ATTR_S {
    PAYLOAD_TYPE_E type;  // PT_H264 only
    uint32_t buf_size;    // stream buffer, bytes; at least width x height
    void* value;          // VDEC_ATTR_H264_S
};

struct VDEC_STREAM_S {
    uint8_t* addr;
    uint32_t len;
    uint64_t pts;  // microseconds
};

struct VDEC_DATA_S {
    VIDEO_FRAME_INFO_S frame;
    bool valid;  // false: a picture the decoder could not build; give it back unseen
};

struct VDEC_CHN_STAT_S {
    uint32_t left_stream_frames;  // frames sent and not yet decoded
    uint32_t left_pics;           // pictures decoded and not yet taken
    bool started;
};

int32_t HI_MPI_VDEC_CreateChn(int32_t chn, const VDEC_CHN_ATTR_S* attr, void* reserved);
int32_t HI_MPI_VDEC_DestroyChn(int32_t chn);
int32_t HI_MPI_VDEC_StartRecvStream(int32_t chn);
int32_t HI_MPI_VDEC_StopRecvStream(int32_t chn);
int32_t HI_MPI_VDEC_SendStream(int32_t chn, const VDEC_STREAM_S* stream, int32_t block);
// block 1 returns MPP_ERR_NO_DATA at once when no picture waits; block 0 waits for one, or fails
// once the stream is stopped and no picture is left.
int32_t HI_MPI_VDEC_GetData(int32_t chn, VDEC_DATA_S* data, int32_t block);
int32_t HI_MPI_VDEC_ReleaseData(int32_t chn, const VDEC_DATA_S* data);
int32_t HI_MPI_VDEC_Query(int32_t chn, VDEC_CHN_STAT_S* stat);
