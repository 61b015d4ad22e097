// Media platform, video output: the output channels, their bindings to capture, and the composer
// thread that draws them into the TV screen's video layer.
//
// A window shows the capture's test picture drawn straight at the window's size (the pictures are
// synthetic, so drawing them small is the scaling) and converted to RGB by libswscale into its
// place in the frame: a few milliseconds per frame at full size. A window fed by SendFrame shows a
// copy of the last picture sent, scaled to the window by libswscale.
#include "mpp/mpp_vo.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

#include "board/board.h"
#include "devices/tv_screen.h"
#include "mpp/mpp_internal.h"
#include "mpp/mpp_vi.h"

namespace {

constexpr int kUnbound = -1;

// A copy of a decoded picture, shared by the channel and the composer drawing it.
struct SentPicture {
    uint32_t width, height;
    int strides[3];
    std::vector<uint8_t> planes[3];
};

struct VoChannel {
    VO_CHN_ATTR_S attr{};
    bool attr_set = false;
    bool enabled = false;
    VI_DEV bound_dev = kUnbound;                 // capture device, channel 0, feeding this window
    std::shared_ptr<const SentPicture> picture;  // shown while no capture feeds the window
    bool paused = false;
    int32_t rate = 0;            // pictures a second at most; 0 no limit
    uint64_t last_taken_us = 0;  // when the last picture was taken
    uint32_t senders = 0;        // SendFrame calls waiting
};

constexpr MppDeviceTable kVo{MPP_MOD_VO, 0, VO_MAX_DEV - 1, VO_MAX_CHN};

struct VoDevice : MppDevice<VO_PUB_ATTR_S, VoChannel, VO_MAX_CHN> {
    std::jthread composer;  // runs while enabled
};

VoDevice g_vo;  // under mpp_lock
// With mpp_lock: wakes the composer to end. Never destroyed, so a composer still running when the
// program ends can be told to stop by g_vo's destructor.
std::condition_variable_any& g_vo_stopping = *new std::condition_variable_any;
// With mpp_lock: a channel was resumed, disabled, bound or re-timed (wakes waiting senders).
std::condition_variable g_vo_sent;

// The output's calls name either the device or a channel of device 0.
int32_t check_chn(VO_CHN chn) {
    return kVo.check(0, chn);
}

uint32_t frame_height(VIDEO_NORM_E norm) {
    return norm == VIDEO_ENCODING_MODE_NTSC ? 480 : 576;
}

// What one frame shows, taken under the lock.
struct Window {
    RECT_S rect;
    bool live;  // false: the bound input has no picture now, the window is black
    ViSource capture;
    std::shared_ptr<const SentPicture> picture;  // a window fed by SendFrame instead
};
struct FramePlan {
    uint32_t height, bg;
    uint32_t fps;
    std::vector<Window> windows;  // bottom first
};

FramePlan plan_frame() {
    FramePlan plan{frame_height(g_vo.attr.compose_mode),
                   g_vo.attr.bg_color,
                   g_vo.attr.compose_mode == VIDEO_ENCODING_MODE_NTSC ? 30u : 25u,
                   {}};
    for (const VoChannel& c : g_vo.chn) {
        if (!c.enabled || !c.attr_set) continue;
        if (c.bound_dev == kUnbound) {
            if (c.picture) plan.windows.push_back({c.attr.rect, false, {}, c.picture});
            continue;
        }
        Window w{c.attr.rect, false, {}, nullptr};
        w.live = vi_source(c.bound_dev, 0, &w.capture);
        plan.windows.push_back(w);
    }
    return plan;
}

// Draws frames until asked to stop. The swscale contexts and buffers are the thread's own.
class Composer {
  public:
    void run(std::stop_token stop) {
        board_name_thread("sim vo");
        std::unique_lock l(mpp_lock());
        while (!stop.stop_requested()) {
            FramePlan plan = plan_frame();
            l.unlock();
            draw(plan);
            tv_screen_set_video(rgb_.data(), kTvWidth, int(plan.height), kTvWidth * 3);
            l.lock();
            g_vo_stopping.wait_for(l, stop, std::chrono::microseconds(1000000 / plan.fps),
                                   [] { return false; });
        }
    }
    ~Composer() {
        sws_freeContext(sws_);
        sws_freeContext(sws_sent_);
    }

