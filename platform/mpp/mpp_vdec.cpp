// Media platform, video decoding on FFmpeg's H.264 decoder: one decoder thread per channel, so the
// caller's SendStream only copies the frame, as the board's decoder works beside the CPU.
//
// A seek shows in the time stamps: a frame that does not follow the one before it by at most a
// quarter of a second starts anew, and the decoder drops its references and every frame up to the
// next IDR (the frame read just before an IDR after a seek points at pictures it never saw).
#include "mpp/mpp_vdec.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <stop_token>
#include <thread>

#include "board/board.h"
#include "mpp/mpp_ffmpeg.h"
#include "mpp/mpp_internal.h"
#include "mpp/mpp_sim.h"

namespace {

constexpr uint32_t kPicturesMax = 4;  // pictures decoded and not yet given back
// Frames the stream buffer holds at most whatever their size, as the board's decoder keeps a
// fixed number of frame slots: the still test picture codes into frames of a few hundred bytes.
constexpr size_t kStreamFramesMax = 16;
constexpr uint64_t kFrameGapMaxUs = 250000;  // a longer step between time stamps is a seek

int32_t vdec_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_VDEC, kind);
}

struct StreamFrame {
    std::vector<uint8_t> bytes;
    uint64_t pts;
};

struct Picture {
    FramePtr frame;
    bool valid;
};

// True when the Annex-B frame holds an IDR slice.
bool holds_idr(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 3 < b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) return true;
    return false;
}

}  // namespace

struct VdecChannel {
    // Under mpp_lock:
    VDEC_ATTR_H264_S h264{};
    uint32_t buf_size = 0;
    bool started = false;
    bool destroyed = false;
    std::deque<StreamFrame> stream;
    size_t stream_bytes = 0;
    bool decoding = false;  // the decoder thread holds a frame taken from `stream`
    std::deque<Picture> ready;
    std::map<uint32_t, FramePtr> lent;  // handed out by GetData, by id
    uint32_t next_id = 1;
    std::condition_variable changed;  // any of the above changed
    std::jthread decoder;

    // The decoder thread only:
    CodecPtr ctx;
    PacketPtr packet;
    bool need_key = true;
    bool have_last = false;
    uint64_t last_pts = 0;

    uint32_t pictures() const { return uint32_t(ready.size() + lent.size()); }

    void run(std::stop_token stop);
    std::vector<Picture> decode(const StreamFrame& f);
};

static std::shared_ptr<VdecChannel> g_vdec[VDEC_MAX_CHN];  // under mpp_lock
static std::atomic<bool> g_inline_decode{false};

void mpp_sim_set_inline_decode(bool on) {
    g_inline_decode = on;
}

bool mpp_sim_inline_decode() {
    return g_inline_decode;
}

std::vector<Picture> VdecChannel::decode(const StreamFrame& f) {
    std::vector<Picture> out;
    const bool jump = have_last && (f.pts <= last_pts || f.pts > last_pts + kFrameGapMaxUs);
    have_last = true;
    last_pts = f.pts;
    if (jump) {
        avcodec_flush_buffers(ctx.get());
        need_key = true;
    }
    if (need_key && !holds_idr(f.bytes)) return out;
    need_key = false;
    if (av_new_packet(packet.get(), int(f.bytes.size())) < 0) return out;
    std::copy(f.bytes.begin(), f.bytes.end(), packet->data);
    packet->pts = int64_t(f.pts);
    int rc = avcodec_send_packet(ctx.get(), packet.get());
    av_packet_unref(packet.get());
    if (rc < 0) {
        // A frame the decoder refuses breaks the chain of references until the next IDR.
        need_key = true;
        return out;
    }
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame || avcodec_receive_frame(ctx.get(), frame.get()) < 0) break;
        bool valid = frame->format == AV_PIX_FMT_YUV420P && !(frame->flags & AV_FRAME_FLAG_CORRUPT) &&
                     frame->decode_error_flags == 0;
        out.push_back({std::move(frame), valid});
    }
    return out;
}

