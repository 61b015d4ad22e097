// Helpers of the media tests: gather the pairs of an AV channel as a consumer sees them, and check
// the joined H.264 and AAC with the real FFmpeg tools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mpp/mpp_avenc.h"

// What the pairs of one AV channel carried, in order.
struct StreamLog {
    std::string h264;                          // every pack of every video frame, both segments, joined
    std::string aac;                           // every audio frame, ADTS headers included
    std::vector<std::vector<int>> frame_nals;  // NAL types of each video frame's packs
    std::vector<std::string> frame_bytes;      // each video frame's bytes
    std::vector<uint64_t> video_pts;
    std::vector<uint32_t> video_seq;
    std::vector<uint64_t> audio_pts;
    std::vector<std::string> audio_frames;
    std::vector<size_t> audio_per_pair;
    int split_packs = 0;  // packs whose second segment was used
    int bad_packs = 0;    // packs without a 4-byte start code or with a wrong NAL type or end flag

    void add(const AVENC_STREAM_S& pair) {
        for (uint32_t f = 0; f < pair.video_count; f++) {
            const VENC_STREAM_S& frame = pair.video[f];
            std::vector<int> nals;
            std::string bytes;
            for (uint32_t p = 0; p < frame.pack_count; p++) {
                const VENC_PACK_S& pack = frame.packs[p];
                std::string data(reinterpret_cast<const char*>(pack.addr[0]), pack.len[0]);
                if (pack.len[1]) {
                    data.append(reinterpret_cast<const char*>(pack.addr[1]), pack.len[1]);
                    split_packs++;
                }
                bool ok = data.size() > 4 && data.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 &&
                          (data[4] & 0x1F) == pack.nal_type && pack.frame_end == (p + 1 == frame.pack_count);
                bad_packs += ok ? 0 : 1;
                nals.push_back(pack.nal_type);
                bytes += data;
            }
            h264 += bytes;
            frame_bytes.push_back(bytes);
            frame_nals.push_back(nals);
            video_pts.push_back(frame.packs[0].pts);
            video_seq.push_back(frame.seq);
        }
        for (uint32_t a = 0; a < pair.audio_count; a++) {
            std::string frame(reinterpret_cast<const char*>(pair.audio[a].stream), pair.audio[a].len);
            aac += frame;
            audio_frames.push_back(frame);
            audio_pts.push_back(pair.audio[a].time_stamp);
        }
        audio_per_pair.push_back(pair.audio_count);
    }

    // Index of the first video frame that starts with a sequence parameter set, or -1.
    int first_key_frame() const {
        for (size_t i = 0; i < frame_nals.size(); i++)
            if (!frame_nals[i].empty() && frame_nals[i][0] == H264E_NALU_SPS) return int(i);
        return -1;
    }
};

inline std::string write_temp(const std::string& bytes, const std::string& suffix) {
    char name[] = "/tmp/dvs-media-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::string path = std::string(name) + suffix;
    rename(name, path.c_str());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string run_tool(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return *status = -1, out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Decodes the whole stream with ffmpeg, stopping at the first error. Empty when it decoded cleanly.
inline std::string decode_errors(const std::string& bytes, const char* format) {
    std::string path = write_temp(bytes, std::string(".") + format);
    int status = 0;
    std::string out = run_tool(
        "ffmpeg -nostdin -v error -xerror -f " + std::string(format) + " -i " + path + " -f null -", &status);
    remove(path.c_str());
    return status == 0 && out.empty() ? "" : "status " + std::to_string(status) + ": " + out;
}

// "WIDTHxHEIGHT frames" of an H.264 stream as ffprobe counts them.
inline std::string probe_video(const std::string& h264) {
    std::string path = write_temp(h264, ".h264");
    int status = 0;
    std::string out = run_tool(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=width,height,nb_read_frames -of csv=p=0:s=x -f h264 " +
            path,
        &status);
    remove(path.c_str());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
