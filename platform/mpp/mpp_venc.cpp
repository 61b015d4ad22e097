// Media platform, H.264 encoding on libx264 through libavcodec.
//
// The encoder runs as the board's would for live video: ultrafast, no look-ahead, baseline profile
// (no B frames), one slice a picture, a fixed GOP (no scene-cut key frames), the parameter sets in
// front of every IDR frame and no access unit delimiters, so that a pack list starts with the
// sequence parameter set exactly when the frame is a key frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "mpp/mpp_internal.h"
#include "mpp/mpp_venc.h"
#include "mpp/mpp_vi.h"

#include "mpp/mpp_ffmpeg.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr uint32_t kMinBitrate = 16, kMaxBitrate = 20000;  // kbit/s
constexpr uint32_t kMaxBufSize = 8u << 20;
constexpr uint32_t kMaxGop = 1000;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

int32_t venc_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_VENC, kind);
}

// Splits an Annex B byte stream into its NAL units and writes each behind a 4-byte start code.
void split_nal_units(const uint8_t* data, size_t size, EncodedFrame* out) {
    std::vector<size_t> starts;  // first byte of each NAL unit
    for (size_t i = 0; i + 3 <= size; i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        while (end > starts[k] && data[end - 1] == 0) end--;  // the next start code's leading zero
        if (end == starts[k]) continue;
        uint32_t offset = uint32_t(out->bytes.size());
        out->bytes.insert(out->bytes.end(), kStartCode, kStartCode + 4);
        out->bytes.insert(out->bytes.end(), data + starts[k], data + end);
        out->nals.emplace_back(offset, uint32_t(out->bytes.size()) - offset);
        if ((data[starts[k]] & 0x1F) == H264E_NALU_IDRSLICE) out->idr = true;
    }
}

class H264Encoder {
  public:
    // Whether the open encoder serves these attributes as they are, apart from the bit rate.
    bool serves(const VENC_ATTR_H264_S& a) const {
        return ctx_ && a.width == open_.width && a.height == open_.height && a.gop == open_.gop &&
               a.cbr == open_.cbr && a.target_framerate == open_.target_framerate;
    }

    bool open(const VENC_ATTR_H264_S& a) {
        static std::once_flag quiet;
        // The encoder libraries would print their banners and statistics on the board's console.
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
        ctx_.reset();
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return false;
        CodecPtr ctx(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!ctx || !frame_ || !packet_) return false;
        ctx->width = int(a.width);
        ctx->height = int(a.height);
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = {1, int(a.target_framerate)};
        ctx->framerate = {int(a.target_framerate), 1};
        ctx->gop_size = int(a.gop);
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;  // one slice a picture; two channels use two cores
        set_rate(ctx.get(), a.bitrate, a.cbr);
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set(&opts, "tune", "zerolatency", 0);
        av_dict_set(&opts, "profile", "baseline", 0);
        av_dict_set(&opts, "forced-idr", "1", 0);
        av_dict_set(&opts, "x264-params", "scenecut=0:repeat-headers=1:aud=0:sliced-threads=0:annexb=1", 0);
        int rc = avcodec_open2(ctx.get(), codec, &opts);
        av_dict_free(&opts);
        if (rc < 0) return false;
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = ctx->width;
        frame_->height = ctx->height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) return false;
        ctx_ = std::move(ctx);
        open_ = a;
        pts_ = 0;
        return true;
    }

    // The x264 wrapper applies a changed rate at the next picture without a new IDR frame.
    void follow_bitrate(uint32_t kbps) {
        if (kbps == open_.bitrate) return;
        set_rate(ctx_.get(), kbps, open_.cbr);
        open_.bitrate = kbps;
    }

    bool encode(int source, uint64_t index, bool idr, EncodedFrame* out) {
        if (av_frame_make_writable(frame_.get()) < 0) return false;
        picture_draw(source, open_.width, open_.height, index, frame_->data, frame_->linesize);
        frame_->pts = pts_++;
        frame_->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0) return false;
        out->bytes.clear();
        out->nals.clear();
        out->idr = false;
        while (avcodec_receive_packet(ctx_.get(), packet_.get()) == 0) {
            split_nal_units(packet_->data, size_t(packet_->size), out);
            av_packet_unref(packet_.get());
        }
        return !out->nals.empty();
    }

  private:
    // Constant rate: the buffer allows one second at the rate. Variable: up to twice the rate.
    static void set_rate(AVCodecContext* ctx, uint32_t kbps, bool cbr) {
        int64_t bps = int64_t(kbps) * 1000;
        ctx->bit_rate = bps;
        ctx->rc_max_rate = cbr ? bps : 2 * bps;
        ctx->rc_buffer_size = int(ctx->rc_max_rate);
    }

    CodecPtr ctx_;
    FramePtr frame_;
    PacketPtr packet_;
    VENC_ATTR_H264_S open_{};
    int64_t pts_ = 0;
};

