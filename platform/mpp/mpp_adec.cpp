// Media platform, audio decoding on FFmpeg's AAC decoder.
#include "mpp/mpp_adec.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <vector>

#include "mpp/mpp_ffmpeg.h"
#include "mpp/mpp_internal.h"
#include "mpp/mpp_sim.h"

namespace {

// Bounds one wait for room in SendStream or for sound in GetData; the wait gives up mpp_lock, so
// other calls go on meanwhile.
constexpr auto kWaitMax = std::chrono::milliseconds(100);

int32_t adec_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_ADEC, kind);
}

// All frames decoded from one packet carry that packet's time stamp unchanged.
struct Sound {
    std::vector<int16_t> pcm;  // interleaved stereo
    uint64_t pts;
};

}  // namespace

// Shared ownership lets a call that is waiting or decoding keep the channel after DestroyChn has
// emptied its slot; such a call learns of it from `destroyed`. decode_lock is taken with mpp_lock
// released, so decoding holds up no other channel.
struct AdecChannel {
    // Under mpp_lock:
    uint32_t buf_size = 0;
    bool destroyed = false;
    std::deque<Sound> ready;
    // Map nodes stay in place, so the data pointer GetData gives out holds while other frames are
    // lent or released. Lent sounds do not count against buf_size.
    std::map<uint32_t, Sound> lent;  // by sequence number
    uint32_t seq = 0;
    std::condition_variable changed;
    // Under decode_lock: one SendStream decodes at a time.
    std::mutex decode_lock;
    CodecPtr ctx;
    PacketPtr packet;
    FramePtr frame;
};

static std::shared_ptr<AdecChannel> g_adec[ADEC_MAX_CHN];  // under mpp_lock

// REQUIRES mpp_lock. The channel, or null with *rc set.
static std::shared_ptr<AdecChannel> channel_of(int32_t chn, int32_t* rc) {
    return mpp_channel_of(g_adec, MPP_MOD_ADEC, chn, rc);
}

// Sets no rate or channel count: the decoder reads them from the ADTS headers.
static bool open_decoder(AdecChannel& c) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    c.ctx.reset(avcodec_alloc_context3(codec));
    c.packet.reset(av_packet_alloc());
    c.frame.reset(av_frame_alloc());
    return c.ctx && c.packet && c.frame && avcodec_open2(c.ctx.get(), codec, nullptr) == 0;
}

// The first channel of each decoded frame, on both sides. Under decode_lock.
static std::vector<Sound> decode(AdecChannel& c, const AUDIO_STREAM_S& s) {
    std::vector<Sound> out;
    // Allocates the padding past the data that FFmpeg's bit readers need, which the caller's
    // buffer does not promise.
    if (av_new_packet(c.packet.get(), int(s.len)) < 0) return out;
    std::copy(s.stream, s.stream + s.len, c.packet->data);
    int rc = avcodec_send_packet(c.ctx.get(), c.packet.get());
    // The decoder holds its own reference by now; dropping ours before the error check leaves the
    // packet empty for the next call on either path.
    av_packet_unref(c.packet.get());
    if (rc < 0) return out;
    while (avcodec_receive_frame(c.ctx.get(), c.frame.get()) == 0) {
        const AVFrame* f = c.frame.get();
        // In this planar float format data[0] holds the first channel alone, one float per sample;
        // a frame in another format is dropped.
        if (f->format == AV_SAMPLE_FMT_FLTP && f->nb_samples > 0) {
            Sound sound{std::vector<int16_t>(size_t(f->nb_samples) * 2), s.time_stamp};
            const auto* left = reinterpret_cast<const float*>(f->data[0]);
            for (int i = 0; i < f->nb_samples; i++) {
                // The clamp keeps the cast within int16_t: 1.5 gives 32767, 0.5 gives 16383 and
                // -1.0 gives -32767.
                float v = std::clamp(left[i], -1.0f, 1.0f) * 32767.0f;
                sound.pcm[size_t(i) * 2] = sound.pcm[size_t(i) * 2 + 1] = int16_t(v);
            }
            out.push_back(std::move(sound));
        }
        av_frame_unref(c.frame.get());
    }
    return out;
}