void VdecChannel::run(std::stop_token stop) {
    board_name_thread("sim vdec");
    // Stopped only by close_channel, which wakes the thread under the lock.
    std::unique_lock l(mpp_lock());
    for (;;) {
        changed.wait(l,
                     [&] { return stop.stop_requested() || (!stream.empty() && pictures() < kPicturesMax); });
        if (stop.stop_requested()) return;
        StreamFrame f = std::move(stream.front());
        stream.pop_front();
        stream_bytes -= f.bytes.size();
        decoding = true;
        changed.notify_all();
        l.unlock();
        std::vector<Picture> got = decode(f);
        l.lock();
        decoding = false;
        for (Picture& p : got) ready.push_back(std::move(p));
        changed.notify_all();
    }
}

// REQUIRES mpp_lock. The channel, or null with *rc set.
static std::shared_ptr<VdecChannel> channel_of(int32_t chn, int32_t* rc) {
    return mpp_channel_of(g_vdec, MPP_MOD_VDEC, chn, rc);
}

static bool open_decoder(VdecChannel& c) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    c.ctx.reset(avcodec_alloc_context3(codec));
    c.packet.reset(av_packet_alloc());
    if (!c.ctx || !c.packet) return false;
    c.ctx->thread_count = 1;  // frame threads would hold pictures back
    c.ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c.ctx->pkt_timebase = AVRational{1, 1000000};
    return avcodec_open2(c.ctx.get(), codec, nullptr) == 0;
}

int32_t HI_MPI_VDEC_CreateChn(int32_t chn, const VDEC_CHN_ATTR_S* attr, void*) {
    std::scoped_lock l(mpp_lock());
    if (chn < 0 || chn >= VDEC_MAX_CHN) return vdec_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return vdec_err(MPP_ERR_SYS_NOTREADY);
    if (!attr || !attr->value) return vdec_err(MPP_ERR_NULL_PTR);
    if (g_vdec[chn]) return vdec_err(MPP_ERR_EXIST);
    const auto* h264 = static_cast<const VDEC_ATTR_H264_S*>(attr->value);
    if (attr->type != PT_H264) return vdec_err(MPP_ERR_NOT_SUPPORT);
    if (h264->pic_width < 16 || h264->pic_height < 16 || h264->pic_width > 1920 || h264->pic_height > 1088 ||
        h264->ref_frame_num < 1 || h264->ref_frame_num > 16 || h264->mode != H264D_MODE_FRAME ||
        attr->buf_size < h264->pic_width * h264->pic_height)
        return vdec_err(MPP_ERR_ILLEGAL_PARAM);
    auto c = std::make_shared<VdecChannel>();
    c->h264 = *h264;
    c->buf_size = attr->buf_size;
    if (!open_decoder(*c)) return vdec_err(MPP_ERR_NO_MEM);
    c->decoder = std::jthread([raw = c.get()](std::stop_token stop) { raw->run(stop); });
    g_vdec[chn] = std::move(c);
    return 0;
}

// Ends the channel's calls and its decoder thread; the caller joins the thread without the lock.
static std::jthread close_channel(VdecChannel& c) {
    c.destroyed = true;
    c.started = false;
    c.decoder.request_stop();
    c.changed.notify_all();
    return std::move(c.decoder);
}

int32_t HI_MPI_VDEC_DestroyChn(int32_t chn) {
    std::shared_ptr<VdecChannel> c;
    std::jthread decoder;
    {
        std::scoped_lock l(mpp_lock());
        int32_t rc;
        if (!(c = channel_of(chn, &rc))) return rc;
        decoder = close_channel(*c);
        g_vdec[chn].reset();
    }
    return 0;  // the decoder thread is joined here, and the channel freed with the last caller
}

void vdec_reset() {
    std::vector<std::shared_ptr<VdecChannel>> closed;  // outlive their threads, joined first
    std::vector<std::jthread> decoders;
    std::unique_lock l(mpp_lock());
    for (auto& c : g_vdec) {
        if (!c) continue;
        decoders.push_back(close_channel(*c));
        closed.push_back(std::move(c));
    }
    l.unlock();
}

