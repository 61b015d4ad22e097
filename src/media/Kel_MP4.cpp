// MP4 writer and reader on libavformat (mov muxer and demuxer).
//
// Where the muxer differs from what the recorder needs, the writer closes the gap itself:
// - Both tracks are declared when the video track is set up, because the muxer fixes its streams
//   when it writes the header and video samples arrive before the first audio frame. The audio
//   configuration reaches the muxer before the first audio sample; a track without samples is
//   left out of the file, so ids stay 1 (video) and 2 (audio).
// - The muxer refuses a video time stamp equal to the one before (above 0), which the recorder
//   makes whenever two video frames arrive without audio between them. Such a sample is moved on
//   (see video_dts), and the time is taken back from the gaps after it.
// - The sample description is written from the first access unit's parameter sets; later ones
//   stay in the samples, where decoders read them. The AAC track is described as MPEG-4 AAC
//   (object type 0x40) also for MPEG-2 ADTS input; decoders go by the AudioSpecificConfig.
// - No track can be taken out of the file. A failed write ends the file's writing; the samples
//   written before it stay, and the close finishes the file if the lost bytes can be written
//   then.
// - A part that got no sample at all is removed at the close rather than left as an empty file.
// The reader works on the demuxer's sample index (with edit lists ignored, times as stored) and
// reads sample bytes itself, tracks chosen by their track id.
#include "media/Kel_MP4.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/Kel_Adts.h"
#include "media/Kel_H264.h"
#include "system/kel_debug.h"

static const char KEL_MODULE[] = "src/Kel_MP4";

