// libFuzzer target: the MP4 reader over any file content, as a recording on a removable disk may
// hold: open, header, every read and a few seeks. Built with clang by `make fuzz`; the unit tests
// run the same entry point over seeds and their mutations.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media/Kel_MP4.h"
#include "mp4_seeds.h"

namespace {

// Touches every byte handed out, so that the sanitizers see a frame that overruns its buffer.
unsigned consume(const MP4_Frame& f) {
    unsigned sum = f.pts + f.flag;
    for (uint32_t i = 0; i < f.len; i++) sum += f.pdata[i];
    return sum;
}

unsigned read_some(MP4FileHandle h, int n) {
    unsigned sum = 0;
    MP4_Frame f;
    for (int i = 0; i < n && MP4ReadVideoFrame(h, &f) == 0; i++) sum += consume(f);
    for (int i = 0; i < n && MP4ReadAudioFrame(h, &f) == 0; i++) sum += consume(f);
    return sum;
}

}  // namespace

// With DVS_FUZZ_SEEDS=DIR, an empty DIR gets the writer's own recordings to start from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("DVS_FUZZ_SEEDS")) WriteMp4Seeds(dir, "");
    av_log_set_level(AV_LOG_QUIET);  // libavformat's complaints about each bad file
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path;
    int fd = MemoryFile(data, size, &path);
    if (fd < 0) return 0;
    MP4FileHandle h;
    static volatile unsigned sink;  // keeps the reads of the frames' bytes
    sink = 0;
    if (MP4CreateReader(&h, path.c_str()) == 0) {
        MP4_INFORHEADER info;
        if (MP4ReadInfo(h, &info) == 0) {
            sink = sink + read_some(h, 64);
            for (unsigned t : {0u, info.duration / 3, info.duration / 2, info.duration - 1, info.duration}) {
                unsigned pts = t;
                if (MP4SeekFrame(h, &pts) == 0) sink = sink + read_some(h, 4);
            }
        }
        MP4DestroyReader(h);
    }
    close(fd);
    return 0;
}
