// MP4 writer and reader: files from encoded streams judged by ffprobe, a full decode and
// MediaInfo; the stored bytes read back through libavformat's demuxer; the reader's frames,
// times and seeks against the file; bad files and misuse.
#include "media/Kel_MP4.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "h264_craft.h"
#include "media_tools.h"
#include "mp4_test_util.h"
#include "test_support.h"

namespace {

struct Streams {
    std::vector<Bytes> video, audio;
};

// Encoded once per process: `seconds` of 352x288 video at 25 fps (1 s GOPs) and of audio.
const Streams& EncodedStreams(int seconds) {
    static std::map<int, Streams> cache;
    Streams& s = cache[seconds];
    if (s.video.empty()) {
        VideoSpec spec;
        spec.frames = seconds * 25;
        s.video = EncodeH264(spec);
        s.audio = EncodeAacAdts(seconds * 32000 / 1024);
    }
    return s;
}

char* Chars(const Bytes& b) {
    return reinterpret_cast<char*>(const_cast<uint8_t*>(b.data()));
}

// A writer with both tracks set up: video from `first` (an access unit with a sequence parameter
// set), 352x288 at `fps`, and audio from an ADTS header.
struct Writer {
    Writer(const std::string& path, const Bytes& first, const uint8_t* adts, unsigned fps = 25) {
        EXPECT_EQ(MP4CreateWriter(&h, path.c_str()), 0);
        MP4_INFORHEADER info = {352, 288, fps, 0};
        EXPECT_EQ(MP4SetVideoParams(h, &vt, Chars(first), int(first.size()), &info), 0);
        EXPECT_EQ(MP4SetAudioParams(h, &at, const_cast<uint8_t*>(adts)), 0);
    }
    ~Writer() {
        if (h) MP4DestroyWriter(h);
    }
    int Video(const Bytes& frame, unsigned long long dur) {
        return MP4WriteVideoFrame(h, vt, Chars(frame), int(frame.size()), dur);
    }
    int Audio(const uint8_t* raw, int len) {
        return MP4WriteAudioFrame(h, at, const_cast<uint8_t*>(raw), len);
    }
    // An ADTS frame without its header.
    int AudioOf(const Bytes& adts_frame) { return Audio(adts_frame.data() + 7, int(adts_frame.size()) - 7); }
    int Destroy() {
        int rc = MP4DestroyWriter(h);
        h = nullptr;
        return rc;
    }
    MP4FileHandle h = nullptr;
    unsigned vt = 0, at = 0;
};

// A fixed test file: exact 40 ms video samples with a sync sample every 25, audio beside it.
void WriteRegularFile(const std::string& path, int video_frames, int audio_frames, unsigned fps = 25) {
    const Streams& s = EncodedStreams(10);
    Writer w(path, s.video[0], s.audio[0].data(), fps);
    for (int i = 0; i < video_frames; i++)
        ASSERT_EQ(w.Video(s.video[size_t(i) % s.video.size()], 90000 / fps), 0);
    for (int i = 0; i < audio_frames; i++) ASSERT_EQ(w.AudioOf(s.audio[size_t(i) % s.audio.size()]), 0);
    ASSERT_EQ(w.Destroy(), 0);
}

struct Reader {
    explicit Reader(const std::string& path) { rc = MP4CreateReader(&h, path.c_str()); }
    ~Reader() {
        if (h) MP4DestroyReader(h);
    }
    MP4FileHandle h = nullptr;
    int rc;
};

// Reads every frame of a track: the frames, then the end.
std::vector<std::pair<MP4_Frame, Bytes>> ReadAll(MP4FileHandle h, bool video) {
    std::vector<std::pair<MP4_Frame, Bytes>> frames;
    for (;;) {
        MP4_Frame f{};
        int rc = video ? MP4ReadVideoFrame(h, &f) : MP4ReadAudioFrame(h, &f);
        if (rc != 0) {
            EXPECT_EQ(rc, 1);
            return frames;
        }
        frames.emplace_back(f, Bytes(f.pdata, f.pdata + f.len));
    }
}

// The reader's frames against ffprobe's packets and against what was recorded: every sample but
// the last, byte for byte as the encoder gave it, flagged and timed from the file.
void ExpectReaderMatchesFile(const std::string& path, const std::vector<Bytes>& video_in,
                             const std::vector<Bytes>& audio_in) {
    Reader r(path);
    ASSERT_EQ(r.rc, 0);
    MP4_INFORHEADER info{};
    ASSERT_EQ(MP4ReadInfo(r.h, &info), 0);
    std::vector<ProbedPacket> vp = ProbePackets(path, "v"), ap = ProbePackets(path, "a");
    ASSERT_GE(vp.size(), 2u);
    EXPECT_EQ(info.picWidth, 352u);
    EXPECT_EQ(info.picHeight, 288u);
    EXPECT_EQ(info.duration, uint32_t((vp.back().dts + vp.back().duration) / 90));

    auto video = ReadAll(r.h, true);
    ASSERT_EQ(video.size(), vp.size() - 1);
    for (size_t i = 0; i < video.size(); i++) {
        const MP4_Frame& f = video[i].first;
        ASSERT_EQ(f.len, vp[i].size) << i;
        ASSERT_EQ(f.flag, vp[i].key ? 1 : 0) << i;
        ASSERT_EQ(f.pts, uint32_t(vp[i + 1].dts / 90)) << i;
        ASSERT_EQ(video[i].second, video_in.at(i)) << i;
    }
    auto audio = ReadAll(r.h, false);
    ASSERT_EQ(audio.size(), ap.size() - 1);
    for (size_t i = 0; i < audio.size(); i++) {
        const Bytes& got = audio[i].second;
        ASSERT_EQ(audio[i].first.pts, uint32_t(ap[i + 1].dts / 32)) << i;
        ASSERT_EQ(got.size(), ap[i].size + 7) << i;
        // The reader's header says LC, 32 kHz, channel field 2, and the frame's own length.
        uint32_t len = uint32_t(got.size());
        ASSERT_EQ(Bytes(got.begin(), got.begin() + 7),
                  (Bytes{0xff, 0xf1, 0x54, uint8_t(0x80 | len >> 11), uint8_t(len >> 3),
                         uint8_t((len & 7) << 5 | 0x1f), 0xfc}));
        ASSERT_EQ(Bytes(got.begin() + 7, got.end()), Bytes(audio_in.at(i).begin() + 7, audio_in.at(i).end()))
            << i;
    }
}

// Opens `path` and reads its header, which must succeed.
std::unique_ptr<Reader> OpenWithInfo(const std::string& path, MP4_INFORHEADER* info) {
    auto r = std::make_unique<Reader>(path);
    EXPECT_EQ(MP4ReadInfo(r->h, info), 0);
    return r;
}

class Mp4Test : public testing::Test {
  protected:
    std::string Path(const std::string& name) const { return root_.dir() + "/" + name; }
    TempBoardRoot root_;
};

// Recordings as the recording thread makes them, each checked by ffprobe (codecs, time bases,
// durations), a full decode that must print nothing, MediaInfo, and the reader.
TEST_F(Mp4Test, RecordedPartsPassOutsideTools) {
    const Streams& s = EncodedStreams(180);
    std::vector<Record> all = Interleave(s.video, s.audio, 25);
    // Paused for 4 s at 60 s: the feed stops after a video frame and resumes with an IDR frame,
    // so that two video frames follow each other without audio.
    std::vector<Record> paused;
    for (size_t i = 0; i < all.size(); i++) {
        bool in_pause = all[i].data >= &s.video[1500] && all[i].data < &s.video[1600];
        bool audio_in_pause = !all[i].video && all[i].data >= &s.audio[1874] && all[i].data < &s.audio[2000];
        if (!in_pause && !audio_in_pause) paused.push_back(all[i]);
    }
    std::vector<Record> video_only;
    for (const Record& rec : all)
        if (rec.video) video_only.push_back(rec);

    struct Case {
        std::string name;
        const std::vector<Record>* records;
        bool audio;
    } cases[] = {{"three minutes", &all, true},
                 {"with a pause", &paused, true},
                 {"without audio", &video_only, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path(c.name + ".mp4");
        PartResult part = RecordPart(path, *c.records);
        ASSERT_EQ(part.failed_at, -1);
        ASSERT_EQ(part.destroy, 0);

        std::vector<std::string> streams = ProbeStreams(path);
        ASSERT_EQ(streams.size(), c.audio ? 2u : 1u);
        // The last access unit lasts one frame (3600 ticks) from the frame rate.
        EXPECT_EQ(streams[0], "h264,1/90000," + std::to_string(part.video_ticks + 3600) + "," +
                                  std::to_string(part.video_frames));
        if (c.audio) {
            EXPECT_EQ(streams[1], "aac,1/32000," + std::to_string(part.audio_frames * 1024) + "," +
                                      std::to_string(part.audio_frames));
        }
        ToolResult decode = DecodeAll(path);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.err, "");
        EXPECT_EQ(MediaInfo(path, "Video;%Format%,%Width%,%Height%,%FrameCount%,%Duration%"),
                  "AVC,352,288," + std::to_string(part.video_frames) + "," +
                      std::to_string((part.video_ticks + 3600) / 90));
        if (c.audio)
            EXPECT_EQ(
                MediaInfo(path, "Audio;%Format%,%Format_AdditionalFeatures%,%SamplingRate%,%Channel(s)%"),
                "AAC,LC,32000,1");
        else
            EXPECT_EQ(MediaInfo(path, "General;%AudioCount%"), "");

        if (c.audio) {
            std::vector<Bytes> video_in, audio_in;
            for (const Record& rec : *c.records) (rec.video ? video_in : audio_in).push_back(*rec.data);
            ExpectReaderMatchesFile(path, video_in, audio_in);
        } else {
            // The player needs both tracks.
            Reader r(path);
            ASSERT_EQ(r.rc, 0);
            MP4_INFORHEADER info;
            EXPECT_EQ(MP4ReadInfo(r.h, &info), -1);
        }
    }
}

// Pauses at every phase of the audio clock against the frame clock decode without a word.
TEST_F(Mp4Test, PausesDecodeCleanly) {
    const Streams& s = EncodedStreams(20);
    std::vector<Record> all = Interleave(s.video, s.audio, 25);
    auto position = [&](size_t video_index) {
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].data == &s.video[video_index]) return i;
        return all.size();
    };
    for (size_t last : {100, 101, 102, 103}) {  // 160 ms: every phase of 40 ms against 32 ms
        SCOPED_TRACE(last);
        // The feed stops after video frame `last` and resumes with the IDR frame 150.
        std::vector<Record> records(all.begin(), all.begin() + long(position(last)) + 1);
        records.insert(records.end(), all.begin() + long(position(150)), all.end());
        std::string path = Path("pause.mp4");
        PartResult part = RecordPart(path, records);
        ASSERT_EQ(part.destroy, 0);
        ToolResult decode = DecodeAll(path);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.err, "");
        EXPECT_EQ(ProbeStreams(path).at(0), "h264,1/90000," + std::to_string(part.video_ticks + 3600) + "," +
                                                std::to_string(part.video_frames));
    }
}