namespace {

constexpr int kMp4TimeScale = 90000;
// The audio track's time scale is fixed with the header, before the first ADTS frame is seen:
// this system's encoder runs at 32 kHz.
constexpr int kAudioRate = 32000;
constexpr int kAudioFrameSamples = 1024;
constexpr unsigned kVideoTrackId = 1;
constexpr unsigned kAudioTrackId = 2;
constexpr uint32_t kVideoSampleMax = 262144;
constexpr uint32_t kAudioFrameMax = 1024;  // ADTS header and sample
constexpr uint32_t kNalLengthMax = 0x7ffff;
constexpr int kIoBufferSize = 65536;
// The largest gap between two video samples: a part is at most 30 minutes long.
constexpr unsigned long long kVideoDurMax = INT32_MAX;

enum class Kind { Writer, Reader };

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Codec parameters own their extradata, allocated with the padding libavcodec expects.
int set_extradata(AVCodecParameters* par, const uint8_t* data, size_t len) {
    auto* copy = static_cast<uint8_t*>(av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return -1;
    memcpy(copy, data, len);
    av_free(par->extradata);
    par->extradata = copy;
    par->extradata_size = int(len);
    return 0;
}

// The file under the muxer: positioned writes on our own descriptor. A failed write is seen at
// the call that caused it, and the bytes that did not reach the disk are kept, so that the close
// can still finish the file if the disk takes them then (space freed, a passing fault).
struct FileSink {
    int fd = -1;
    int64_t pos = 0;          // the muxer's position
    int64_t end = 0;          // furthest byte the muxer wrote
    int error = 0;            // errno of the first failed write, 0 while none
    bool recoverable = true;  // the lost bytes are one run starting at lost_at
    int64_t lost_at = 0;
    std::vector<uint8_t> lost;  // bounded: the writer stops at the call that failed
};

bool write_all(int fd, const uint8_t* data, size_t len, int64_t at, size_t* done, int* err) {
    *done = 0;
    while (*done < len) {
        ssize_t n = pwrite(fd, data + *done, len - *done, at + int64_t(*done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        *done += size_t(n);
    }
    return true;
}

int sink_write(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<FileSink*>(opaque);
    size_t done = 0;
    if (!s->error) {
        if (!write_all(s->fd, buf, size_t(size), s->pos, &done, &s->error))
            s->lost_at = s->pos + int64_t(done);
    } else if (s->pos != s->lost_at + int64_t(s->lost.size())) {
        s->recoverable = false;
    }
    if (s->error && s->recoverable) s->lost.insert(s->lost.end(), buf + done, buf + size);
    s->pos += size;
    s->end = std::max(s->end, s->pos);
    // Always "written": the muxer's idea of positions then stays that of the file.
    return size;
}

int64_t sink_seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<FileSink*>(opaque);
    if (whence == AVSEEK_SIZE) return s->end;
    int64_t base;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = s->pos;
            break;
        case SEEK_END:
            base = s->end;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    s->pos = base + offset;
    return s->pos;
}

// Writes the kept bytes again; true when nothing is missing from the file any more.
bool sink_recover(FileSink* s) {
    if (!s->error) return true;
    size_t done;
    int err;
    if (!s->recoverable || !write_all(s->fd, s->lost.data(), s->lost.size(), s->lost_at, &done, &err))
        return false;
    s->error = 0;
    s->lost.clear();
    return true;
}

}  // namespace

struct Mp4File {
    explicit Mp4File(Kind k) : kind(k) {}
    virtual ~Mp4File() = default;
    const Kind kind;
};

namespace {

struct Mp4Writer : Mp4File {
    Mp4Writer() : Mp4File(Kind::Writer) {}
    ~Mp4Writer() override {
        if (oc) {
            if (oc->pb) {
                av_freep(&oc->pb->buffer);
                avio_context_free(&oc->pb);
            }
            avformat_free_context(oc);
        }
        av_packet_free(&pkt);
        if (sink.fd >= 0) close(sink.fd);
    }

    std::string path;
    FileSink sink;
    AVFormatContext* oc = nullptr;
    AVPacket* pkt = nullptr;
    bool tracks_set = false;  // the header is written
    bool audio_set = false;
    bool failed = false;  // a write failed: the file takes nothing more
    bool rate_reported = false;
    unsigned frame_rate = 0;
    int64_t samples = 0;

    H264State h264;
    bool first = true;                // no slice met yet
    std::vector<uint8_t> nal_buffer;  // the pending access unit, length-prefixed
    bool nal_is_sync = false;
    int64_t video_time = 0;    // start of the pending access unit, 90 kHz
    int64_t last_dts = -1;     // the last video time stamp the muxer took
    int64_t shortest_gap = 1;  // the shortest non-zero video duration so far
    int64_t audio_frames = 0;

    std::vector<uint8_t> sei_rbsp, sei_kept, sei_nal;  // reused for SEI units that lose messages
};

struct SampleEntry {
    int64_t dts;  // track units
    int64_t pos;
    uint32_t size;
    bool sync;
};

struct ReaderTrack {
    explicit ReaderTrack(const char* n) : name(n) {}
    const char* const name;            // "video" or "audio", for messages
    std::vector<SampleEntry> samples;  // in decoding order, times never decreasing; fixed once open
    int64_t duration = 0;              // track units
    AVRational time_base{1, 1};

    std::mutex mutex;         // guards the two below
    uint32_t sample_id = 1;   // the next sample to read, from 1
    uint32_t sample_cnt = 0;  // set by MP4ReadInfo
};

struct Mp4Reader : Mp4File {
    Mp4Reader() : Mp4File(Kind::Reader) {}
    ~Mp4Reader() override { avformat_close_input(&ic); }

    AVFormatContext* ic = nullptr;
    ReaderTrack video{"video"}, audio{"audio"};
    uint32_t width = 0, height = 0;
    std::atomic<uint32_t> g_VideoDuration{0};  // ms; set by MP4ReadInfo
    std::mutex g_mutex_avreadsample;           // guards the file position, taken inside a track's mutex

    std::unique_ptr<uint8_t[]> videoSample{new uint8_t[kVideoSampleMax]};
    std::unique_ptr<uint8_t[]> audioFrame{new uint8_t[kAudioFrameMax]};
};

Mp4Writer* as_writer(MP4FileHandle h) {
    return h && h->kind == Kind::Writer ? static_cast<Mp4Writer*>(h) : nullptr;
}

Mp4Reader* as_reader(MP4FileHandle h) {
    return h && h->kind == Kind::Reader ? static_cast<Mp4Reader*>(h) : nullptr;
}

// ---- writer ----

// One frame at `fps` on the 90 kHz clock.
int64_t frame_ticks(unsigned fps) {
    return std::max<int64_t>(kMp4TimeScale / fps, 1);
}

int write_packet(Mp4Writer* w) {
    int rc = av_write_frame(w->oc, w->pkt);
    if (w->sink.error) {
        if (!w->failed) KEL_ERROR("[MP4ERROR]write %s: %s\n", w->path.c_str(), strerror(w->sink.error));
        rc = -1;
    }
    if (rc < 0) {
        w->failed = true;
        return -1;
    }
    w->samples++;
    return 0;
}

void set_packet(AVPacket* pkt, int stream, const uint8_t* data, size_t size, int64_t dts, int64_t duration,
                bool sync) {
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = int(size);
    pkt->stream_index = stream;
    pkt->dts = pkt->pts = dts;
    pkt->duration = duration;
    pkt->flags = sync ? AV_PKT_FLAG_KEY : 0;
}

// The time stamp under which a video sample starting at `time` is stored. Equal time stamps are
// taken only at 0 (a part without audio has nothing but those). Otherwise a sample comes at least
// the shortest gap of the part after the one before, the time lent to it being taken back from
// the gaps after it: players that step frames at the rate those gaps suggest would otherwise put
// two samples into one frame slot. The loan is at most two frames; beyond that (audio lost for
// long) samples are one tick apart.
int64_t video_dts(const Mp4Writer* w, int64_t time) {
    if (w->last_dts < 0 || (time == 0 && w->last_dts == 0)) return time;
    int64_t spaced = w->last_dts + w->shortest_gap;
    if (time >= spaced) return time;
    return spaced - time <= 2 * frame_ticks(w->frame_rate) ? spaced : std::max(time, w->last_dts + 1);
}

// Writes the pending access unit, which lasts `dur` ticks, and empties it whatever the outcome.
int write_video_sample(Mp4Writer* w, unsigned long long dur) {
    int64_t dts = video_dts(w, w->video_time);
    int64_t end = w->video_time + int64_t(dur);
    if (dur > 0) w->shortest_gap = std::min(w->shortest_gap, int64_t(dur));
    set_packet(w->pkt, 0, w->nal_buffer.data(), w->nal_buffer.size(), dts, std::max<int64_t>(end - dts, 0),
               w->nal_is_sync);
    int rc = write_packet(w);
    w->video_time = end;
    w->last_dts = dts;
    w->nal_buffer.clear();
    w->nal_is_sync = false;
    if (rc != 0) KEL_ERROR("write video frame error!\n");
    return rc;
}

void append_nal(Mp4Writer* w, const uint8_t* nal, size_t len) {
    size_t at = w->nal_buffer.size();
    w->nal_buffer.resize(at + 4 + len);
    put_be32(&w->nal_buffer[at], uint32_t(len));
    memcpy(&w->nal_buffer[at + 4], nal, len);
}

bool sei_type_is_cut(uint32_t type) {
    // Filler payload and the sub-sequence messages describe the stream as it was encoded, not as
    // it is stored.
    return type == 3 || type == 10 || type == 11 || type == 12;
}

// Cuts the messages that are not stored out of an SEI unit. False when the unit is dropped: a
// message runs past its end, or no message is left; otherwise *nal and *len give the unit to keep.
bool filter_sei(Mp4Writer* w, const uint8_t** nal, size_t* len) {
    h264_unescape(*nal + 1, *len - 1, &w->sei_rbsp);
    const std::vector<uint8_t>& p = w->sei_rbsp;
    w->sei_kept.clear();
    bool cut = false;
    size_t pos = 0;
    while (p.size() - pos >= 3 && p[pos] != 0x80) {
        size_t start = pos;
        uint32_t type, size;
        if (h264_read_sei_value(p.data(), p.size(), &pos, &type) != 0 ||
            h264_read_sei_value(p.data(), p.size(), &pos, &size) != 0 || size > p.size() - pos)
            return false;
        pos += size;
        if (sei_type_is_cut(type))
            cut = true;
        else
            w->sei_kept.insert(w->sei_kept.end(), p.begin() + long(start), p.begin() + long(pos));
    }
    if (!cut) return true;
    if (w->sei_kept.empty()) return false;
    w->sei_kept.insert(w->sei_kept.end(), p.begin() + long(pos), p.end());  // rbsp trailing bits
    h264_escape(w->sei_kept.data(), w->sei_kept.size(), &w->sei_nal);
    w->sei_nal.insert(w->sei_nal.begin(), (*nal)[0]);
    *nal = w->sei_nal.data();
    *len = w->sei_nal.size();
    return true;
}

// The avcC record (ISO/IEC 14496-15): 4-byte NAL lengths, the parameter sets of the first access
// unit, each once.
void build_avcc(const std::vector<std::vector<uint8_t>>& sps, const std::vector<std::vector<uint8_t>>& pps,
                std::vector<uint8_t>* avcc) {
    const std::vector<uint8_t>& first = sps.front();
    *avcc = {1, first[1], first[2], first[3], 0xff, uint8_t(0xe0 | sps.size())};
    for (const auto* list : {&sps, &pps}) {
        if (list == &pps) avcc->push_back(uint8_t(pps.size()));
        for (const auto& ps : *list) {
            avcc->push_back(uint8_t(ps.size() >> 8));
            avcc->push_back(uint8_t(ps.size()));
            avcc->insert(avcc->end(), ps.begin(), ps.end());
        }
    }
}

void add_parameter_set(std::vector<std::vector<uint8_t>>* list, size_t max, const uint8_t* nal, size_t len) {
    std::vector<uint8_t> ps(nal, nal + len);
    if (len <= 0xffff && list->size() < max && std::find(list->begin(), list->end(), ps) == list->end())
        list->push_back(std::move(ps));
}

int open_tracks(Mp4Writer* w, const MP4_INFORHEADER* info, const std::vector<uint8_t>& avcc) {
    AVStream* video = avformat_new_stream(w->oc, nullptr);
    AVStream* audio = avformat_new_stream(w->oc, nullptr);
    if (!video || !audio) return -1;
    video->time_base = {1, kMp4TimeScale};
    AVCodecParameters* par = video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = int(info->picWidth);
    par->height = int(info->picHeight);
    if (set_extradata(par, avcc.data(), avcc.size()) != 0) return -1;

    audio->time_base = {1, kAudioRate};
    par = audio->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = kAudioRate;
    par->frame_size = kAudioFrameSamples;
    av_channel_layout_default(&par->ch_layout, 1);

    AVDictionary* opts = nullptr;
    av_dict_set_int(&opts, "movie_timescale", kMp4TimeScale, 0);
    av_dict_set_int(&opts, "video_track_timescale", kMp4TimeScale, 0);
    av_dict_set(&opts, "use_editlist", "0", 0);
    av_dict_set(&opts, "skip_iods", "0", 0);
    av_dict_set_int(&opts, "iods_video_profile", 0x7f, 0);
    av_dict_set_int(&opts, "iods_audio_profile", 0x0f, 0);
    int rc = avformat_write_header(w->oc, &opts);
    av_dict_free(&opts);
    return rc < 0 || w->sink.error ? -1 : 0;
}

// Leaves no file behind for a part that got no sample.
void remove_file(Mp4Writer* w) {
    close(w->sink.fd);
    w->sink.fd = -1;
    unlink(w->path.c_str());
}

// ---- reader ----

void load_track(AVFormatContext* ic, int id, AVMediaType type, AVCodecID codec, ReaderTrack* t) {
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        if (st->id != id) continue;
        if (st->codecpar->codec_type != type || st->codecpar->codec_id != codec || st->time_base.num <= 0 ||
            st->time_base.den <= 0)
            return;
        int n = avformat_index_get_entries_count(st);
        t->samples.reserve(size_t(std::max(n, 0)));
        int64_t last = 0;
        for (int k = 0; k < n; k++) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            last = std::max(last, e->timestamp);  // lookups search by time
            t->samples.push_back(
                {last, e->pos, uint32_t(std::max(e->size, 0)), (e->flags & AVINDEX_KEYFRAME) != 0});
        }
        t->duration = std::max<int64_t>(st->duration, 0);
        t->time_base = st->time_base;
        return;
    }
}

uint32_t to_ms(const ReaderTrack& t, int64_t ts) {
    return uint32_t(av_rescale_rnd(ts, 1000LL * t.time_base.num, t.time_base.den, AV_ROUND_DOWN));
}

// The sample that holds `time`: on a time where samples start, the first of them (so a run of
// zero-length samples gives its first), then the first sync sample from there on. 0 for none,
// and for a time outside the track.
uint32_t sample_id_from_time(const ReaderTrack& t, int64_t time) {
    const std::vector<SampleEntry>& s = t.samples;
    if (s.empty() || time < 0 || time >= std::max(t.duration, s.back().dts)) return 0;
    auto by_time = [](const SampleEntry& e, int64_t v) { return e.dts < v; };
    auto it = std::lower_bound(s.begin(), s.end(), time, by_time);  // first starting at or after it
    if (it == s.end() || (it->dts != time && it != s.begin())) --it;
    for (; it != s.end(); ++it)
        if (it->sync) return uint32_t(it - s.begin()) + 1;
    return 0;
}

int read_sample(Mp4Reader* r, const SampleEntry& e, uint8_t* buf) {
    std::scoped_lock io(r->g_mutex_avreadsample);
    if (e.pos < 0 || avio_seek(r->ic->pb, e.pos, SEEK_SET) != e.pos) return -1;
    return avio_read(r->ic->pb, buf, int(e.size)) == int(e.size) ? 0 : -1;
}

int read_error(const ReaderTrack& t, uint32_t id) {
    KEL_ERROR("[MP4ERROR]read %s sample error,sampleid:%d\n", t.name, int(id));
    return -1;
}

// Reads the next sample of `t`, at most `max` bytes, into `buf` and moves on; the caller holds
// t.mutex, so that a seek never falls between the read and the move. 0 with the sample's id,
// 1 at the end of the track (its last sample is never read), -1 on a read error.
int read_next(Mp4Reader* r, ReaderTrack& t, uint8_t* buf, uint32_t max, uint32_t* id) {
    *id = t.sample_id;
    if (*id >= t.sample_cnt) {
        KEL_ERROR("[MP4ERROR]end of file!\n");
        return 1;
    }
    const SampleEntry& e = t.samples[*id - 1];
    if (e.size > max || read_sample(r, e, buf) != 0) return read_error(t, *id);
    t.sample_id = *id + 1;
    return 0;
}

// A frame's time is where the next sample starts.
void fill_frame(const ReaderTrack& t, uint32_t id, uint8_t* data, uint32_t len, MP4_Frame* frame) {
    frame->flag = t.samples[id - 1].sync ? 1 : 0;
    frame->len = len;
    frame->pdata = data;
    frame->pts = to_ms(t, t.samples[id].dts);
}

// Turns 4-byte NAL lengths into start codes, in place.
bool to_annexb(uint8_t* p, uint32_t size) {
    for (uint32_t pos = 0; pos < size;) {
        if (size - pos < 4) return false;
        uint32_t len = get_be32(p + pos);
        if (len > kNalLengthMax || len > size - pos - 4) return false;
        put_be32(p + pos, 1);
        pos += 4 + len;
    }
    return true;
}

int seek_failure() {
    KEL_ERROR("[MP4ERROR]seek failure!\n");
    return -1;
}

}  // namespace