// The channel's stream buffer, used as a ring: frames are placed one after the other and their
// room is given back when the frame is released, in any order; the oldest unreleased frame holds
// the ring's tail.
class StreamRing {
  public:
    void reset(size_t size) {
        mem_.assign(size, 0);
        head_ = tail_ = 0;
        used_.clear();
    }

    // Reserves n bytes at absolute position *start; false when they do not fit.
    bool reserve(size_t n, uint64_t* start) {
        if (n > mem_.size() - (head_ - tail_)) return false;
        *start = head_;
        used_.push_back({head_, false});
        head_ += n;
        return true;
    }

    void release(uint64_t start) {
        for (Extent& e : used_)
            if (e.start == start) e.released = true;
        while (!used_.empty() && used_.front().released) used_.pop_front();
        tail_ = used_.empty() ? head_ : used_.front().start;
    }

    size_t size() const { return mem_.size(); }
    uint8_t* at(uint64_t pos) { return mem_.data() + pos % mem_.size(); }

  private:
    struct Extent {
        uint64_t start;
        bool released;
    };
    std::vector<uint8_t> mem_;
    uint64_t head_ = 0, tail_ = 0;  // absolute byte positions
    std::deque<Extent> used_;
};

struct VencGroup {
    bool created = false;
    VI_DEV dev = -1;  // bound capture channel, dev -1 while unbound
    VI_CHN chn = -1;
    VENC_CHN registered = -1;
};

}  // namespace

struct VencChannel {
    // Under mpp_lock:
    VENC_ATTR_H264_S attr{};
    VENC_GRP group = -1;  // registered to
    bool receiving = true;
    bool idr_request = false;
    bool starved = false;  // its input gave no picture last time
    int user = -1;         // the AV channel that takes its frames
    uint32_t seq = 0;
    StreamRing ring;
    // The using AV channel's thread only:
    H264Encoder encoder;
};

static VencGroup g_groups[VENC_MAX_GRP];                       // under mpp_lock
static std::shared_ptr<VencChannel> g_channels[VENC_MAX_CHN];  // under mpp_lock

static int32_t check(VENC_CHN chn, bool must_exist = true) {
    if (chn < 0 || chn >= VENC_MAX_CHN) return venc_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return venc_err(MPP_ERR_SYS_NOTREADY);
    if (must_exist && !g_channels[chn]) return venc_err(MPP_ERR_UNEXIST);
    return 0;
}

static int32_t check_group(VENC_GRP grp, bool must_exist = true) {
    if (grp < 0 || grp >= VENC_MAX_GRP) return venc_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return venc_err(MPP_ERR_SYS_NOTREADY);
    if (must_exist && !g_groups[grp].created) return venc_err(MPP_ERR_UNEXIST);
    return 0;
}

static const VENC_ATTR_H264_S* h264_of(const VENC_CHN_ATTR_S* attr, int32_t* rc) {
    if (!attr || !attr->value) {
        *rc = venc_err(MPP_ERR_NULL_PTR);
        return nullptr;
    }
    if (attr->type != PT_H264) {
        *rc = venc_err(MPP_ERR_NOT_SUPPORT);
        return nullptr;
    }
    const auto* a = static_cast<const VENC_ATTR_H264_S*>(attr->value);
    bool ok = a->width % 2 == 0 && a->height % 2 == 0 && a->width >= VENC_MIN_WIDTH &&
              a->width <= VENC_MAX_WIDTH && a->height >= VENC_MIN_HEIGHT && a->height <= VENC_MAX_HEIGHT &&
              a->buf_size >= a->width * a->height && a->buf_size <= kMaxBufSize &&
              a->bitrate >= kMinBitrate && a->bitrate <= kMaxBitrate && a->vi_framerate >= 1 &&
              a->vi_framerate <= 30 && a->target_framerate >= 1 && a->target_framerate <= a->vi_framerate &&
              a->gop >= 1 && a->gop <= kMaxGop && !a->field_encode;
    *rc = ok ? 0 : venc_err(MPP_ERR_ILLEGAL_PARAM);
    return ok ? a : nullptr;
}