// A video frame that follows another without audio between them has no duration of its own: it
// is stored the shortest gap of the part on, and the time comes off the next gaps, so the track
// keeps its length. Loans beyond two frames fall back to one tick.
TEST_F(Mp4Test, ZeroDurationsKeepTheTimeline) {
    SpsFields sps;
    Bytes idr = AnnexB({CraftSps(sps), CraftPps(0, 0), CraftSlice({.type = 5}, sps)});
    auto slice = [&](int n) { return AnnexB({CraftSlice({.frame_num = n, .poc_lsb = 2 * n}, sps)}); };
    Bytes adts = {0xff, 0xf1, 0x54, 0x40, 0x01, 0x1f, 0xfc, 0x21, 0x10};
    struct Case {
        std::string name;
        std::vector<unsigned long long> durs;  // handed with frames 2..n; the last one lasts 3600
        std::vector<int64_t> dts;
    } cases[] = {
        {"leading zeros", {0, 0, 3600}, {0, 0, 0, 3600}},
        {"one zero, fixed rate", {3600, 0, 3600, 3600}, {0, 3600, 7200, 10800, 14400}},
        {"after a pause, audio clock",
         {2880, 5760, 0, 2880, 2880, 5760},
         {0, 2880, 8640, 11520, 14400, 17280, 20160}},
        {"zeros in a row",
         {2880, 0, 0, 0, 5760, 5760, 5760, 5760},
         {0, 2880, 5760, 8640, 8641, 11521, 14401, 20160, 25920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path("zero.mp4");
        Writer w(path, idr, adts.data());
        ASSERT_EQ(w.Video(idr, 0), 0);
        for (size_t i = 0; i < c.durs.size(); i++) ASSERT_EQ(w.Video(slice(int(i) + 1), c.durs[i]), 0);
        ASSERT_EQ(w.Audio(adts.data() + 7, 2), 0);
        ASSERT_EQ(w.Audio(adts.data() + 7, 2), 0);
        ASSERT_EQ(w.Destroy(), 0);

        std::vector<int64_t> dts;
        int64_t total = 0;
        for (const DemuxedPacket& p : TrackPackets(Demux(path), 1)) dts.push_back(p.dts);
        for (unsigned long long d : c.durs) total += int64_t(d);
        EXPECT_EQ(dts, c.dts);
        EXPECT_EQ(ProbeStreams(path).at(0),
                  "h264,1/90000," + std::to_string(total + 3600) + "," + std::to_string(c.durs.size() + 1));
        // The reader sees every sample, equal times included.
        MP4_INFORHEADER got;
        auto r = OpenWithInfo(path, &got);
        EXPECT_EQ(ReadAll(r->h, true).size(), c.durs.size());
    }
}

// How access units are stored: one sample each, NAL units behind 4-byte lengths; SEI messages
// of types 3, 10, 11 and 12 cut out, filler data dropped, parameter sets kept in the samples
// and the first access unit's in the sample description.
TEST_F(Mp4Test, StoresAccessUnitsAsLengthPrefixedSamples) {
    SpsFields sps_fields;
    Bytes sps = CraftSps(sps_fields), pps = CraftPps(0, 0);
    Bytes idr = CraftSlice({.type = 5}, sps_fields);
    auto p_slice = [&](int n) { return CraftSlice({.frame_num = n, .poc_lsb = 2 * n}, sps_fields); };
    Bytes sei5 = {0x06, 0x05, 0x01, 0xab, 0x80};                            // user data, 1 byte
    Bytes sei5_3 = {0x06, 0x05, 0x01, 0xab, 0x03, 0x02, 0xff, 0xff, 0x80};  // and filler payload
    Bytes sei3_12 = {0x06, 0x03, 0x01, 0xff, 0x0c, 0x00, 0x80};             // nothing kept
    Bytes sei_long = {0x06, 0x05, 0x09, 0xab, 0x80};                        // runs past its end
    Bytes sei_escaped = {0x06, 0x03, 0x02, 0x00, 0x00, 0x03, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x80};
    Bytes filler = {0x0c, 0xff, 0xff, 0xff, 0x80};
    Bytes sps2 = sps;
    sps2.back() ^= 0;  // the same set again

    std::vector<Bytes> frames = {
        AnnexB({sps, pps, sei5, idr}),        AnnexB({sei5, p_slice(1)}),
        AnnexB({sei5_3, p_slice(2), filler}), AnnexB({sei3_12, sei_long, p_slice(3)}),
        AnnexB({sei_escaped, p_slice(4)}),    AnnexB({sps2, pps, p_slice(5)}),
    };
    auto stored = [](std::initializer_list<Bytes> units) {
        Bytes out;
        for (const Bytes& u : units) {
            out.insert(out.end(), {0, 0, 0, uint8_t(u.size())});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    std::vector<Bytes> expected = {
        stored({sps, pps, sei5, idr}),
        stored({sei5, p_slice(1)}),
        stored({sei5, p_slice(2)}),
        stored({p_slice(3)}),
        stored({{0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x80}, p_slice(4)}),
        stored({sps2, pps, p_slice(5)}),
    };
    // Two units of 5 and p_slice(1).size() bytes: 8 bytes of lengths besides.
    EXPECT_EQ(expected[1].size(), 8 + 5 + p_slice(1).size());

    std::string path = Path("units.mp4");
    Bytes adts = {0xff, 0xf1, 0x54, 0x40, 0x01, 0x1f, 0xfc};
    Writer w(path, frames[0], adts.data(), 30);
    EXPECT_EQ(w.vt, 1u);
    EXPECT_EQ(w.at, 2u);
    for (const Bytes& f : frames) ASSERT_EQ(w.Video(f, 3000), 0);
    uint8_t raw[4] = {0x21, 0x10, 0x04, 0x60};
    ASSERT_EQ(w.Audio(raw, 4), 0);
    ASSERT_EQ(w.Destroy(), 0);

    Demuxed d = Demux(path);
    ASSERT_EQ(d.rc, 0);
    std::vector<DemuxedPacket> video = TrackPackets(d, 1);
    ASSERT_EQ(video.size(), expected.size());
    for (size_t i = 0; i < video.size(); i++) {
        EXPECT_EQ(video[i].data, expected[i]) << i;
        EXPECT_EQ(video[i].key, i == 0) << i;
        EXPECT_EQ(video[i].dts, int64_t(3000 * i)) << i;
    }
    EXPECT_EQ(video.back().duration, 3000);  // 90000 / 30 for the last one
    Bytes avcc = {1, 66, 0xc0, 30, 0xff, 0xe1, 0, uint8_t(sps.size())};
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.insert(avcc.end(), {1, 0, uint8_t(pps.size())});
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    EXPECT_EQ(d.video_config, avcc);
    std::vector<DemuxedPacket> audio = TrackPackets(d, 2);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, Bytes(raw, raw + 4));
}

// The fixed file: 250 video samples of 40 ms (sync samples 1, 26, ..., 226), 10 s long.
TEST_F(Mp4Test, SeeksToTheSampleBeforeTheNextSyncSample) {
    std::string path = Path("seek.mp4");
    WriteRegularFile(path, 250, 320);
    struct Case {
        unsigned t;
        int rc;
        unsigned pts;        // *pts afterwards
        uint32_t video_pts;  // pts of the next video frame: the start of the sample after it
        uint8_t flag;
        uint32_t audio_pts;
    } cases[] = {
        {1500, 0, 1960, 2000, 0, 1984},  // in sample 38; sync 51; from sample 50
        {1000, 0, 960, 1000, 0, 992},    // on sync sample 26
        {960, 0, 960, 1000, 0, 992},     // on sample 25, just before it
        {961, 0, 960, 1000, 0, 992},
        {0, 0, 0, 40, 1, 32},  // the first sync sample: reading starts at sample 1
        {39, 0, 0, 40, 1, 32},
        {8999, 0, 8960, 9000, 0, 8992},  // sample 225, before the last sync sample 226
        {9039, 0, 8960, 9000, 0, 8992},  // in sample 226
        {9040, -1, 9040, 0, 0, 0},       // in the last group: no sync sample follows
        {9960, -1, 9960, 0, 0, 0},
    };
    MP4_INFORHEADER info;
    auto r = OpenWithInfo(path, &info);
    EXPECT_EQ(info.duration, 10000u);
    EXPECT_EQ(info.frameRate, 25u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        unsigned pts = c.t;
        std::string out = CaptureOutput([&] { EXPECT_EQ(MP4SeekFrame(r->h, &pts), c.rc); });
        EXPECT_EQ(pts, c.pts);
        if (c.rc != 0) {
            EXPECT_NE(out.find("[MP4ERROR]seek failure!"), std::string::npos);
            continue;
        }
        MP4_Frame v{}, a{};
        ASSERT_EQ(MP4ReadVideoFrame(r->h, &v), 0);
        EXPECT_EQ(v.pts, c.video_pts);
        EXPECT_EQ(v.flag, c.flag);
        ASSERT_EQ(MP4ReadAudioFrame(r->h, &a), 0);
        EXPECT_EQ(a.pts, c.audio_pts);
    }
    // At or past the end, and a time from a negative number: both tracks at their end.
    for (unsigned t : {10000u, 10001u, 0xffffffffu}) {
        unsigned pts = t;
        EXPECT_EQ(MP4SeekFrame(r->h, &pts), 0);
        EXPECT_EQ(pts, t);
        MP4_Frame f;
        EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 1);
        EXPECT_EQ(MP4ReadAudioFrame(r->h, &f), 1);
    }
}

TEST_F(Mp4Test, ReadsAllButTheLastSample) {
    std::string path = Path("three.mp4");
    WriteRegularFile(path, 3, 4);
    MP4_INFORHEADER info;
    auto r = OpenWithInfo(path, &info);
    EXPECT_EQ(info.duration, 120u);
    MP4_Frame f;
    EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 0);
    EXPECT_EQ(f.pts, 40u);
    EXPECT_EQ(f.flag, 1);
    EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 0);
    EXPECT_EQ(f.pts, 80u);
    std::string out = CaptureOutput([&] { EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 1); });
    EXPECT_NE(out.find("[MP4ERROR]end of file!"), std::string::npos);
    EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 1);
}