int MP4CreateWriter(MP4FileHandle* mp4Handle, const char* fileName) {
    if (!mp4Handle || !fileName) return -1;
    *mp4Handle = nullptr;
    auto w = std::make_unique<Mp4Writer>();
    w->sink.fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (w->sink.fd < 0) return -1;
    w->path = fileName;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (avformat_alloc_output_context2(&w->oc, nullptr, "mp4", nullptr) < 0 || !buffer ||
        !(w->pkt = av_packet_alloc()) ||
        !(w->oc->pb =
              avio_alloc_context(buffer, kIoBufferSize, 1, &w->sink, nullptr, sink_write, sink_seek))) {
        av_free(buffer);
        remove_file(w.get());
        return -1;
    }
    *mp4Handle = w.release();
    return 0;
}

int MP4SetVideoParams(MP4FileHandle mp4Handle, unsigned int* trackId, char* framebuf, int len,
                      MP4_INFORHEADER* info) {
    Mp4Writer* w = as_writer(mp4Handle);
    if (!w || !trackId || !framebuf || len < 0 || !info || w->tracks_set || w->failed) return -1;
    if (info->frameRate == 0) {
        KEL_ERROR("[MP4ERROR]FrameRate error!\n");
        return -1;
    }
    w->frame_rate = info->frameRate;
    w->shortest_gap = frame_ticks(info->frameRate);

    std::vector<std::vector<uint8_t>> sps, pps;
    nal_reader_t reader;
    nal_reader_init(&reader, framebuf, size_t(len));
    while (LoadNal(&reader)) {
        int type = h264_nal_unit_type(reader.nal);
        if (type == H264_NAL_SPS) add_parameter_set(&sps, 31, reader.nal, reader.nal_len);
        if (type == H264_NAL_PPS) add_parameter_set(&pps, 255, reader.nal, reader.nal_len);
    }
    if (sps.empty()) {
        KEL_ERROR("[MP4ERROR]can't find sequence header!\n");
        return -1;
    }
    H264Sps seq;
    uint32_t id;
    if (h264_read_seq_info(sps[0].data(), sps[0].size(), &seq, &id) != 0) {
        KEL_ERROR("[MP4ERROR]can't decode sequence header!\n");
        return -1;
    }
    std::vector<uint8_t> avcc;
    build_avcc(sps, pps, &avcc);
    if (open_tracks(w, info, avcc) != 0) {
        // The muxer cannot take its streams twice: this file stays without tracks.
        w->failed = true;
        KEL_ERROR("[MP4ERROR]can't create video track!\n");
        return -1;
    }
    w->tracks_set = true;
    h264_state_clear(&w->h264);
    *trackId = kVideoTrackId;
    return 0;
}