  private:
    void draw(const FramePlan& plan) {
        // Always a PAL-sized canvas: an NTSC frame hands on only its top 480 rows, so a window
        // reaching below them is cut at the screen's edge.
        rgb_.resize(size_t(kTvWidth) * kTvHeight * 3);
        fill(0, 0, kTvWidth, kTvHeight, plan.bg);
        for (const Window& w : plan.windows) {
            if (w.picture) {
                draw_sent(w);
                continue;
            }
            if (!w.live) {
                fill(w.rect.x, w.rect.y, w.rect.width, w.rect.height, 0);
                continue;
            }
            const uint32_t width = w.rect.width, height = w.rect.height;
            const int strides[3] = {int(width), int((width + 1) / 2), int((width + 1) / 2)};
            yuv_.resize(size_t(width) * height + 2 * size_t(strides[1]) * ((height + 1) / 2));
            uint8_t* planes[3] = {yuv_.data(), yuv_.data() + size_t(width) * height, nullptr};
            planes[2] = planes[1] + size_t(strides[1]) * ((height + 1) / 2);
            uint64_t index = mpp_now_us() * w.capture.fps / 1000000;
            picture_draw(w.capture.source, width, height, index, planes, strides);
            sws_ = sws_getCachedContext(sws_, int(width), int(height), AV_PIX_FMT_YUV420P, int(width),
                                        int(height), AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            if (!sws_) continue;
            uint8_t* dst[1] = {rgb_.data() + (size_t(w.rect.y) * kTvWidth + size_t(w.rect.x)) * 3};
            const int dst_stride[1] = {kTvWidth * 3};
            sws_scale(sws_, planes, strides, 0, int(height), dst, dst_stride);
        }
    }

    void draw_sent(const Window& w) {
        const SentPicture& p = *w.picture;
        sws_sent_ = sws_getCachedContext(sws_sent_, int(p.width), int(p.height), AV_PIX_FMT_YUV420P,
                                         int(w.rect.width), int(w.rect.height), AV_PIX_FMT_RGB24,
                                         SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_sent_) return;
        const uint8_t* planes[3] = {p.planes[0].data(), p.planes[1].data(), p.planes[2].data()};
        uint8_t* dst[1] = {rgb_.data() + (size_t(w.rect.y) * kTvWidth + size_t(w.rect.x)) * 3};
        const int dst_stride[1] = {kTvWidth * 3};
        sws_scale(sws_sent_, planes, p.strides, 0, int(p.height), dst, dst_stride);
    }

    void fill(int x, int y, uint32_t width, uint32_t height, uint32_t colour) {
        const uint8_t px[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
        for (uint32_t row = 0; row < height; row++) {
            uint8_t* p = rgb_.data() + (size_t(y + int(row)) * kTvWidth + size_t(x)) * 3;
            for (uint32_t col = 0; col < width; col++, p += 3) std::copy(px, px + 3, p);
        }
    }

    SwsContext* sws_ = nullptr;
    SwsContext* sws_sent_ = nullptr;
    std::vector<uint8_t> rgb_, yuv_;
};

// Takes the composer out under the lock; the caller joins it (by dropping it) without the lock.
std::jthread take_composer() {
    std::jthread t = std::move(g_vo.composer);
    t.request_stop();
    g_vo_stopping.notify_all();
    return t;
}

// After the composer has ended: the screen shows the background unless the device was enabled
// again meanwhile.
void clear_if_disabled() {
    std::scoped_lock l(mpp_lock());
    if (!g_vo.enabled) tv_screen_clear_video();
}

}  // namespace

void vo_reset() {
    std::jthread old;
    {
        std::scoped_lock l(mpp_lock());
        old = take_composer();
        g_vo.attr = {};
        g_vo.attr_set = g_vo.enabled = false;
        for (VoChannel& c : g_vo.chn) c = VoChannel{};
        g_vo_sent.notify_all();
    }
    old = {};
    clear_if_disabled();
}

int32_t HI_MPI_VO_SetPubAttr(VO_DEV dev, const VO_PUB_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVo.check(dev)) return rc;
    if (!attr) return kVo.err(MPP_ERR_NULL_PTR);
    if (attr->compose_mode != VIDEO_ENCODING_MODE_PAL && attr->compose_mode != VIDEO_ENCODING_MODE_NTSC)
        return kVo.err(MPP_ERR_ILLEGAL_PARAM);
    VO_PUB_ATTR_S taken = *attr;
    taken.bg_color &= 0xFFFFFF;
    return g_vo.set_attr(kVo, taken);
}

int32_t HI_MPI_VO_Enable(VO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kVo.check(dev)) return rc;
    if (g_vo.enabled) return 0;
    if (int32_t rc = g_vo.enable(kVo)) return rc;
    tv_screen_set_background(g_vo.attr.bg_color);
    g_vo.composer = std::jthread([](std::stop_token stop) { Composer().run(stop); });
    return 0;
}

