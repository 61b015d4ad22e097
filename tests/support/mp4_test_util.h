// What the MP4 tests share: the recording thread's use of the writer over an interleaved feed,
// and an independent look at a written file through libavformat's own demuxer.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "av_test_stream.h"
#include "media/Kel_MP4.h"

// One record of the recording feed: a video access unit or an ADTS frame.
struct Record {
    bool video;
    const Bytes* data;
};

// Video frame i at i * 1000 / fps ms and audio frame j at j * 32 ms, merged by time; the frames
// given are used in a loop when more are asked for.
inline std::vector<Record> Interleave(const std::vector<Bytes>& video, const std::vector<Bytes>& audio,
                                      int fps, size_t video_count = 0, size_t audio_count = 0) {
    if (!video_count) video_count = video.size();
    if (!audio_count) audio_count = audio.size();
    std::vector<Record> out;
    out.reserve(video_count + audio_count);
    size_t v = 0, a = 0;
    while (v < video_count || a < audio_count) {
        bool take_video = a == audio_count || (v < video_count && int64_t(v) * 1000 / fps <= int64_t(a) * 32);
        out.push_back(take_video ? Record{true, &video[v++ % video.size()]}
                                 : Record{false, &audio[a++ % audio.size()]});
    }
    return out;
}

inline bool StartsWithSps(const Bytes& frame) {
    return frame.size() > 4 && (frame[4] & 0x1f) == 7;
}

struct PartResult {
    int failed_at = -1;  // the record whose write failed
    int destroy = 0;
    int video_frames = 0;  // video frames handed to the writer
    int audio_frames = 0;
    unsigned long long video_ticks = 0;  // sum of the durations handed over
};

// One part as the recording thread writes it: wait for a frame that begins with a sequence
// parameter set, set the audio track from the first audio frame, video durations (a - v) * 90
// from the audio clock a (32 ms per frame); stop at the first failed write.
inline PartResult RecordPart(const std::string& path, const std::vector<Record>& records, int width = 352,
                             int height = 288, int fps = 25) {
    PartResult r;
    MP4FileHandle h = nullptr;
    if (MP4CreateWriter(&h, path.c_str()) != 0) {
        r.destroy = -1;
        return r;
    }
    int state = 2;
    unsigned long long a = 0, v = 0;
    unsigned video_track = 0, audio_track = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const Record& rec = records[i];
        auto* data = const_cast<uint8_t*>(rec.data->data());
        int len = int(rec.data->size());
        if (state == 2) {
            MP4_INFORHEADER info = {uint32_t(width), uint32_t(height), uint32_t(fps), 0};
            if (!rec.video || !StartsWithSps(*rec.data) ||
                MP4SetVideoParams(h, &video_track, reinterpret_cast<char*>(data), len, &info) != 0)
                continue;
            state = 3;
        }
        if (state == 3 && !rec.video) {
            if (MP4SetAudioParams(h, &audio_track, data) != 0) continue;
            state = 4;
        }
        int rc;
        if (rec.video) {
            rc = MP4WriteVideoFrame(h, video_track, reinterpret_cast<char*>(data), len, (a - v) * 90);
            if (r.video_frames++ > 0) r.video_ticks += (a - v) * 90;
            v = a;
        } else {
            rc = MP4WriteAudioFrame(h, audio_track, data + 7, len - 7);
            r.audio_frames++;
            a += 32;
        }
        if (rc != 0) {
            r.failed_at = int(i);
            break;
        }
    }
    r.destroy = MP4DestroyWriter(h);
    return r;
}

struct DemuxedPacket {
    int track;  // the track id
    Bytes data;
    int64_t dts, duration;
    bool key;
};

struct Demuxed {
    int rc = -1;
    std::vector<DemuxedPacket> packets;  // in file order
    Bytes video_config;                  // track 1's sample description record (avcC)
};

inline Demuxed Demux(const std::string& path) {
    Demuxed d;
    AVFormatContext* ic = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    d.rc = avformat_open_input(&ic, path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (d.rc < 0) return d;
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (ic->streams[i]->id == 1)
            d.video_config.assign(par->extradata, par->extradata + par->extradata_size);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        d.packets.push_back({ic->streams[pkt->stream_index]->id, Bytes(pkt->data, pkt->data + pkt->size),
                             pkt->dts, pkt->duration, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return d;
}

inline std::vector<DemuxedPacket> TrackPackets(const Demuxed& d, int track) {
    std::vector<DemuxedPacket> out;
    for (const DemuxedPacket& p : d.packets)
        if (p.track == track) out.push_back(p);
    return out;
}
