// Media platform, H.264 encoding. A group is bound to one capture channel; one encoder channel is
// registered to a group and encodes its pictures. The encoded frames reach the program through the
// AV encoder (mpp_avenc.h), which pairs them with the audio.
//
// The encoded stream: each frame is a list of packs, one NAL unit per pack, each beginning with a
// 4-byte start code. A key frame is an IDR frame whose packs are, in order, the sequence parameter
// set, the picture parameter set, sometimes a SEI, and the IDR slice; every other frame is one P
// slice. IDR frames come every `gop` frames, and at once after RequestIDR. There are no B frames.
// Packs live in the channel's stream buffer (`buf_size` bytes, used as a ring), so a pack that
// reaches the buffer's end goes on at its start: its second segment is then non-empty.
#pragma once

#include "mpp/mpp_common.h"

constexpr int VENC_MAX_GRP = 4;
constexpr int VENC_MAX_CHN = 4;

// Picture sizes the encoder takes: even widths and heights, up to the full frame.
constexpr uint32_t VENC_MIN_WIDTH = 16, VENC_MAX_WIDTH = 720;
constexpr uint32_t VENC_MIN_HEIGHT = 16, VENC_MAX_HEIGHT = 576;

struct VENC_CHN_ATTR_S {
    PAYLOAD_TYPE_E type;  // PT_H264 only
    void* value;          // VENC_ATTR_H264_S
};

// Watermarks are not offered: CreateChn takes a null one.
struct VENC_WM_ATTR_S;

struct VENC_STREAM_S {
    VENC_PACK_S* packs;
    uint32_t pack_count;
    uint32_t seq;  // frame sequence number of the channel, from 0
};

int32_t HI_MPI_VENC_CreateGroup(VENC_GRP grp);
int32_t HI_MPI_VENC_DestroyGroup(VENC_GRP grp);  // refused while bound or with a channel registered
int32_t HI_MPI_VENC_BindInput(VENC_GRP grp, VI_DEV dev, VI_CHN chn);
int32_t HI_MPI_VENC_UnbindInput(VENC_GRP grp);
int32_t HI_MPI_VENC_CreateChn(VENC_CHN chn, const VENC_CHN_ATTR_S* attr, const VENC_WM_ATTR_S* wm);
int32_t HI_MPI_VENC_DestroyChn(VENC_CHN chn);  // refused while registered or used by an AV encoder
int32_t HI_MPI_VENC_RegisterChn(VENC_GRP grp, VENC_CHN chn);
int32_t HI_MPI_VENC_UnRegisterChn(VENC_CHN chn);  // refused while an AV encoder uses the channel
int32_t HI_MPI_VENC_StopRecvPic(VENC_CHN chn);
// Attributes of a created channel. While it runs only the bit rate, target frame rate, CBR flag and
// GOP may change; a change of size is refused. The bit rate follows from the next frame on, the
// others restart the encoder with an IDR frame.
int32_t HI_MPI_VENC_GetChnAttr(VENC_CHN chn, VENC_CHN_ATTR_S* attr);
int32_t HI_MPI_VENC_SetChnAttr(VENC_CHN chn, const VENC_CHN_ATTR_S* attr);
int32_t HI_MPI_VENC_RequestIDR(VENC_CHN chn);
