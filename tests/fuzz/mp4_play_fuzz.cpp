// libFuzzer target: the player's read path over any file content, as a recording on a removable
// disk may hold: the header, reads in every play state with the trick-play seeks, and every frame
// handed to the simulated decoders as the player's workers hand them, all on one thread. Built with
// clang by `make fuzz`; the unit tests run the same entry point over seeds and their mutations.
#include "mp4_play_fuzz.h"

#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media/kel_media.h"
#include "media/kel_mp4_play.h"
#include "mp4_seeds.h"
#include "mpp/mpp_adec.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_vdec.h"

namespace {

// The states the player's reader goes through, each for a few frames: play, the trick speeds with
// their seeks, pause left out (it reads nothing).
constexpr int kStates[] = {PLAY_STATE_PLAY,      PLAY_STATE_FORWARD1,  PLAY_STATE_FORWARD3,
                           PLAY_STATE_BACKWARD1, PLAY_STATE_BACKWARD3, PLAY_STATE_BACKWARD3,
                           PLAY_STATE_PLAY,      PLAY_STATE_FORWARD2};
constexpr int kPassesPerState = 40;

// The decoder channels, made on a platform that is up (the unit tests take it down between tests).
bool open_decoders(uint32_t width, uint32_t height) {
    VDEC_ATTR_H264_S h264{width, height, 2, H264D_MODE_FRAME, 0};
    VDEC_CHN_ATTR_S vattr{PT_H264, width * height * 2, &h264};
    int32_t rc = HI_MPI_VDEC_CreateChn(0, &vattr, nullptr);
    if (mpp_error_kind(rc) == MPP_ERR_SYS_NOTREADY && Kel_MppSys_Init() == 0)
        rc = HI_MPI_VDEC_CreateChn(0, &vattr, nullptr);
    if (rc != 0) return false;
    HI_MPI_VDEC_StartRecvStream(0);
    ADEC_CHN_ATTR_S aattr{PT_AAC, 30, ADEC_MODE_STREAM, nullptr};
    if (HI_MPI_ADEC_CreateChn(0, &aattr) != 0) {
        HI_MPI_VDEC_DestroyChn(0);
        return false;
    }
    return true;
}

volatile unsigned g_sink;  // keeps the reads of the pictures' bytes

// Takes back every picture the decoder made of the last frame, reading its first row, so that the
// sanitizers see a picture handed out with a plane too small.
void drain() {
    VDEC_DATA_S picture;
    while (HI_MPI_VDEC_GetData(0, &picture, 1) == 0) {
        for (uint32_t x = 0; picture.valid && x < picture.frame.width; x++)
            g_sink = g_sink + picture.frame.planes[0][x];
        HI_MPI_VDEC_ReleaseData(0, &picture);
    }
}

void play(MP4FileHandle h, const MP4_INFORHEADER& info) {
    mpp_sim_set_inline_decode(true);
    const bool decoders = open_decoders(info.picWidth, info.picHeight);
    Mp4TrickPlay trick;
    uint32_t position = 0;
    for (int state : kStates) {
        for (int pass = 0; pass < kPassesPerState; pass++) {
            MP4_Frame frame;
            if (Mp4Play_VideoPass(h, state, &trick, &position, &frame) != 0) break;
            if (!decoders) continue;
            VDEC_STREAM_S stream{frame.pdata, frame.len, uint64_t(frame.pts) * 1000};
            HI_MPI_VDEC_SendStream(0, &stream, 1);
            drain();
            if (state != PLAY_STATE_PLAY || MP4ReadAudioFrame(h, &frame) != 0) continue;
            AUDIO_STREAM_S sound{frame.pdata, frame.len, uint64_t(frame.pts) * 1000, uint32_t(pass)};
            HI_MPI_ADEC_SendStream(0, &sound);
            AUDIO_FRAME_S pcm;
            if (HI_MPI_ADEC_GetData(0, &pcm) == 0) HI_MPI_ADEC_ReleaseData(0, &pcm);
        }
    }
    if (decoders) {
        HI_MPI_VDEC_DestroyChn(0);
        HI_MPI_ADEC_DestroyChn(0);
    }
    mpp_sim_set_inline_decode(false);
}

}  // namespace

std::vector<std::vector<uint8_t>> Mp4PlayFuzzSeeds() {
    return Mp4Seeds();
}

int Mp4PlayFuzzOne(const uint8_t* data, size_t size) {
    std::string path;
    int fd = MemoryFile(data, size, &path);
    if (fd < 0) return 0;
    MP4FileHandle h;
    if (MP4CreateReader(&h, path.c_str()) == 0) {
        MP4_INFORHEADER info;
        if (MP4ReadInfo(h, &info) == 0) play(h, info);
        MP4DestroyReader(h);
    }
    close(fd);
    return 0;
}

#ifdef DVS_FUZZ_MAIN
// With DVS_FUZZ_SEEDS=DIR, an empty DIR gets the writer's own recordings to start from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("DVS_FUZZ_SEEDS")) WriteMp4Seeds(dir, "play-");
    av_log_set_level(AV_LOG_QUIET);  // the libraries' complaints about each bad file
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return Mp4PlayFuzzOne(data, size);
}
#endif
