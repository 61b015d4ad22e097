// Media platform, video output: device 0 drives the TV screen through two output channels,
// channel 0 (the main window) and channel 1 (a window drawn above it). A capture channel bound to
// an output channel shows its live pictures in that channel's rectangle, scaled to it.
//
// The device takes its public attributes while disabled. While it is enabled a composer thread of
// the platform draws the enabled, bound channels over the background colour at the output's frame
// rate (25 a second for PAL, 30 for NTSC) and hands each frame to the TV screen. Disabling the
// device stops the output and shows the background; it keeps the channels' attributes, their
// enabled state and the bindings, so a reopened device shows the same windows again.
//
// An output channel takes one capture channel at a time: binding a bound output channel fails
// (MPP_ERR_EXIST) until it is unbound. One capture channel may feed both output channels.
//
// An enabled output channel that no capture feeds shows the decoded pictures sent to it
// (SendFrame), scaled to its rectangle; the last one stays until the next, an unbinding or a
// binding, or until the channel is disabled. SendFrame waits while the channel is paused and, with
// a frame rate set, until 1/|rate| s after the picture before: the channel takes at most |rate|
// pictures a second (0, the start value, sets no limit; the sign changes nothing). Disabling the
// channel wakes a waiting sender, whose call then fails.
#pragma once

#include "mpp/mpp_common.h"

constexpr int VO_MAX_DEV = 1;
constexpr int VO_MAX_CHN = 2;

struct VO_PUB_ATTR_S {
    VIDEO_NORM_E compose_mode;  // PAL: 720 x 576 frames, NTSC: 720 x 480
    uint32_t bg_color;          // 0xRRGGBB
};

struct VO_CHN_ATTR_S {
    uint32_t priority;
    RECT_S rect;  // within the frame of the device's norm
    bool zoom_enable;
};

int32_t HI_MPI_VO_SetPubAttr(VO_DEV dev, const VO_PUB_ATTR_S* attr);
int32_t HI_MPI_VO_Enable(VO_DEV dev);
int32_t HI_MPI_VO_Disable(VO_DEV dev);
// The TV encoder's flicker filter; the simulated screen has none to switch, so it only checks.
int32_t HI_MPI_VO_EnableDeflicker(VO_DEV dev);
int32_t HI_MPI_VO_SetChnAttr(VO_CHN chn, const VO_CHN_ATTR_S* attr);
int32_t HI_MPI_VO_GetChnAttr(VO_CHN chn, VO_CHN_ATTR_S* attr);
int32_t HI_MPI_VO_EnableChn(VO_CHN chn);
int32_t HI_MPI_VO_DisableChn(VO_CHN chn);

// Shows a decoded picture in the channel (copied; the caller keeps it). Refused with MPP_ERR_NOT_PERM
// while a capture channel is bound to it.
int32_t HI_MPI_VO_SendFrame(VO_CHN chn, const VIDEO_FRAME_INFO_S* frame);
// The shown picture holds and senders wait until ChnResume. Refused with MPP_ERR_NOT_PERM while a
// capture channel is bound to it.
int32_t HI_MPI_VO_ChnPause(VO_CHN chn);
int32_t HI_MPI_VO_ChnResume(VO_CHN chn);
int32_t HI_MPI_VO_SetFrameRate(VO_CHN chn, int32_t rate);

struct VO_QUERY_STATUS_S {
    uint32_t pics_held;  // the picture shown, if one was sent, and those waiting to be taken
};
int32_t HI_MPI_VO_Query(VO_CHN chn, VO_QUERY_STATUS_S* status);

// Capture-to-output binding; errors carry the capture part's module number.
int32_t HI_MPI_VI_BindOutput(VI_DEV dev, VI_CHN chn, VO_CHN voChn);
int32_t HI_MPI_VI_UnBindOutput(VI_DEV dev, VI_CHN chn, VO_CHN voChn);
