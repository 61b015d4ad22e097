// Small recordings written by the MP4 writer, as seeds for fuzzing the reader: a normal part and
// a part without audio.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media_tools.h"
#include "mp4_test_util.h"

inline std::vector<Bytes> Mp4Seeds() {
    VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 30;
    spec.gop = 10;
    std::vector<Bytes> video = EncodeH264(spec), audio = EncodeAacAdts(38);
    std::vector<Record> both = Interleave(video, audio, 25), video_only;
    for (const Record& r : both)
        if (r.video) video_only.push_back(r);
    std::vector<Bytes> seeds;
    char path[] = "/tmp/dvs-seed-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return seeds;
    close(fd);
    for (const auto* records : {&both, &video_only}) {
        RecordPart(path, *records, spec.width, spec.height);
        std::string content = SlurpFile(path);
        seeds.emplace_back(content.begin(), content.end());
    }
    unlink(path);
    return seeds;
}