TEST_F(Mp4Test, FrameRateIsTheRoundedAverage) {
    struct Case {
        unsigned fps;
        int frames;
        uint32_t rate;
    } cases[] = {{25, 50, 25}, {30, 60, 30}};
    for (const Case& c : cases) {
        std::string path = Path("rate.mp4");
        WriteRegularFile(path, c.frames, 10, c.fps);
        MP4_INFORHEADER info;
        auto r = OpenWithInfo(path, &info);
        EXPECT_EQ(info.frameRate, c.rate);
    }
    // Durations from the audio clock: 75 frames in 3016 ms, 24.87 fps, are a 25 fps part.
    const Streams& s = EncodedStreams(10);
    std::vector<Bytes> video(s.video.begin(), s.video.begin() + 75),
        audio(s.audio.begin(), s.audio.begin() + 95);
    std::string path = Path("clock.mp4");
    ASSERT_EQ(RecordPart(path, Interleave(video, audio, 25)).destroy, 0);
    MP4_INFORHEADER info;
    auto r = OpenWithInfo(path, &info);
    EXPECT_EQ(info.duration, 3016u);
    EXPECT_EQ(info.frameRate, 25u);
}

// Write errors end the part at the write that meets them. When the disk takes the lost bytes
// again at close the part is whole; when it does not, the close fails.
TEST_F(Mp4Test, WriteErrorCutsThePart) {
    const Streams& s = EncodedStreams(20);
    std::vector<Record> records = Interleave(s.video, s.audio, 25);
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    for (bool space_returns : {true, false}) {
        SCOPED_TRACE(space_returns ? "space returns" : "disk stays full");
        std::string path = Path("cut.mp4");
        rlimit small = saved;
        small.rlim_cur = 300000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Writer w(path, s.video[0], s.audio[0].data());
        int failed = -1, video_written = 0;
        std::string out = CaptureOutput([&] {
            for (size_t i = 0; i < records.size() && failed < 0; i++) {
                if ((records[i].video ? w.Video(*records[i].data, 3600) : w.AudioOf(*records[i].data)) != 0)
                    failed = int(i);
                video_written += records[i].video;
            }
        });
        ASSERT_GT(failed, 0);
        EXPECT_NE(out.find("File too large"), std::string::npos) << out;
        // Nothing more goes in after the failure.
        EXPECT_EQ(w.Video(s.video[0], 3600), -1);
        EXPECT_EQ(w.AudioOf(s.audio[1]), -1);
        if (space_returns) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        }
        EXPECT_EQ(w.Destroy(), space_returns ? 0 : -1);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

        if (space_returns) {
            EXPECT_EQ(DecodeAll(path).err, "");
            std::vector<Bytes> video_in, audio_in;
            for (int i = 0; i <= failed; i++)
                (records[size_t(i)].video ? video_in : audio_in).push_back(*records[size_t(i)].data);
            ExpectReaderMatchesFile(path, video_in, audio_in);
            // A failed video write loses its own access unit only; a failed audio write keeps
            // the pending one, which the close writes.
            EXPECT_EQ(ProbePackets(path, "v").size(),
                      size_t(video_written - (records[size_t(failed)].video ? 1 : 0)));
        } else {
            Reader r(path);
            EXPECT_EQ(r.rc, -1);
        }
    }
}

