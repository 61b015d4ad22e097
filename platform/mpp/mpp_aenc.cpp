// Media platform, audio encoding: FFmpeg's own AAC encoder (AAC-LC), one ADTS header per frame.
#include "mpp/mpp_aenc.h"

#include "mpp/mpp_internal.h"

#include "mpp/mpp_ffmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Samples in one AAC-LC frame, and so in each block given to aenc_encode: 64 ms at 16000 Hz.
constexpr uint32_t kFrameSamples = 1024;
constexpr uint32_t kAdtsHeader = 7;
// ADTS sampling-frequency indexes of the rates the capture offers.
constexpr struct {
    int32_t rate;
    uint8_t index;
} kAdtsRates[] = {{48000, 3}, {44100, 4}, {32000, 5}, {16000, 8}, {8000, 11}};

int32_t aenc_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_AENC, kind);
}

// Gives -1 for a rate not in the table, which CreateChn uses as its check of the rate.
int adts_index(int32_t rate) {
    for (const auto& r : kAdtsRates)
        if (r.rate == rate) return r.index;
    return -1;
}

// The 7-byte ADTS header of one mono AAC-LC frame of `payload` bytes: MPEG-4, no CRC.
void put_adts(uint8_t* h, uint8_t rate_index, uint32_t payload) {
    // The ADTS length counts the header too and is split over three bytes as 2, 8 and 3 bits. A
    // payload of 200 gives 207: 0 in h[3], 25 in h[4] and 7 in the top bits of h[5].
    const uint32_t len = payload + kAdtsHeader;
    const uint32_t profile = 1;  // AAC-LC, as its object type minus one
    const uint32_t channels = 1;
    h[0] = 0xFF;
    h[1] = 0xF1;  // sync word end, MPEG-4, layer 0, protection absent
    // At 16000 Hz, index 8, this is 0x40 | 0x20 | 0 = 0x60; the channel count's top bit ends this
    // byte and its low two bits begin the next.
    h[2] = uint8_t(profile << 6 | rate_index << 2 | channels >> 2);
    h[3] = uint8_t((channels & 3) << 6 | len >> 11);
    h[4] = uint8_t(len >> 3);
    h[5] = uint8_t((len & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
    h[6] = 0xFC;                            // ... and one raw data block
}

}  // namespace

struct AencChannel {
    // Under mpp_lock:
    AENC_ATTR_AAC_S aac{};
    uint8_t rate_index = 0;
    // Negative while no one uses the channel; from 0 up, DestroyChn answers busy.
    int user = -1;
    // The using AV channel's thread only:
    CodecPtr ctx;
    FramePtr frame;
    PacketPtr packet;
    // Counted in samples, so it grows by 1024 a frame.
    int64_t pts = 0;
    uint32_t seq = 0;
};

static std::shared_ptr<AencChannel> g_channels[AENC_MAX_CHN];  // under mpp_lock

// Opens the encoder for the attributes; false when FFmpeg refuses them.
static bool open_encoder(AencChannel& c) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    c.ctx.reset(avcodec_alloc_context3(codec));
    c.frame.reset(av_frame_alloc());
    c.packet.reset(av_packet_alloc());
    if (!c.ctx || !c.frame || !c.packet) return false;
    c.ctx->sample_rate = c.aac.sample_rate;
    c.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c.ctx->ch_layout, 1);
    c.ctx->bit_rate = c.aac.bit_rate;
    c.ctx->profile = FF_PROFILE_AAC_LOW;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "aac_coder", "fast", 0);  // the search coder costs several times more
    int rc = avcodec_open2(c.ctx.get(), codec, &opts);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not the open succeeded.
    av_dict_free(&opts);
    // aenc_encode fills exactly kFrameSamples per frame, so an encoder with another frame size
    // cannot be used.
    if (rc < 0 || c.ctx->frame_size != int(kFrameSamples)) return false;
    // av_frame_get_buffer sizes the sample buffer from the format, sample count and layout, so
    // these are set first.
    c.frame->format = AV_SAMPLE_FMT_FLTP;
    c.frame->nb_samples = int(kFrameSamples);
    c.frame->sample_rate = c.aac.sample_rate;
    av_channel_layout_default(&c.frame->ch_layout, 1);
    return av_frame_get_buffer(c.frame.get(), 0) >= 0;
}