int MP4WriteVideoFrame(MP4FileHandle mp4Handle, unsigned int trackId, char* framebuf, int len,
                       unsigned long long Dur) {
    Mp4Writer* w = as_writer(mp4Handle);
    if (!w || !framebuf || len < 0 || !w->tracks_set || w->failed || trackId != kVideoTrackId ||
        Dur > kVideoDurMax)
        return -1;
    nal_reader_t reader;
    nal_reader_init(&reader, framebuf, size_t(len));
    while (LoadNal(&reader)) {
        const uint8_t* nal = reader.nal;
        size_t nal_len = reader.nal_len;
        int type = h264_nal_unit_type(nal);
        if (h264_detect_boundary(nal, nal_len, &w->h264) && !w->first && !w->nal_buffer.empty() &&
            write_video_sample(w, Dur) != 0)
            return -1;
        if (h264_nal_unit_type_is_slice(type)) {
            w->first = false;
            w->nal_is_sync = h264_slice_is_idr(nal);
        } else if (type == H264_NAL_FILLER || (type == H264_NAL_SEI && !filter_sei(w, &nal, &nal_len))) {
            continue;
        }
        append_nal(w, nal, nal_len);
    }
    return 0;
}

int MP4SetAudioParams(MP4FileHandle handle, unsigned int* trackId, unsigned char* framebuf) {
    Mp4Writer* w = as_writer(handle);
    if (!w || !trackId || !framebuf || !w->tracks_set || w->failed || w->audio_set) return -1;
    if (!adts_check_header(framebuf)) return -1;
    int profile = adts_get_profile(framebuf);
    int channels = adts_get_channels(framebuf);
    uint32_t rate = adts_get_sampling_rate(framebuf);
    if (adts_get_version(framebuf) == 1 && profile == 3) return -1;  // MPEG-2 has no fourth profile
    if (rate != uint32_t(kAudioRate)) {
        if (!w->rate_reported) KEL_ERROR("[MP4ERROR]audio sampling rate %u not supported!\n", rate);
        w->rate_reported = true;
        return -1;
    }
    uint8_t config[2];
    aac_get_configuration(profile, adts_get_sampling_index(framebuf), channels, config);
    AVCodecParameters* par = w->oc->streams[1]->codecpar;
    if (set_extradata(par, config, sizeof(config)) != 0) return -1;
    if (channels > 0) {
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels == 7 ? 8 : channels);
    }
    w->audio_set = true;
    *trackId = kAudioTrackId;
    return 0;
}

