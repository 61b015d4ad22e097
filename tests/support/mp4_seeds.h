// Small recordings written by the MP4 writer, as seeds for fuzzing the reader: a normal part and
// a part without audio.
#pragma once

#include <sys/mman.h>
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

// A file in memory holding `size` bytes of `data`, for the reader to open by *path; the descriptor
// (the caller closes it), or -1 when none could be made.
inline int MemoryFile(const uint8_t* data, size_t size, std::string* path) {
    int fd = memfd_create("mp4-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

// Writes each seed into `dir` as PREFIXseedN.mp4, leaving a file of that name as it is.
inline void WriteMp4Seeds(const char* dir, const char* prefix) {
    int n = 0;
    for (const Bytes& seed : Mp4Seeds()) {
        std::string path = std::string(dir) + "/" + prefix + "seed" + std::to_string(n++) + ".mp4";
        if (FILE* f = fopen(path.c_str(), "wbx")) {
            fwrite(seed.data(), 1, seed.size(), f);
            fclose(f);
        }
    }
}