TEST_F(Mp4Test, ReaderRefusesBadFiles) {
    std::string good = Path("good.mp4");
    WriteRegularFile(good, 100, 120);
    std::string content = SlurpFile(good);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    };
    const Streams& s = EncodedStreams(10);
    std::string video_only = Path("video_only.mp4");
    {
        std::vector<Record> records;
        for (const Bytes& f : s.video) records.push_back({true, &f});
        ASSERT_EQ(RecordPart(video_only, records).destroy, 0);
    }
    // Audio in track 1 and video in track 2.
    std::string swapped = Path("swapped.mp4");
    ASSERT_EQ(
        RunTool({"ffmpeg", "-v", "error", "-i", good, "-map", "0:a", "-map", "0:v", "-c", "copy", swapped})
            .status,
        0);

    struct Case {
        std::string name, path;
        int open, info;
    } cases[] = {
        {"missing", Path("none.mp4"), -1, 0},
        {"folder", root_.dir(), -1, 0},
        {"empty", write("empty.mp4", ""), -1, 0},
        {"text", write("text.mp4", "this is no MP4 file\n"), -1, 0},
        {"no moov", write("half.mp4", content.substr(0, content.size() / 2)), -1, 0},
        {"video only", video_only, 0, -1},
        {"tracks swapped", swapped, 0, -1},
        {"good", good, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.path);
        EXPECT_EQ(r.rc, c.open);
        if (r.rc != 0) {
            EXPECT_EQ(r.h, nullptr);
            continue;
        }
        MP4_INFORHEADER info;
        std::string out = CaptureOutput([&] { EXPECT_EQ(MP4ReadInfo(r.h, &info), c.info); });
        if (c.info != 0) {
            EXPECT_NE(out.find("[MP4ERROR]read mp4file info failure!"), std::string::npos);
        }
    }
}