int MP4WriteAudioFrame(MP4FileHandle handle, unsigned int trackId, unsigned char* framebuf, int len) {
    Mp4Writer* w = as_writer(handle);
    if (!w || !framebuf || len < 0 || !w->audio_set || w->failed || trackId != kAudioTrackId) return -1;
    set_packet(w->pkt, 1, framebuf, size_t(len), w->audio_frames * kAudioFrameSamples, kAudioFrameSamples,
               true);
    w->audio_frames++;
    return write_packet(w);
}

int MP4DestroyWriter(MP4FileHandle mp4Handle) {
    std::unique_ptr<Mp4Writer> w(as_writer(mp4Handle));
    if (!w) return -1;
    if (!w->tracks_set) {
        remove_file(w.get());
        return 0;
    }
    int rc = 0;
    if (sink_recover(&w->sink)) {
        if (!w->nal_buffer.empty() && write_video_sample(w.get(), uint64_t(frame_ticks(w->frame_rate))) != 0)
            rc = -1;
    } else {
        rc = -1;
    }
    // Also after a failure: the trailer frees what the muxer holds.
    if (av_write_trailer(w->oc) < 0 || w->sink.error) rc = -1;
    if (w->samples == 0) {
        remove_file(w.get());
    } else {
        if (close(w->sink.fd) != 0) rc = -1;
        w->sink.fd = -1;
    }
    return rc;
}