int32_t HI_MPI_VENC_CreateGroup(VENC_GRP grp) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_group(grp, false)) return rc;
    if (g_groups[grp].created) return venc_err(MPP_ERR_EXIST);
    g_groups[grp] = VencGroup{};
    g_groups[grp].created = true;
    return 0;
}

int32_t HI_MPI_VENC_DestroyGroup(VENC_GRP grp) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_group(grp)) return rc;
    if (g_groups[grp].registered >= 0) return venc_err(MPP_ERR_BUSY);
    if (g_groups[grp].dev >= 0) return venc_err(MPP_ERR_NOT_PERM);
    g_groups[grp] = VencGroup{};
    return 0;
}

int32_t HI_MPI_VENC_BindInput(VENC_GRP grp, VI_DEV dev, VI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_group(grp)) return rc;
    if (dev < 0 || dev >= VI_MAX_DEV || chn < 0 || chn >= VI_MAX_CHN) return venc_err(MPP_ERR_ILLEGAL_PARAM);
    if (g_groups[grp].dev >= 0) return venc_err(MPP_ERR_NOT_PERM);
    g_groups[grp].dev = dev;
    g_groups[grp].chn = chn;
    return 0;
}

int32_t HI_MPI_VENC_UnbindInput(VENC_GRP grp) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_group(grp)) return rc;
    g_groups[grp].dev = g_groups[grp].chn = -1;
    return 0;
}

int32_t HI_MPI_VENC_CreateChn(VENC_CHN chn, const VENC_CHN_ATTR_S* attr, const VENC_WM_ATTR_S* wm) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn, false)) return rc;
    int32_t rc = 0;
    const VENC_ATTR_H264_S* a = h264_of(attr, &rc);
    if (!a) return rc;
    if (wm) return venc_err(MPP_ERR_NOT_SUPPORT);
    if (g_channels[chn]) return venc_err(MPP_ERR_EXIST);
    auto channel = std::make_shared<VencChannel>();
    channel->attr = *a;
    channel->ring.reset(a->buf_size);
    g_channels[chn] = std::move(channel);
    return 0;
}

int32_t HI_MPI_VENC_DestroyChn(VENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    if (g_channels[chn]->user >= 0) return venc_err(MPP_ERR_BUSY);
    if (g_channels[chn]->group >= 0) return venc_err(MPP_ERR_NOT_PERM);
    g_channels[chn].reset();
    return 0;
}

int32_t HI_MPI_VENC_RegisterChn(VENC_GRP grp, VENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check_group(grp)) return rc;
    if (int32_t rc = check(chn)) return rc;
    if (g_channels[chn]->group >= 0) return venc_err(MPP_ERR_EXIST);
    if (g_groups[grp].registered >= 0) return venc_err(MPP_ERR_BUSY);
    g_groups[grp].registered = chn;
    g_channels[chn]->group = grp;
    g_channels[chn]->receiving = true;
    return 0;
}

int32_t HI_MPI_VENC_UnRegisterChn(VENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    VencChannel& c = *g_channels[chn];
    if (c.group < 0) return venc_err(MPP_ERR_NOT_CONFIG);
    if (c.user >= 0) return venc_err(MPP_ERR_BUSY);
    g_groups[c.group].registered = -1;
    c.group = -1;
    return 0;
}

int32_t HI_MPI_VENC_StopRecvPic(VENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    g_channels[chn]->receiving = false;
    return 0;
}

int32_t HI_MPI_VENC_GetChnAttr(VENC_CHN chn, VENC_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    if (!attr || !attr->value) return venc_err(MPP_ERR_NULL_PTR);
    attr->type = PT_H264;
    *static_cast<VENC_ATTR_H264_S*>(attr->value) = g_channels[chn]->attr;
    return 0;
}