int32_t HI_MPI_VO_Disable(VO_DEV dev) {
    std::jthread old;
    {
        std::scoped_lock l(mpp_lock());
        if (int32_t rc = kVo.check(dev)) return rc;
        g_vo.enabled = false;
        old = take_composer();
    }
    old = {};
    clear_if_disabled();
    return 0;
}

int32_t HI_MPI_VO_EnableDeflicker(VO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    return kVo.check(dev);
}

int32_t HI_MPI_VO_SetChnAttr(VO_CHN chn, const VO_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!attr) return kVo.err(MPP_ERR_NULL_PTR);
    // Any window fits a PAL frame; an NTSC frame cuts windows below its 480 rows off at the edge
    // of the screen, which the composer cannot draw, so the largest frame is the limit.
    const RECT_S& r = attr->rect;
    if (r.x < 0 || r.y < 0 || r.width < 2 || r.height < 2 || r.x + int64_t(r.width) > kTvWidth ||
        r.y + int64_t(r.height) > kTvHeight)
        return kVo.err(MPP_ERR_ILLEGAL_PARAM);
    g_vo.chn[chn].attr = *attr;
    g_vo.chn[chn].attr_set = true;
    return 0;
}

int32_t HI_MPI_VO_GetChnAttr(VO_CHN chn, VO_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!attr) return kVo.err(MPP_ERR_NULL_PTR);
    if (!g_vo.chn[chn].attr_set) return kVo.err(MPP_ERR_NOT_CONFIG);
    *attr = g_vo.chn[chn].attr;
    return 0;
}

int32_t HI_MPI_VO_EnableChn(VO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!g_vo.chn[chn].attr_set) return kVo.err(MPP_ERR_NOT_CONFIG);
    g_vo.chn[chn].enabled = true;
    return 0;
}

// A channel that stops showing what was sent to it: the picture goes and the channel runs again.
static void forget_sent(VoChannel& c) {
    c.picture.reset();
    c.paused = false;
    g_vo_sent.notify_all();
}

int32_t HI_MPI_VO_DisableChn(VO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    g_vo.chn[chn].enabled = false;
    forget_sent(g_vo.chn[chn]);
    return 0;
}

// The copy the composer draws: the visible rectangle of each plane, even sizes rounded up.
static std::shared_ptr<const SentPicture> copy_picture(const VIDEO_FRAME_INFO_S& f) {
    auto p = std::make_shared<SentPicture>();
    p->width = f.width;
    p->height = f.height;
    for (int i = 0; i < 3; i++) {
        const uint32_t w = i == 0 ? f.width : (f.width + 1) / 2, h = i == 0 ? f.height : (f.height + 1) / 2;
        p->strides[i] = int(w);
        p->planes[i].resize(size_t(w) * h);
        for (uint32_t row = 0; row < h; row++)
            std::copy_n(f.planes[i] + ptrdiff_t(row) * f.strides[i], w,
                        p->planes[i].data() + size_t(row) * w);
    }
    return p;
}

