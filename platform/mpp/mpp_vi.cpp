// Media platform, video capture.
#include "mpp/mpp_vi.h"

#include "chips/decoder_chip.h"
#include "mpp/mpp_internal.h"

// The board wires the decoder chip's input 3 (composite/TV) to capture device 0 and input 4
// (camera) to capture device 1.
static constexpr int kFirstChipInput = 3;
static constexpr uint32_t kFieldWidth = 720, kPalFieldHeight = 288, kNtscFieldHeight = 240;

struct ViDevice {
    VI_PUB_ATTR_S pub{};
    bool pub_set = false;
    bool enabled = false;
    VI_CHN_ATTR_S chn{};
    bool chn_set = false;
    bool chn_enabled = false;
};

static ViDevice g_vi[VI_MAX_DEV];  // under mpp_lock

static int32_t vi_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_VI, kind);
}

// Checks the device and channel numbers and the system part; 0 or the code.
static int32_t check(VI_DEV dev, VI_CHN chn = 0) {
    if (dev < 0 || dev >= VI_MAX_DEV) return vi_err(MPP_ERR_INVALID_DEV);
    if (chn < 0 || chn >= VI_MAX_CHN) return vi_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return vi_err(MPP_ERR_SYS_NOTREADY);
    return 0;
}

void vi_reset() {
    for (ViDevice& d : g_vi) d = ViDevice{};
}

int32_t HI_MPI_VI_SetPubAttr(VI_DEV dev, const VI_PUB_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev)) return rc;
    if (!attr) return vi_err(MPP_ERR_NULL_PTR);
    if (attr->input_mode != VI_MODE_BT656 || attr->work_mode != VI_WORK_MODE_1D1 || attr->ad_type != AD_2815)
        return vi_err(MPP_ERR_NOT_SUPPORT);
    if (attr->norm != VIDEO_ENCODING_MODE_PAL && attr->norm != VIDEO_ENCODING_MODE_NTSC)
        return vi_err(MPP_ERR_ILLEGAL_PARAM);
    ViDevice& d = g_vi[dev];
    if (d.enabled) return vi_err(MPP_ERR_NOT_PERM);
    d.pub = *attr;
    d.pub_set = true;
    return 0;
}

int32_t HI_MPI_VI_Enable(VI_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev)) return rc;
    ViDevice& d = g_vi[dev];
    if (!d.pub_set) return vi_err(MPP_ERR_NOT_CONFIG);
    d.enabled = true;
    return 0;
}

int32_t HI_MPI_VI_Disable(VI_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev)) return rc;
    ViDevice& d = g_vi[dev];
    if (d.chn_enabled) return vi_err(MPP_ERR_NOT_PERM);
    d.enabled = false;
    return 0;
}

int32_t HI_MPI_VI_SetChnAttr(VI_DEV dev, VI_CHN chn, const VI_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev, chn)) return rc;
    if (!attr) return vi_err(MPP_ERR_NULL_PTR);
    ViDevice& d = g_vi[dev];
    if (!d.enabled) return vi_err(MPP_ERR_NOT_CONFIG);
    if (d.chn_enabled) return vi_err(MPP_ERR_NOT_PERM);
    const RECT_S& r = attr->capture_rect;
    uint32_t field_height = d.pub.norm == VIDEO_ENCODING_MODE_PAL ? kPalFieldHeight : kNtscFieldHeight;
    if (r.x < 0 || r.y < 0 || r.width == 0 || r.height == 0 || uint32_t(r.x) + r.width > kFieldWidth ||
        uint32_t(r.y) + r.height > field_height || attr->capsel < VI_CAPSEL_TOP ||
        attr->capsel > VI_CAPSEL_BOTH)
        return vi_err(MPP_ERR_ILLEGAL_PARAM);
    if (attr->pixel_format != PIXEL_FORMAT_YUV_SEMIPLANAR_420) return vi_err(MPP_ERR_NOT_SUPPORT);
    d.chn = *attr;
    d.chn_set = true;
    return 0;
}

int32_t HI_MPI_VI_EnableChn(VI_DEV dev, VI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev, chn)) return rc;
    ViDevice& d = g_vi[dev];
    if (!d.enabled || !d.chn_set) return vi_err(MPP_ERR_NOT_CONFIG);
    d.chn_enabled = true;
    return 0;
}

int32_t HI_MPI_VI_DisableChn(VI_DEV dev, VI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(dev, chn)) return rc;
    g_vi[dev].chn_enabled = false;
    return 0;
}

bool vi_source(VI_DEV dev, VI_CHN chn, ViSource* out) {
    if (dev < 0 || dev >= VI_MAX_DEV || chn != 0) return false;
    const ViDevice& d = g_vi[dev];
    if (!d.enabled || !d.chn_enabled || !decoder_chip_has_signal(kFirstChipInput + dev)) return false;
    out->source = dev;
    out->fps = d.pub.norm == VIDEO_ENCODING_MODE_PAL ? 25 : 30;
    return true;
}
