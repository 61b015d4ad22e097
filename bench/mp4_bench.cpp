// MP4 writer and reader speed.
// Writer: CPU time to write one hour of a 2 Mbit/s H.264 (704x576, 25 fps) and 32 kHz AAC
// recording from memory, as the recording thread feeds it, beside `ffmpeg -c copy` muxing the same
// elementary streams into MP4 in the same run; the ratio is what counts (below 1: the writer costs
// less). Reader: opening a 30-minute part and reading its header, and a seek to a random time
// with the first frame read after it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "../tests/support/media_tools.h"
#include "../tests/support/mp4_test_util.h"

using Clock = std::chrono::steady_clock;

static double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

static void write_stream(const std::string& path, const std::vector<Record>& records, bool video) {
    std::ofstream out(path, std::ios::binary);
    for (const Record& r : records)
        if (r.video == video)
            out.write(reinterpret_cast<const char*>(r.data->data()), std::streamsize(r.data->size()));
}

int main() {
    char tmpl[] = "/tmp/dvs-mp4-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;

    // 20 s of stream, looped to one hour (45000 + 56250 samples per half hour).
    VideoSpec spec;
    spec.width = 704;
    spec.height = 576;
    spec.frames = 500;
    spec.bitrate = 2000000;
    std::vector<Bytes> video = EncodeH264(spec), audio = EncodeAacAdts(625);
    std::vector<Record> hour = Interleave(video, audio, 25, 90000, 112500);
    size_t bytes = 0;
    for (const Record& r : hour) bytes += r.data->size();
    printf("one hour: %zu video + %zu audio frames, %.0f MB, %.2f Mbit/s\n", size_t(90000), size_t(112500),
           bytes / 1e6, bytes * 8 / 3600.0 / 1e6);

    std::string ours = dir + "/writer.mp4";
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    PartResult part = RecordPart(ours, hour, spec.width, spec.height);
    double writer_cpu = cpu_seconds() - cpu0, writer_wall = seconds_since(t0);
    if (part.failed_at >= 0 || part.destroy != 0) {
        fprintf(stderr, "writer failed\n");
        return 1;
    }
    std::filesystem::remove(ours);

    write_stream(dir + "/v.h264", hour, true);
    write_stream(dir + "/a.aac", hour, false);
    t0 = Clock::now();
    ToolResult ff = RunTool({"ffmpeg",
                             "-nostdin",
                             "-y",
                             "-v",
                             "error",
                             "-f",
                             "h264",
                             "-framerate",
                             "25",
                             "-i",
                             dir + "/v.h264",
                             "-f",
                             "aac",
                             "-i",
                             dir + "/a.aac",
                             "-map",
                             "0",
                             "-map",
                             "1",
                             "-c",
                             "copy",
                             dir + "/ffmpeg.mp4"});
    double ffmpeg_wall = seconds_since(t0);
    if (ff.status != 0) {
        fprintf(stderr, "ffmpeg failed: %s\n", ff.err.c_str());
        return 1;
    }
    std::filesystem::remove(dir + "/ffmpeg.mp4");
    std::filesystem::remove(dir + "/v.h264");
    std::filesystem::remove(dir + "/a.aac");
    printf("%-22s %10s %10s\n", "writing one hour", "CPU s", "wall s");
    printf("%-22s %10.2f %10.2f\n", "Kel_MP4 writer", writer_cpu, writer_wall);
    printf("%-22s %10.2f %10.2f\n", "ffmpeg -c copy", ff.cpu_seconds, ffmpeg_wall);
    printf("ratio (writer CPU / ffmpeg CPU): %.2f\n", writer_cpu / ff.cpu_seconds);

    // The reader on a 30-minute part.
    std::string part_path = dir + "/part.mp4";
    RecordPart(part_path, std::vector<Record>(hour.begin(), hour.begin() + long(hour.size() / 2)), spec.width,
               spec.height);
    const int kOpens = 20, kSeeks = 2000;
    MP4_INFORHEADER info{};
    t0 = Clock::now();
    for (int i = 0; i < kOpens; i++) {
        MP4FileHandle h;
        if (MP4CreateReader(&h, part_path.c_str()) != 0 || MP4ReadInfo(h, &info) != 0) return 1;
        MP4DestroyReader(h);
    }
    double open_ms = seconds_since(t0) * 1000 / kOpens;
    MP4FileHandle h;
    MP4CreateReader(&h, part_path.c_str());
    MP4ReadInfo(h, &info);
    std::mt19937 rng(7);
    int failed = 0;
    t0 = Clock::now();
    for (int i = 0; i < kSeeks; i++) {
        unsigned pts = rng() % info.duration;
        MP4_Frame f;
        if (MP4SeekFrame(h, &pts) != 0 || MP4ReadVideoFrame(h, &f) != 0)
            failed++;  // the last GOP has no seek
    }
    double seek_ms = seconds_since(t0) * 1000 / kSeeks;
    MP4DestroyReader(h);
    std::filesystem::remove_all(dir);
    printf("reading a %u s part (%u x %u, %u fps)\n", info.duration / 1000, info.picWidth, info.picHeight,
           info.frameRate);
    printf("%-22s %10.3f ms\n", "open and header", open_ms);
    printf("%-22s %10.3f ms  (%d of %d in the last group of pictures)\n", "seek and first frame", seek_ms,
           failed, kSeeks);
    return 0;
}