// Samples that do not fit the reader's buffers are read errors, and the position stays.
TEST_F(Mp4Test, ReaderRefusesOversizedSamples) {
    const Streams& s = EncodedStreams(10);
    SpsFields sps;
    Bytes big_slice = CraftSlice({.frame_num = 1, .poc_lsb = 2}, sps);
    big_slice.resize(262141, 0x55);  // 262145 bytes stored
    Bytes first = AnnexB({CraftSps(sps), CraftPps(0, 0), CraftSlice({.type = 5}, sps)});
    Bytes big = AnnexB({big_slice});
    Bytes next = AnnexB({CraftSlice({.frame_num = 2, .poc_lsb = 4}, sps)});
    std::string path = Path("big.mp4");
    Writer w(path, first, s.audio[0].data());
    for (const Bytes* f : {&first, &big, &next, &next}) ASSERT_EQ(w.Video(*f, 3600), 0);
    Bytes audio_big(1018, 0x21), audio_max(1017, 0x21);
    for (const Bytes* a : {&audio_max, &audio_big, &audio_max})
        ASSERT_EQ(w.Audio(a->data(), int(a->size())), 0);
    ASSERT_EQ(w.Destroy(), 0);
    // However long a NAL unit, it is stored whole.
    EXPECT_EQ(TrackPackets(Demux(path), 1).at(1).data.size(), 4 + big_slice.size());

    MP4_INFORHEADER info;
    auto r = OpenWithInfo(path, &info);
    MP4_Frame f;
    EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 0);
    for (int i = 0; i < 2; i++) {
        std::string out = CaptureOutput([&] { EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), -1); });
        EXPECT_NE(out.find("[MP4ERROR]read video sample error,sampleid:2\n"), std::string::npos);
    }
    EXPECT_EQ(MP4ReadAudioFrame(r->h, &f), 0);
    EXPECT_EQ(f.len, 1024u);
    std::string out = CaptureOutput([&] { EXPECT_EQ(MP4ReadAudioFrame(r->h, &f), -1); });
    EXPECT_NE(out.find("[MP4ERROR]read audio sample error,sampleid:2\n"), std::string::npos);
}

