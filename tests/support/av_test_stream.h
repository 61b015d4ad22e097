// Encoded streams as the recording feed carries them, made with libavcodec: H.264 access units
// (libx264 baseline, zero latency, SPS and PPS before every IDR, no AUD, 4-byte start codes, a
// fixed GOP) and ADTS frames of AAC LC, 32 kHz mono (FFmpeg's own encoder). Header-only, shared by
// the unit tests and the benchmarks.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct VideoSpec {
    int width = 352;
    int height = 288;
    int fps = 25;
    int gop = 25;
    int frames = 100;
    int bitrate = 0;  // bit/s; 0 for constant quality
    int slices = 1;
};

namespace av_test {

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

inline void fail(const char* what) {
    fprintf(stderr, "test stream: %s\n", what);
    abort();
}

// Re-frames an Annex-B packet so that every NAL unit has a 4-byte start code, as the encoder
// packs of the board deliver them.
inline Bytes long_start_codes(const uint8_t* p, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            while (!out.empty() && out.back() == 0) out.pop_back();
            out.insert(out.end(), {0, 0, 0, 1});
            i += 3;
        } else {
            out.push_back(p[i++]);
        }
    }
    out.insert(out.end(), p + i, p + n);
    return out;
}

template <typename Sink>
inline void drain(AVCodecContext* c, AVPacket* pkt, Sink sink) {
    while (avcodec_receive_packet(c, pkt) == 0) {
        sink(pkt);
        av_packet_unref(pkt);
    }
}

}  // namespace av_test

// One access unit per frame, in display order (baseline has no reordering).
inline std::vector<Bytes> EncodeH264(const VideoSpec& spec) {
    using namespace av_test;
    av_log_set_level(AV_LOG_WARNING);  // the encoder's statistics are no test output
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) fail("no libx264");
    std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
    c->width = spec.width;
    c->height = spec.height;
    c->time_base = {1, spec.fps};
    c->framerate = {spec.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = spec.gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    if (spec.bitrate) {
        c->bit_rate = spec.bitrate;
        c->rc_max_rate = spec.bitrate;
        c->rc_buffer_size = spec.bitrate;
    }
    std::string params =
        "keyint=" + std::to_string(spec.gop) + ":min-keyint=" + std::to_string(spec.gop) +
        ":scenecut=0:repeat-headers=1:aud=0:sliced-threads=0:slices=" + std::to_string(spec.slices);
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) fail("libx264 open");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) fail("frame buffer");
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::vector<Bytes> out;
    auto keep = [&](AVPacket* p) { out.push_back(long_start_codes(p->data, size_t(p->size))); };
    // A gradient with a little noise, wider than the picture: each frame shows it moved on, so
    // frame sizes look like a real picture's. Planes are made once and copied row by row.
    const int kSlack = 256;
    std::vector<uint8_t> planes[3];
    uint32_t noise = 12345;
    for (int p = 0; p < 3; p++) {
        int w = (p ? spec.width / 2 : spec.width) + kSlack, h = p ? spec.height / 2 : spec.height;
        planes[p].resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                noise = noise * 1103515245 + 12345;
                planes[p][size_t(y) * size_t(w) + size_t(x)] =
                    p ? uint8_t(128 + 40 * p + (x & 31)) : uint8_t(x + y + ((noise >> 16) & 7));
            }
    }
    for (int i = 0; i < spec.frames; i++) {
        av_frame_make_writable(frame.get());
        for (int p = 0; p < 3; p++) {
            int w = p ? spec.width / 2 : spec.width, h = p ? spec.height / 2 : spec.height;
            int shift = (3 * i) % kSlack;
            for (int y = 0; y < h; y++)
                memcpy(frame->data[p] + y * frame->linesize[p],
                       &planes[p][size_t(y) * size_t(w + kSlack) + size_t(shift)], size_t(w));
        }
        frame->pts = i;
        if (avcodec_send_frame(c.get(), frame.get()) < 0) fail("h264 send");
        drain(c.get(), pkt.get(), keep);
    }
    avcodec_send_frame(c.get(), nullptr);
    drain(c.get(), pkt.get(), keep);
    return out;
}

// Each frame: a 7-byte ADTS header (MPEG-4, AAC LC, 32 kHz, mono, no CRC) and the raw frame.
inline std::vector<Bytes> EncodeAacAdts(int frames) {
    using namespace av_test;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) fail("no aac encoder");
    std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
    c->sample_rate = 32000;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 32000;
    c->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&c->ch_layout, 1);
    c->time_base = {1, 32000};
    av_opt_set(c->priv_data, "aac_coder", "fast", 0);  // several times quicker, good enough for a tone
    if (avcodec_open2(c.get(), codec, nullptr) < 0) fail("aac open");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = c->frame_size;
    frame->sample_rate = 32000;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame.get(), 0) < 0) fail("audio buffer");
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::vector<Bytes> out;
    auto keep = [&](AVPacket* p) {
        if (int(out.size()) >= frames) return;
        int len = p->size + 7;
        Bytes f = {0xff,
                   0xf1,
                   uint8_t(0x40 | 5 << 2),
                   uint8_t(0x40 | len >> 11),
                   uint8_t(len >> 3),
                   uint8_t((len & 7) << 5 | 0x1f),
                   0xfc};
        f.insert(f.end(), p->data, p->data + p->size);
        out.push_back(std::move(f));
    };
    for (int64_t n = 0; int(out.size()) < frames; n++) {
        av_frame_make_writable(frame.get());
        auto* s = reinterpret_cast<float*>(frame->data[0]);
        for (int k = 0; k < frame->nb_samples; k++)
            s[k] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n * frame->nb_samples + k) / 32000.0));
        frame->pts = n * frame->nb_samples;
        if (avcodec_send_frame(c.get(), frame.get()) < 0) fail("aac send");
        drain(c.get(), pkt.get(), keep);
    }
    avcodec_send_frame(c.get(), nullptr);  // the encoder's delay, beyond what was asked for
    drain(c.get(), pkt.get(), keep);
    return out;
}
