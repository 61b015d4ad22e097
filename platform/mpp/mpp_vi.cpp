// Media platform, video capture.
#include "mpp/mpp_vi.h"

#include "chips/decoder_chip.h"
#include "mpp/mpp_internal.h"

// The board wires the decoder chip's input 3 (composite/TV) to capture device 0 and input 4
// (camera) to capture device 1.
static constexpr int kFirstChipInput = 3;
static constexpr uint32_t kFieldWidth = 720, kPalFieldHeight = 288, kNtscFieldHeight = 240;

static constexpr MppDeviceTable kVi{MPP_MOD_VI, 0, VI_MAX_DEV - 1, VI_MAX_CHN};

struct ViChannel {
    VI_CHN_ATTR_S attr{};
    bool attr_set = false;
    bool enabled = false;
};
using ViDevice = MppDevice<VI_PUB_ATTR_S, ViChannel, VI_MAX_CHN>;

static ViDevice g_vi[VI_MAX_DEV];  // under mpp_lock

void vi_reset() {
    for (ViDevice& d : g_vi) d = ViDevice{};
}

int32_t HI_MPI_VI_SetPubAttr(VI_DEV dev, const VI_PUB_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev)) return rc;
    if (!attr) return kVi.err(MPP_ERR_NULL_PTR);
    if (attr->input_mode != VI_MODE_BT656 || attr->work_mode != VI_WORK_MODE_1D1 || attr->ad_type != AD_2815)
        return kVi.err(MPP_ERR_NOT_SUPPORT);
    if (attr->norm != VIDEO_ENCODING_MODE_PAL && attr->norm != VIDEO_ENCODING_MODE_NTSC)
        return kVi.err(MPP_ERR_ILLEGAL_PARAM);
    return g_vi[dev].set_attr(kVi, *attr);
}

int32_t HI_MPI_VI_Enable(VI_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev)) return rc;
    return g_vi[dev].enable(kVi);
}

int32_t HI_MPI_VI_Disable(VI_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev)) return rc;
    return g_vi[dev].disable(kVi, MPP_ERR_NOT_PERM);
}

int32_t HI_MPI_VI_SetChnAttr(VI_DEV dev, VI_CHN chn, const VI_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev, chn)) return rc;
    if (!attr) return kVi.err(MPP_ERR_NULL_PTR);
    ViDevice& d = g_vi[dev];
    if (!d.enabled) return kVi.err(MPP_ERR_NOT_CONFIG);
    ViChannel& c = d.chn[chn];
    if (c.enabled) return kVi.err(MPP_ERR_NOT_PERM);
    const RECT_S& r = attr->capture_rect;
    uint32_t field_height = d.attr.norm == VIDEO_ENCODING_MODE_PAL ? kPalFieldHeight : kNtscFieldHeight;
    if (r.x < 0 || r.y < 0 || r.width == 0 || r.height == 0 || uint32_t(r.x) + r.width > kFieldWidth ||
        uint32_t(r.y) + r.height > field_height || attr->capsel < VI_CAPSEL_TOP ||
        attr->capsel > VI_CAPSEL_BOTH)
        return kVi.err(MPP_ERR_ILLEGAL_PARAM);
    if (attr->pixel_format != PIXEL_FORMAT_YUV_SEMIPLANAR_420) return kVi.err(MPP_ERR_NOT_SUPPORT);
    c.attr = *attr;
    c.attr_set = true;
    return 0;
}

int32_t HI_MPI_VI_EnableChn(VI_DEV dev, VI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev, chn)) return rc;
    ViDevice& d = g_vi[dev];
    if (!d.enabled || !d.chn[chn].attr_set) return kVi.err(MPP_ERR_NOT_CONFIG);
    d.chn[chn].enabled = true;
    return 0;
}

int32_t HI_MPI_VI_DisableChn(VI_DEV dev, VI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVi.check(dev, chn)) return rc;
    g_vi[dev].chn[chn].enabled = false;
    return 0;
}

bool vi_source(VI_DEV dev, VI_CHN chn, ViSource* out) {
    if (!kVi.has(dev, chn)) return false;
    const ViDevice& d = g_vi[dev];
    if (!d.enabled || !d.chn[chn].enabled || !decoder_chip_has_signal(kFirstChipInput + dev)) return false;
    out->source = dev;
    out->fps = d.attr.norm == VIDEO_ENCODING_MODE_PAL ? 25 : 30;
    return true;
}