int32_t HI_MPI_VO_SendFrame(VO_CHN chn, const VIDEO_FRAME_INFO_S* frame) {
    {
        std::scoped_lock l(mpp_lock());
        if (int32_t rc = check_chn(chn)) return rc;
    }
    if (!frame) return kVo.err(MPP_ERR_NULL_PTR);
    if (frame->pixel_format != PIXEL_FORMAT_YUV_PLANAR_420 || frame->width < 2 || frame->height < 2 ||
        frame->width > 4096 || frame->height > 4096 || !frame->planes[0] || !frame->planes[1] ||
        !frame->planes[2] || frame->strides[0] < int32_t(frame->width) ||
        frame->strides[1] < int32_t((frame->width + 1) / 2) ||
        frame->strides[2] < int32_t((frame->width + 1) / 2))
        return kVo.err(MPP_ERR_ILLEGAL_PARAM);
    std::shared_ptr<const SentPicture> picture = copy_picture(*frame);
    std::unique_lock l(mpp_lock());
    VoChannel& c = g_vo.chn[chn];
    auto refused = [&]() -> int32_t {
        if (!c.enabled || !c.attr_set) return kVo.err(MPP_ERR_NOT_CONFIG);
        if (c.bound_dev != kUnbound) return kVo.err(MPP_ERR_NOT_PERM);
        return 0;
    };
    c.senders++;
    int32_t rc;
    for (;;) {
        if ((rc = refused()) != 0) break;
        if (c.paused) {
            g_vo_sent.wait(l);
            continue;
        }
        const uint64_t now = mpp_now_us();
        const uint64_t due = c.rate == 0 ? now : c.last_taken_us + 1000000 / uint64_t(std::abs(c.rate));
        if (due <= now) break;
        g_vo_sent.wait_for(l, std::chrono::microseconds(due - now));
    }
    if (c.senders > 0) c.senders--;  // the platform's exit may have cleared the channel meanwhile
    if (rc != 0) return rc;
    c.last_taken_us = mpp_now_us();
    c.picture = std::move(picture);
    return 0;
}

int32_t HI_MPI_VO_ChnPause(VO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!g_vo.chn[chn].enabled) return kVo.err(MPP_ERR_NOT_CONFIG);
    // Live pictures are not held: a pause would only lie in wait for the next sender.
    if (g_vo.chn[chn].bound_dev != kUnbound) return kVo.err(MPP_ERR_NOT_PERM);
    g_vo.chn[chn].paused = true;
    return 0;
}

int32_t HI_MPI_VO_ChnResume(VO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!g_vo.chn[chn].enabled) return kVo.err(MPP_ERR_NOT_CONFIG);
    g_vo.chn[chn].paused = false;
    g_vo_sent.notify_all();
    return 0;
}

int32_t HI_MPI_VO_SetFrameRate(VO_CHN chn, int32_t rate) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (rate < -240 || rate > 240) return kVo.err(MPP_ERR_ILLEGAL_PARAM);
    g_vo.chn[chn].rate = rate;
    g_vo_sent.notify_all();
    return 0;
}

int32_t HI_MPI_VO_Query(VO_CHN chn, VO_QUERY_STATUS_S* status) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_chn(chn)) return rc;
    if (!status) return kVo.err(MPP_ERR_NULL_PTR);
    const VoChannel& c = g_vo.chn[chn];
    status->pics_held = (c.picture ? 1 : 0) + c.senders;
    return 0;
}

// Binding is the capture part's call: its codes, a window number out of range counting as a bad
// channel.
static int32_t check_binding(VI_DEV dev, VI_CHN chn, VO_CHN voChn) {
    static constexpr MppDeviceTable kViBinding{MPP_MOD_VI, 0, VI_MAX_DEV - 1, VI_MAX_CHN};
    return kViBinding.check(dev, kVo.has(0, voChn) ? chn : -1);
}

int32_t HI_MPI_VI_BindOutput(VI_DEV dev, VI_CHN chn, VO_CHN voChn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_binding(dev, chn, voChn)) return rc;
    VI_DEV& bound = g_vo.chn[voChn].bound_dev;
    if (bound != kUnbound) return mpp_error(MPP_MOD_VI, MPP_ERR_EXIST);
    bound = dev;
    forget_sent(g_vo.chn[voChn]);
    return 0;
}

int32_t HI_MPI_VI_UnBindOutput(VI_DEV dev, VI_CHN chn, VO_CHN voChn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_binding(dev, chn, voChn)) return rc;
    VI_DEV& bound = g_vo.chn[voChn].bound_dev;
    if (bound != dev) return mpp_error(MPP_MOD_VI, MPP_ERR_UNEXIST);
    bound = kUnbound;
    forget_sent(g_vo.chn[voChn]);
    return 0;
}