int32_t HI_MPI_AENC_CreateChn(AENC_CHN chn, const AENC_CHN_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (chn < 0 || chn >= AENC_MAX_CHN) return aenc_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return aenc_err(MPP_ERR_SYS_NOTREADY);
    if (!attr || !attr->value) return aenc_err(MPP_ERR_NULL_PTR);
    if (attr->type != PT_AAC) return aenc_err(MPP_ERR_NOT_SUPPORT);
    // `value` is untyped; the check for PT_AAC just above is what allows reading it as AAC
    // attributes.
    const auto* aac = static_cast<const AENC_ATTR_AAC_S*>(attr->value);
    if (aac->sound_mode != AUDIO_SOUND_MODE_MOMO || aac->bit_width != AUDIO_BIT_WIDTH_16)
        return aenc_err(MPP_ERR_NOT_SUPPORT);
    if (adts_index(aac->sample_rate) < 0 || aac->bit_rate < 8000 || aac->bit_rate > 128000 ||
        attr->buf_size == 0)
        return aenc_err(MPP_ERR_ILLEGAL_PARAM);
    if (g_channels[chn]) return aenc_err(MPP_ERR_EXIST);
    auto c = std::make_shared<AencChannel>();
    c->aac = *aac;
    // The cast cannot meet -1, as unlisted rates were refused above.
    c->rate_index = uint8_t(adts_index(aac->sample_rate));
    if (!open_encoder(*c)) return aenc_err(MPP_ERR_NOT_SUPPORT);
    g_channels[chn] = std::move(c);
    return 0;
}

int32_t HI_MPI_AENC_DestroyChn(AENC_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (chn < 0 || chn >= AENC_MAX_CHN) return aenc_err(MPP_ERR_INVALID_CHN);
    if (!mpp_sys_ready()) return aenc_err(MPP_ERR_SYS_NOTREADY);
    if (!g_channels[chn]) return aenc_err(MPP_ERR_UNEXIST);
    // An encoder in use must first be let go through aenc_set_user with a negative user.
    if (g_channels[chn]->user >= 0) return aenc_err(MPP_ERR_BUSY);
    g_channels[chn].reset();
    return 0;
}

// Drops channels even while they have a user, unlike DestroyChn; a holder of the shared pointer
// keeps its channel alive. The caller must hold mpp_lock.
void aenc_reset() {
    for (auto& c : g_channels) c.reset();
}

// Null for a number out of range as well as for an empty slot. The caller must hold mpp_lock while
// the pointer is copied.
std::shared_ptr<AencChannel> aenc_channel(AENC_CHN chn) {
    return chn >= 0 && chn < AENC_MAX_CHN ? g_channels[chn] : nullptr;
}

void aenc_set_user(AencChannel& channel, int user) {
    channel.user = user;
}
int aenc_user(const AencChannel& channel) {
    return channel.user;
}

// aenc_encode takes no sample count and reads 1024 from its input, so a source with any other
// block size must be refused here.
bool aenc_accepts(const AencChannel& channel, uint32_t rate, uint32_t samples) {
    return int32_t(rate) == channel.aac.sample_rate && samples == kFrameSamples;
}

// Appends to `out` and reports no error: a failure just adds nothing. Only the using AV channel's
// thread may call it, as it changes the encoder state without a lock.
void aenc_encode(AencChannel& c, const int16_t* pcm, std::vector<AencFrame>* out) {
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // new one in that case, so the samples written below cannot change queued input.
    if (av_frame_make_writable(c.frame.get()) < 0) return;
    auto* samples = reinterpret_cast<float*>(c.frame->data[0]);
    // Scales to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
    for (uint32_t i = 0; i < kFrameSamples; i++) samples[i] = float(pcm[i]) / 32768.0f;
    c.frame->pts = c.pts;
    c.pts += kFrameSamples;
    if (avcodec_send_frame(c.ctx.get(), c.frame.get()) < 0) return;
    // The encoder holds back input at the start, so a call may yield no packet; the loop takes
    // whatever is ready.
    while (avcodec_receive_packet(c.ctx.get(), c.packet.get()) == 0) {
        AencFrame f;
        f.bytes.resize(kAdtsHeader + size_t(c.packet->size));
        put_adts(f.bytes.data(), c.rate_index, uint32_t(c.packet->size));
        std::copy(c.packet->data, c.packet->data + c.packet->size, f.bytes.begin() + kAdtsHeader);
        // Numbers the packets that come out, not the blocks that went in, so the encoder's delay
        // leaves no gap.
        f.seq = c.seq++;
        out->push_back(std::move(f));
        av_packet_unref(c.packet.get());
    }
}