int MP4CreateReader(MP4FileHandle* mp4Handle, const char* fileName) {
    if (!mp4Handle || !fileName) return -1;
    *mp4Handle = nullptr;
    auto r = std::make_unique<Mp4Reader>();
    AVDictionary* opts = nullptr;
    // Times as stored, and only the named local file: recordings come from removable disks.
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&r->ic, fileName, av_find_input_format("mp4"), &opts);
    av_dict_free(&opts);
    if (rc < 0) return -1;
    load_track(r->ic, kVideoTrackId, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, &r->video);
    load_track(r->ic, kAudioTrackId, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, &r->audio);
    for (unsigned i = 0; i < r->ic->nb_streams; i++) {
        const AVCodecParameters* par = r->ic->streams[i]->codecpar;
        if (r->ic->streams[i]->id == int(kVideoTrackId) && par->codec_type == AVMEDIA_TYPE_VIDEO) {
            r->width = uint32_t(std::max(par->width, 0));
            r->height = uint32_t(std::max(par->height, 0));
        }
    }
    *mp4Handle = r.release();
    return 0;
}

int MP4ReadInfo(MP4FileHandle mp4Handle, MP4_INFORHEADER* pMp4Info) {
    Mp4Reader* r = as_reader(mp4Handle);
    if (!r || !pMp4Info) return -1;
    if (r->video.samples.empty() || r->audio.samples.empty()) {
        KEL_ERROR("[MP4ERROR]read mp4file info failure!\n");
        return -1;
    }
    uint32_t duration = to_ms(r->video, r->video.duration);
    pMp4Info->picWidth = r->width;
    pMp4Info->picHeight = r->height;
    // Rounded: video durations follow the audio clock, so a 25 fps part averages 24.99 as often
    // as 25.01.
    pMp4Info->frameRate =
        duration ? uint32_t(std::lround(double(r->video.samples.size()) * 1000.0 / duration)) : 0;
    pMp4Info->duration = duration;
    for (ReaderTrack* t : {&r->video, &r->audio}) {
        std::scoped_lock lock(t->mutex);
        t->sample_cnt = uint32_t(t->samples.size());
    }
    r->g_VideoDuration = duration;
    return 0;
}