int32_t HI_MPI_VDEC_StartRecvStream(int32_t chn) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    c->started = true;
    return 0;
}

int32_t HI_MPI_VDEC_StopRecvStream(int32_t chn) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    c->started = false;
    c->stream.clear();
    c->stream_bytes = 0;
    c->changed.notify_all();
    return 0;
}

int32_t HI_MPI_VDEC_SendStream(int32_t chn, const VDEC_STREAM_S* stream, int32_t block) {
    std::unique_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!stream || (!stream->addr && stream->len)) return vdec_err(MPP_ERR_NULL_PTR);
    if (stream->len == 0 || stream->len > c->buf_size) return vdec_err(MPP_ERR_ILLEGAL_PARAM);
    auto room = [&] {
        return c->stream_bytes + stream->len <= c->buf_size && c->stream.size() < kStreamFramesMax;
    };
    if (block == 1 && c->started && !room()) return vdec_err(MPP_ERR_BUSY);
    c->changed.wait(l, [&] { return !c->started || room(); });
    if (!c->started) return vdec_err(MPP_ERR_NOT_PERM);
    StreamFrame frame{std::vector<uint8_t>(stream->addr, stream->addr + stream->len), stream->pts};
    if (g_inline_decode) {
        // The decoder thread gets no frame meanwhile, so the decoder's state is this caller's.
        c->decoding = true;
        l.unlock();
        std::vector<Picture> got = c->decode(frame);
        l.lock();
        c->decoding = false;
        for (Picture& p : got)
            if (c->pictures() < kPicturesMax) c->ready.push_back(std::move(p));
        c->changed.notify_all();
        return 0;
    }
    c->stream.push_back(std::move(frame));
    c->stream_bytes += stream->len;
    c->changed.notify_all();
    return 0;
}

int32_t HI_MPI_VDEC_GetData(int32_t chn, VDEC_DATA_S* data, int32_t block) {
    std::unique_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!data) return vdec_err(MPP_ERR_NULL_PTR);
    if (block == 1 && c->ready.empty()) return vdec_err(MPP_ERR_NO_DATA);
    c->changed.wait(l, [&] { return c->destroyed || !c->ready.empty() || !c->started; });
    if (c->destroyed) return vdec_err(MPP_ERR_UNEXIST);
    // A stopped stream brings no more pictures; those decoded before are still handed out.
    if (c->ready.empty()) return vdec_err(MPP_ERR_NOT_PERM);
    Picture p = std::move(c->ready.front());
    c->ready.pop_front();
    const AVFrame* f = p.frame.get();
    VIDEO_FRAME_INFO_S& v = data->frame;
    v = {};
    v.width = uint32_t(f->width);
    v.height = uint32_t(f->height);
    v.pixel_format = PIXEL_FORMAT_YUV_PLANAR_420;
    for (int i = 0; i < 3; i++) {
        v.planes[i] = p.valid ? f->data[i] : nullptr;
        v.strides[i] = p.valid ? f->linesize[i] : 0;
    }
    v.pts = f->pts < 0 ? 0 : uint64_t(f->pts);
    v.id = c->next_id++;
    data->valid = p.valid;
    c->lent.emplace(v.id, std::move(p.frame));
    return 0;
}

int32_t HI_MPI_VDEC_ReleaseData(int32_t chn, const VDEC_DATA_S* data) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!data) return vdec_err(MPP_ERR_NULL_PTR);
    if (c->lent.erase(data->frame.id) == 0) return vdec_err(MPP_ERR_ILLEGAL_PARAM);
    c->changed.notify_all();
    return 0;
}

int32_t HI_MPI_VDEC_Query(int32_t chn, VDEC_CHN_STAT_S* stat) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!stat) return vdec_err(MPP_ERR_NULL_PTR);
    stat->left_stream_frames = uint32_t(c->stream.size()) + (c->decoding ? 1 : 0);
    stat->left_pics = uint32_t(c->ready.size());
    stat->started = c->started;
    return 0;
}