int32_t HI_MPI_ADEC_CreateChn(int32_t chn, const ADEC_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (chn < 0 || chn >= ADEC_MAX_CHN) return adec_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return adec_err(MPP_ERR_SYS_NOTREADY);
    if (!attr) return adec_err(MPP_ERR_NULL_PTR);
    if (g_adec[chn]) return adec_err(MPP_ERR_EXIST);
    if (attr->type != PT_AAC) return adec_err(MPP_ERR_NOT_SUPPORT);
    // With a buf_size of 0 SendStream would never find room. The mode is checked but not kept, as
    // both are decoded alike.
    if (attr->buf_size < 1 || attr->buf_size > 50 ||
        (attr->mode != ADEC_MODE_PACK && attr->mode != ADEC_MODE_STREAM))
        return adec_err(MPP_ERR_ILLEGAL_PARAM);
    auto c = std::make_shared<AdecChannel>();
    c->buf_size = attr->buf_size;
    // The channel enters the table only once its decoder is open, so a failure leaves the slot
    // free.
    if (!open_decoder(*c)) return adec_err(MPP_ERR_NO_MEM);
    g_adec[chn] = std::move(c);
    return 0;
}

int32_t HI_MPI_ADEC_DestroyChn(int32_t chn) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    c->destroyed = true;
    c->changed.notify_all();
    g_adec[chn].reset();
    return 0;
}

// Takes no lock itself, so the caller must hold mpp_lock.
void adec_reset() {
    for (auto& c : g_adec) {
        if (!c) continue;
        c->destroyed = true;
        c->changed.notify_all();
        c.reset();
    }
}

// Waits for room under mpp_lock, decodes without it, then takes it again to queue the sound.
int32_t HI_MPI_ADEC_SendStream(int32_t chn, const AUDIO_STREAM_S* stream) {
    std::shared_ptr<AdecChannel> c;
    {
        std::unique_lock l(mpp_lock());
        int32_t rc;
        if (!(c = channel_of(chn, &rc))) return rc;
        if (!stream || !stream->stream) return adec_err(MPP_ERR_NULL_PTR);
        if (stream->len == 0) return adec_err(MPP_ERR_ILLEGAL_PARAM);
        if (!c->changed.wait_for(l, kWaitMax, [&] { return c->destroyed || c->ready.size() < c->buf_size; }))
            return adec_err(MPP_ERR_TIMEOUT);
        if (c->destroyed) return adec_err(MPP_ERR_UNEXIST);
    }
    std::vector<Sound> got;
    {
        std::scoped_lock d(c->decode_lock);
        got = decode(*c, *stream);
    }
    std::scoped_lock l(mpp_lock());
    // The channel may have been destroyed during decoding, when mpp_lock was free.
    if (c->destroyed) return adec_err(MPP_ERR_UNEXIST);
    for (Sound& s : got) c->ready.push_back(std::move(s));
    c->changed.notify_all();
    return 0;
}

int32_t HI_MPI_ADEC_GetData(int32_t chn, AUDIO_FRAME_S* frame) {
    std::unique_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!frame) return adec_err(MPP_ERR_NULL_PTR);
    // A zero wait still tests the condition, so sound already queued is taken and an empty queue
    // times out at once.
    const auto wait = mpp_sim_inline_decode() ? std::chrono::milliseconds(0) : kWaitMax;
    if (!c->changed.wait_for(l, wait, [&] { return c->destroyed || !c->ready.empty(); }))
        return adec_err(MPP_ERR_TIMEOUT);
    if (c->destroyed) return adec_err(MPP_ERR_UNEXIST);
    // The sound moves to `lent` before its address is taken, under the number that goes out as
    // frame->seq.
    Sound& s = c->lent.emplace(c->seq, std::move(c->ready.front())).first->second;
    c->ready.pop_front();
    *frame = {};
    frame->bit_width = AUDIO_BIT_WIDTH_16;
    frame->sound_mode = AUDIO_SOUND_MODE_STEREO;
    frame->data = reinterpret_cast<uint8_t*>(s.pcm.data());
    frame->len = uint32_t(s.pcm.size() * sizeof(int16_t));
    frame->time_stamp = s.pts;
    frame->seq = c->seq++;
    // Taking a sound made room, which a waiting SendStream may need.
    c->changed.notify_all();
    return 0;
}

int32_t HI_MPI_ADEC_ReleaseData(int32_t chn, const AUDIO_FRAME_S* frame) {
    std::scoped_lock l(mpp_lock());
    int32_t rc;
    auto c = channel_of(chn, &rc);
    if (!c) return rc;
    if (!frame) return adec_err(MPP_ERR_NULL_PTR);
    // Only the sequence number identifies the frame; one unknown or already released erases
    // nothing and is refused.
    if (c->lent.erase(frame->seq) == 0) return adec_err(MPP_ERR_ILLEGAL_PARAM);
    return 0;
}