int MP4ReadVideoFrame(MP4FileHandle mp4Handle, MP4_Frame* frame) {
    Mp4Reader* r = as_reader(mp4Handle);
    if (!r || !frame) return -1;
    std::scoped_lock lock(r->video.mutex);
    uint32_t id;
    uint8_t* data = r->videoSample.get();
    int rc = read_next(r, r->video, data, kVideoSampleMax, &id);
    if (rc != 0) return rc;
    uint32_t size = r->video.samples[id - 1].size;
    if (!to_annexb(data, size)) return read_error(r->video, id);
    fill_frame(r->video, id, data, size, frame);
    return 0;
}

int MP4ReadAudioFrame(MP4FileHandle mp4Handle, MP4_Frame* frame) {
    Mp4Reader* r = as_reader(mp4Handle);
    if (!r || !frame) return -1;
    std::scoped_lock lock(r->audio.mutex);
    uint32_t id;
    uint8_t* out = r->audioFrame.get();
    int rc = read_next(r, r->audio, out + ADTS_HEADER_MIN, kAudioFrameMax - ADTS_HEADER_MIN, &id);
    if (rc != 0) return rc;
    int len = int(r->audio.samples[id - 1].size) + ADTS_HEADER_MIN;
    // Decoders get what this system records: AAC LC, 32 kHz; the channel field says 2.
    adts_write_header(out, 1, adts_sampling_index_of(kAudioRate), 2, len);
    fill_frame(r->audio, id, out, uint32_t(len), frame);
    return 0;
}