// A NAL length that runs off its sample fails that sample only; a sample whose bytes are not in
// the file fails too.
TEST_F(Mp4Test, ReaderRefusesDamagedSamples) {
    std::string path = Path("regular.mp4");
    WriteRegularFile(path, 10, 20);
    std::string content = SlurpFile(path);
    const Bytes second = TrackPackets(Demux(path), 1).at(1).data;  // one slice
    size_t at = content.find(std::string(second.begin(), second.end()));
    ASSERT_NE(at, std::string::npos);
    uint32_t size = uint32_t(second.size());
    for (uint32_t bad : {0x80000u, size - 3, size - 6}) {
        SCOPED_TRACE(bad);
        std::string patched = content;
        for (int k = 0; k < 4; k++) patched[at + size_t(k)] = char(bad >> (24 - 8 * k));
        std::ofstream(Path("patched.mp4"), std::ios::binary) << patched;
        MP4_INFORHEADER info;
        auto r = OpenWithInfo(Path("patched.mp4"), &info);
        MP4_Frame f;
        EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 0);
        std::string out = CaptureOutput([&] { EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), -1); });
        EXPECT_NE(out.find("[MP4ERROR]read video sample error,sampleid:2\n"), std::string::npos);
        EXPECT_EQ(MP4ReadVideoFrame(r->h, &f), 0);
    }

    // The sample table in front of the data, and the data cut short.
    std::string front = Path("front.mp4");
    ASSERT_EQ(
        RunTool({"ffmpeg", "-v", "error", "-i", path, "-c", "copy", "-movflags", "+faststart", front}).status,
        0);
    std::string cut = SlurpFile(front);
    std::ofstream(front, std::ios::binary | std::ios::trunc) << cut.substr(0, cut.size() / 2);
    MP4_INFORHEADER info;
    auto r = OpenWithInfo(front, &info);
    int rc = 0, frames = 0;
    for (MP4_Frame f; (rc = MP4ReadVideoFrame(r->h, &f)) == 0;) frames++;
    EXPECT_EQ(rc, -1);
    EXPECT_LT(frames, 8);
}