int32_t HI_MPI_VENC_SetChnAttr(VENC_CHN chn, const VENC_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    int32_t rc = 0;
    const VENC_ATTR_H264_S* a = h264_of(attr, &rc);
    if (!a) return rc;
    VencChannel& c = *g_channels[chn];
    // The stream buffer and the encoder's picture were set up for the size: those stay.
    if (a->width != c.attr.width || a->height != c.attr.height || a->buf_size != c.attr.buf_size)
        return venc_err(MPP_ERR_NOT_PERM);
    c.attr = *a;
    return 0;
}

int32_t HI_MPI_VENC_RequestIDR(VENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = check(chn)) return rc;
    g_channels[chn]->idr_request = true;
    return 0;
}

void venc_reset() {
    for (VencGroup& g : g_groups) g = VencGroup{};
    for (auto& c : g_channels) c.reset();
}

std::shared_ptr<VencChannel> venc_channel(VENC_CHN chn) {
    return chn >= 0 && chn < VENC_MAX_CHN ? g_channels[chn] : nullptr;
}

void venc_set_user(VencChannel& channel, int user) {
    channel.user = user;
}
int venc_user(const VencChannel& channel) {
    return channel.user;
}
bool venc_starved(const VencChannel& channel) {
    return channel.starved;
}
void venc_request_idr(VencChannel& channel) {
    channel.idr_request = true;
}

bool venc_prepare(VencChannel& channel, VencJob* job) {
    const VencGroup* group = channel.group >= 0 ? &g_groups[channel.group] : nullptr;
    bool capturing =
        group && group->dev >= 0 && channel.receiving && vi_source(group->dev, group->chn, &job->capture);
    if (!capturing) {
        channel.starved = true;
        return false;
    }
    // A picture that comes back after a gap starts a new GOP, as a decoder joining now needs.
    job->force_idr = channel.idr_request || channel.starved;
    channel.idr_request = channel.starved = false;
    job->attr = channel.attr;
    return true;
}

bool venc_encode(VencChannel& channel, const VencJob& job, uint64_t index, EncodedFrame* out) {
    H264Encoder& enc = channel.encoder;
    bool reopened = false;
    if (!enc.serves(job.attr)) {
        if (!enc.open(job.attr)) {
            static std::once_flag told;
            std::call_once(told, [] { fprintf(stderr, "mpp: the H.264 encoder cannot be opened\n"); });
            return false;
        }
        reopened = true;
    }
    enc.follow_bitrate(job.attr.bitrate);
    return enc.encode(job.capture.source, index, job.force_idr || reopened, out);
}

bool venc_store(VencChannel& channel, const EncodedFrame& frame, uint64_t pts, VencFrame* out) {
    uint64_t start = 0;
    if (!channel.ring.reserve(frame.bytes.size(), &start)) {
        channel.idr_request = true;
        return false;
    }
    StreamRing& ring = channel.ring;
    size_t first = std::min(frame.bytes.size(), ring.size() - size_t(start % ring.size()));
    memcpy(ring.at(start), frame.bytes.data(), first);
    memcpy(ring.at(start + first), frame.bytes.data() + first, frame.bytes.size() - first);
    out->packs.clear();
    for (size_t i = 0; i < frame.nals.size(); i++) {
        auto [offset, length] = frame.nals[i];
        uint64_t pos = start + offset;
        // The part of the pack up to the end of the ring, then the rest from its start.
        uint32_t len0 = uint32_t(std::min<uint64_t>(length, ring.size() - pos % ring.size()));
        VENC_PACK_S pack{};
        pack.addr[0] = ring.at(pos);
        pack.len[0] = len0;
        pack.addr[1] = length > len0 ? ring.at(pos + len0) : nullptr;
        pack.len[1] = length - len0;
        pack.pts = pts;
        pack.nal_type = H264E_NALU_TYPE_E(frame.bytes[offset + 4] & 0x1F);
        pack.frame_end = pack.field_end = i + 1 == frame.nals.size();
        out->packs.push_back(pack);
    }
    out->seq = channel.seq++;
    out->extent = start;
    return true;
}

void venc_free(VencChannel& channel, const VencFrame& frame) {
    channel.ring.release(frame.extent);
}
