// Media platform, video capture: devices 0 and 1, each with capture channel 0, fed by the decoder
// chip's outputs for the composite/TV input (device 0) and the camera input (device 1).
//
// A device takes its public attributes while disabled, then is enabled; its channel takes the
// channel attributes and is enabled. Enabling twice is harmless. While its decoder input has no
// signal an enabled channel captures nothing, so an encoder bound to it gets no pictures.
#pragma once

#include "mpp/mpp_common.h"

constexpr int VI_MAX_DEV = 2;
constexpr int VI_MAX_CHN = 1;

enum VI_INPUT_MODE_E : int32_t { VI_MODE_BT656 = 0 };
enum VI_WORK_MODE_E : int32_t { VI_WORK_MODE_1D1 = 0 };
enum VI_AD_TYPE_E : int32_t { AD_2815 = 0 };
enum VI_CAPSEL_E : int32_t { VI_CAPSEL_TOP = 0, VI_CAPSEL_BOTTOM = 1, VI_CAPSEL_BOTH = 2 };

struct VI_PUB_ATTR_S {
    VI_INPUT_MODE_E input_mode;
    VI_WORK_MODE_E work_mode;
    VI_AD_TYPE_E ad_type;
    VIDEO_NORM_E norm;  // PAL captures 25 pictures a second, NTSC 30
    RECT_S rect;
};

struct VI_CHN_ATTR_S {
    RECT_S capture_rect;  // one field: 720 x 288 (PAL) or 720 x 240 (NTSC)
    VI_CAPSEL_E capsel;
    bool down_scale;
    bool chroma_resample;
    bool high_priority;
    PIXEL_FORMAT_E pixel_format;
};

int32_t HI_MPI_VI_SetPubAttr(VI_DEV dev, const VI_PUB_ATTR_S* attr);
int32_t HI_MPI_VI_Enable(VI_DEV dev);
int32_t HI_MPI_VI_Disable(VI_DEV dev);  // refused while its channel is enabled
int32_t HI_MPI_VI_SetChnAttr(VI_DEV dev, VI_CHN chn, const VI_CHN_ATTR_S* attr);
int32_t HI_MPI_VI_EnableChn(VI_DEV dev, VI_CHN chn);
int32_t HI_MPI_VI_DisableChn(VI_DEV dev, VI_CHN chn);