TEST_F(Mp4Test, WriterRefusesMisuseAndBadInput) {
    const Streams& s = EncodedStreams(10);
    MP4FileHandle h = reinterpret_cast<MP4FileHandle>(1);
    EXPECT_EQ(MP4CreateWriter(&h, Path("no/such/folder.mp4").c_str()), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(MP4CreateWriter(nullptr, Path("x.mp4").c_str()), -1);
    unsigned track = 0;
    MP4_INFORHEADER info = {352, 288, 25, 0};
    Bytes idr = s.video[0];
    auto* adts = const_cast<uint8_t*>(s.audio[0].data());
    EXPECT_EQ(MP4SetVideoParams(nullptr, &track, Chars(idr), int(idr.size()), &info), -1);
    EXPECT_EQ(MP4WriteAudioFrame(nullptr, 2, adts, 4), -1);
    EXPECT_EQ(MP4DestroyWriter(nullptr), -1);

    // Set-up refusals leave the writer ready for the next frame.
    std::string path = Path("misuse.mp4");
    ASSERT_EQ(MP4CreateWriter(&h, path.c_str()), 0);
    EXPECT_EQ(MP4WriteVideoFrame(h, 1, Chars(idr), int(idr.size()), 0), -1);
    EXPECT_EQ(MP4SetAudioParams(h, &track, adts), -1);
    EXPECT_EQ(MP4ReadInfo(h, &info), -1);  // not a reader
    MP4_INFORHEADER no_rate = {352, 288, 0, 0};
    Bytes no_sps = AnnexB({CraftPps(0, 0), CraftSlice({.type = 5}, SpsFields{})});
    Bytes bad_sps = AnnexB({Bytes{0x67, 0x42, 0xc0}, CraftPps(0, 0)});
    struct Case {
        Bytes frame;
        MP4_INFORHEADER* info;
        const char* message;
    } cases[] = {
        {idr, &no_rate, "[MP4ERROR]FrameRate error!\n"},
        {no_sps, &info, "[MP4ERROR]can't find sequence header!\n"},
        {bad_sps, &info, "[MP4ERROR]can't decode sequence header!\n"},
    };
    for (Case& c : cases) {
        std::string out = CaptureOutput([&] {
            EXPECT_EQ(MP4SetVideoParams(h, &track, Chars(c.frame), int(c.frame.size()), c.info), -1);
        });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    ASSERT_EQ(MP4SetVideoParams(h, &track, Chars(idr), int(idr.size()), &info), 0);
    EXPECT_EQ(track, 1u);
    EXPECT_EQ(MP4SetVideoParams(h, &track, Chars(idr), int(idr.size()), &info), -1);
    EXPECT_EQ(MP4WriteVideoFrame(h, 2, Chars(idr), int(idr.size()), 0), -1);
    EXPECT_EQ(MP4WriteAudioFrame(h, 2, adts + 7, 4), -1);  // no audio track yet

    struct AudioCase {
        std::string name;
        Bytes header;
        int rc;
    } audio_cases[] = {
        {"no sync word", {0xfe, 0xf1, 0x54, 0x40, 0, 0, 0}, -1},
        {"layer bits", {0xff, 0xf7, 0x54, 0x40, 0, 0, 0}, -1},
        {"MPEG-2, fourth profile", {0xff, 0xf9, 0xd4, 0x40, 0, 0, 0}, -1},
        {"48 kHz", {0xff, 0xf1, 0x4c, 0x40, 0, 0, 0}, -1},
        {"MPEG-2 LC with CRC", {0xff, 0xf8, 0x54, 0x40, 0, 0, 0}, 0},
    };
    for (AudioCase& c : audio_cases) {
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(MP4SetAudioParams(h, &track, c.header.data()), c.rc) << c.name; });
        if (c.name == "48 kHz") {
            EXPECT_NE(out.find("[MP4ERROR]audio sampling rate 48000 not supported!"), std::string::npos);
        }
    }
    EXPECT_EQ(track, 2u);
    EXPECT_EQ(MP4SetAudioParams(h, &track, adts), -1);  // there is one already
    EXPECT_EQ(MP4WriteAudioFrame(h, 1, adts + 7, 4), -1);
    EXPECT_EQ(MP4WriteAudioFrame(h, 2, adts + 7, -1), -1);
    ASSERT_EQ(MP4WriteVideoFrame(h, 1, Chars(idr), int(idr.size()), 0), 0);
    EXPECT_EQ(MP4DestroyWriter(h), 0);
    EXPECT_TRUE(std::filesystem::exists(path));  // the pending access unit

    // The muxer takes its tracks once: a picture size it refuses leaves the part without tracks.
    ASSERT_EQ(MP4CreateWriter(&h, path.c_str()), 0);
    MP4_INFORHEADER no_size = {0, 0, 25, 0};
    std::string out = CaptureOutput(
        [&] { EXPECT_EQ(MP4SetVideoParams(h, &track, Chars(idr), int(idr.size()), &no_size), -1); });
    EXPECT_NE(out.find("[MP4ERROR]can't create video track!\n"), std::string::npos);
    EXPECT_EQ(MP4SetVideoParams(h, &track, Chars(idr), int(idr.size()), &info), -1);
    EXPECT_EQ(MP4WriteVideoFrame(h, 1, Chars(idr), int(idr.size()), 0), -1);
    EXPECT_EQ(MP4DestroyWriter(h), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A part that got no sample leaves no file.
TEST_F(Mp4Test, EmptyPartsLeaveNoFile) {
    const Streams& s = EncodedStreams(10);
    Bytes idr = s.video[0];
    for (bool with_tracks : {false, true}) {
        std::string path = Path("empty.mp4");
        MP4FileHandle h;
        ASSERT_EQ(MP4CreateWriter(&h, path.c_str()), 0);
        EXPECT_TRUE(std::filesystem::exists(path));
        unsigned track;
        MP4_INFORHEADER info = {352, 288, 25, 0};
        if (with_tracks) {
            ASSERT_EQ(MP4SetVideoParams(h, &track, Chars(idr), int(idr.size()), &info), 0);
        }
        EXPECT_EQ(MP4DestroyWriter(h), 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << with_tracks;
    }
}

// The player's video and audio threads read while a control thread seeks.
TEST_F(Mp4Test, ReadsAndSeeksFromThreeThreads) {
    std::string path = Path("threads.mp4");
    WriteRegularFile(path, 250, 320);
    MP4_INFORHEADER info;
    auto r = OpenWithInfo(path, &info);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto reader = [&](bool video) {
        while (!stop) {
            MP4_Frame f;
            int rc = video ? MP4ReadVideoFrame(r->h, &f) : MP4ReadAudioFrame(r->h, &f);
            if (rc < 0) bad++;
            if (rc == 0 && (video ? f.pdata[3] != 1 : f.pdata[0] != 0xff)) bad++;
            if (rc == 1) std::this_thread::yield();
        }
    };
    std::string out = CaptureOutput([&] {
        std::thread v(reader, true), a(reader, false);
        for (unsigned i = 0; i < 400; i++) {
            unsigned pts = (i * 997) % 9000;
            EXPECT_EQ(MP4SeekFrame(r->h, &pts), 0);
            EXPECT_LT(pts, (i * 997) % 9000 + 1000);
        }
        stop = true;
        v.join();
        a.join();
    });
    EXPECT_EQ(bad, 0);
}

}  // namespace