int MP4SeekFrame(MP4FileHandle mp4Handle, unsigned int* pts) {
    Mp4Reader* r = as_reader(mp4Handle);
    if (!r || !pts) return -1;
    if (*pts >= r->g_VideoDuration) {
        std::scoped_lock lock(r->video.mutex, r->audio.mutex);
        r->video.sample_id = r->video.sample_cnt;
        r->audio.sample_id = r->audio.sample_cnt;
        return 0;
    }
    const ReaderTrack& v = r->video;
    int64_t t = av_rescale_rnd(*pts, v.time_base.den, 1000LL * v.time_base.num, AV_ROUND_DOWN);
    uint32_t sync = sample_id_from_time(v, t);
    if (sync == 0) return seek_failure();
    // The sample before the sync sample is read first; in the first group of pictures there is
    // none, and the track starts at its first sample.
    uint32_t next = std::max(sync - 1, 1u);
    {
        std::scoped_lock lock(r->video.mutex);
        r->video.sample_id = next;
    }
    int64_t vt = v.samples[next - 1].dts;
    uint32_t audio =
        sample_id_from_time(r->audio, av_rescale_q_rnd(vt, v.time_base, r->audio.time_base, AV_ROUND_DOWN));
    if (audio == 0) return seek_failure();
    {
        std::scoped_lock lock(r->audio.mutex);
        r->audio.sample_id = audio;
    }
    *pts = to_ms(v, vt);
    return 0;
}

int MP4DestroyReader(MP4FileHandle mp4Handle) {
    std::unique_ptr<Mp4Reader> r(as_reader(mp4Handle));
    return r ? 0 : -1;
}
