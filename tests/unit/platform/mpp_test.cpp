// The simulated media platform: the calls the program makes, the encoded stream it hands out
// (checked with FFmpeg), and how waiting calls end.
#include <fcntl.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_dev.h"
#include "chips/decoder_chip.h"
#include "devices/watchdog.h"
#include "media_check.h"
#include "mpp/mpp_ai.h"
#include "mpp/mpp_avenc.h"
#include "mpp/mpp_sim.h"
#include "mpp/mpp_sys.h"
#include "mpp/mpp_vi.h"
#include "mpp/mpp_vo.h"
#include "mpp/mpp_ao.h"
#include "mpp/mpp_adec.h"
#include "mpp/mpp_vdec.h"
#include "mp4_test_util.h"
#include "screen_check.h"
#include "test_support.h"

namespace {

// Runs the simulated media platform through its HI_MPI calls, from capture and encoding to
// decoding and output. The Mpp fixture starts every test from a newly configured buffer pool and
// system, and open_chain joins capture, encoders and an AV channel into a running pipeline.
// collect and drain pull pairs from it, and the stream checks work on the StreamLog that collect
// fills. The platform works in real time, so tests poll with a limit or repeat a round when a busy
// machine makes its timing meaningless. Refused calls are compared with the exact module and error
// kind.
constexpr int kCvInput = 3, kCamInput = 4;  // decoder chip inputs of capture devices 0 and 1

// Builds an attribute set the encoder accepts, which tests then bend one field at a time. The
// buffer of 1658880 is 4 x 720 x 576, well over the one-picture minimum for every size used here.
// The target rate may equal the capture rate of 25 but not exceed it.
VENC_ATTR_H264_S h264(uint32_t w, uint32_t h, uint32_t kbps = 512) {
    VENC_ATTR_H264_S a{};
    a.width = w;
    a.height = h;
    a.main_stream = a.by_field = a.cbr = a.by_frame = true;
    a.gop = 100;
    a.max_delay = 10;
    a.buf_size = 1658880;
    a.bitrate = kbps;
    a.vi_framerate = a.target_framerate = 25;
    return a;
}

// With the defaults a frame is 1024 samples at 32000 Hz, which is 32 ms, and four frames of room
// make 128 ms. The time stamps checked below step by the same 32000 microseconds.
AIO_ATTR_S aio(AUDIO_SAMPLE_RATE_E rate = AUDIO_SAMPLE_RATE_32000, uint32_t samples = 1024) {
    return {rate, AUDIO_BIT_WIDTH_16, AIO_MODE_I2S_SLAVE, AUDIO_SOUND_MODE_MOMO, 1, 4, samples};
}

// The platform's state belongs to the process and not to the fixture, so SetUp and TearDown both
// shut it down. A test may therefore leave channels, devices and windows open when it ends.
class Mpp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path("/run"));
        decoder_chip_set_signal(kCvInput, true, DECODER_PAL);
        decoder_chip_set_signal(kCamInput, true, DECODER_PAL);
        // Results are ignored, as there may be nothing to shut down. The system goes before the
        // buffer pool, because HI_MPI_VB_Exit is refused as busy while the system runs.
        HI_MPI_SYS_Exit();
        HI_MPI_VB_Exit();
        VB_CONF_S vb{};
        vb.max_pool_count = 64;
        vb.common_pool[0] = {884736, 24};
        vb.common_pool[1] = {297984, 12};
        // Each part needs its configuration before Init, and the buffer pool comes up before the
        // system. Leaving through Exit forgets the configuration, so both are set again for every
        // test.
        ASSERT_EQ(HI_MPI_VB_SetConf(&vb), 0);
        ASSERT_EQ(HI_MPI_VB_Init(), 0);
        MPP_SYS_CONF_S sys{64, 0};
        ASSERT_EQ(HI_MPI_SYS_SetConf(&sys), 0);
        ASSERT_EQ(HI_MPI_SYS_Init(), 0);
    }

    void TearDown() override {
        HI_MPI_SYS_Exit();
        HI_MPI_VB_Exit();
        // Tests switch these signals off, and the chip's state is set apart from the platform
        // calls, so it is put back here for whatever runs next.
        decoder_chip_set_signal(kCvInput, true, DECODER_PAL);
        decoder_chip_set_signal(kCamInput, true, DECODER_PAL);
    }

    // Capture n, encoder group and channel n, audio capture and encoder channel n and an AV
    // channel on them, in the program's order.
    // Capture device n and its channel, PAL, enabled.
    static void open_capture(int n) {
        VI_PUB_ATTR_S pub{VI_MODE_BT656, VI_WORK_MODE_1D1, AD_2815, VIDEO_ENCODING_MODE_PAL, {}};
        VI_CHN_ATTR_S chn{
            {0, 0, 720, 288}, VI_CAPSEL_BOTH, false, false, false, PIXEL_FORMAT_YUV_SEMIPLANAR_420};
        // The order matters: Enable fails without public attributes, and the device takes no new
        // ones once enabled. The channel follows its device in the same way, attributes first.
        EXPECT_EQ(HI_MPI_VI_SetPubAttr(n, &pub), 0);
        EXPECT_EQ(HI_MPI_VI_Enable(n), 0);
        EXPECT_EQ(HI_MPI_VI_SetChnAttr(n, 0, &chn), 0);
        EXPECT_EQ(HI_MPI_VI_EnableChn(n, 0), 0);
    }

    // Uses n for the capture device, the group, the video channel, the audio channel and the audio
    // encoder alike, so chains 0 and 1 do not collide. The steps are EXPECTs, so a failed step is
    // reported and the rest still runs; if the AV channel cannot be created, the handle returned
    // is -1.
    AVENC_CHN open_chain(int n, VENC_ATTR_H264_S attr) {
        open_capture(n);
        EXPECT_EQ(HI_MPI_VENC_CreateGroup(n), 0);
        EXPECT_EQ(HI_MPI_VENC_BindInput(n, n, 0), 0);
        // venc points at the by-value parameter attr, so the caller's own set is not touched.
        VENC_CHN_ATTR_S venc{PT_H264, &attr};
        EXPECT_EQ(HI_MPI_VENC_CreateChn(n, &venc, nullptr), 0);
        EXPECT_EQ(HI_MPI_VENC_RegisterChn(n, n), 0);
        // Audio device 1 is shared by the chains. Its attributes are refused while it is enabled,
        // so a second chain in the same test must skip this step and add just its own channel.
        if (!audio_on_) {
            AIO_ATTR_S a = aio();
            EXPECT_EQ(HI_MPI_AI_SetPubAttr(1, &a), 0);
            EXPECT_EQ(HI_MPI_AI_Enable(1), 0);
            audio_on_ = true;
        }
        EXPECT_EQ(HI_MPI_AI_EnableChn(1, n), 0);
        // The encoder's rate, bit width and sound mode match what aio() sets on the capture device
        // that feeds it.
        AENC_ATTR_AAC_S aac{AAC_TYPE_EAACPLUS, AAC_BPS_24K, AUDIO_SAMPLE_RATE_32000, AUDIO_BIT_WIDTH_16,
                            AUDIO_SOUND_MODE_MOMO};
        AENC_CHN_ATTR_S aenc{PT_AAC, 10, &aac};
        EXPECT_EQ(HI_MPI_AENC_CreateChn(n, &aenc), 0);
        AVENC_CHN h = -1;
        EXPECT_EQ(HI_MPI_AVENC_CreatCH(1, n, n, n, &h), 0);
        EXPECT_EQ(HI_MPI_AVENC_StartCH(h, AVENC_OPERATION_BOTH, 0), 0);
        return h;
    }

    // The next `pairs` pairs. A wait that times out is tried again: a busy machine (a sanitizer run)
    // may take longer than the platform's second to open an encoder or encode a picture.
    static StreamLog collect(AVENC_CHN h, int pairs, StreamLog log = {}) {
        // timeouts is not reset between pairs: the whole call may wait about 30 times a second
        // long, so a dead channel ends as a failure after half a minute instead of hanging the
        // test.
        for (int i = 0, timeouts = 0; i < pairs; i++) {
            AVENC_STREAM_S pair{};
            int32_t rc;
            while ((rc = HI_MPI_AVENC_GetStream(h, &pair, 0)) == mpp_error(MPP_MOD_AVENC, MPP_ERR_TIMEOUT) &&
                   ++timeouts < 30) {
            }
            if (rc != 0) {
                // The loop stops with a short log, which is why callers that index into the log
                // first assert its size.
                ADD_FAILURE() << "GetStream " << std::hex << rc;
                break;
            }
            // The pair is logged before it goes back, since the stream buffer is a ring and the
            // encoder may write over released data.
            log.add(pair);
            EXPECT_EQ(HI_MPI_AVENC_ReleaseStream(h, &pair), 0);
        }
        return log;
    }

    // Takes and gives back pairs until a call fails (at most 100); the failing call's code. With
    // `block` 1 it takes what is queued now; waiting, it goes on until a wait times out, which shows
    // the channel had nothing for a second.
    static int32_t drain(AVENC_CHN h, int32_t block = 0) {
        // Starting at 0 lets the loop begin. If 100 pairs come out without a failure, 0 is
        // returned, which a caller expecting an error code sees as a mismatch.
        int32_t rc = 0;
        for (int i = 0; i < 100 && rc == 0; i++) {
            AVENC_STREAM_S pair{};
            if ((rc = HI_MPI_AVENC_GetStream(h, &pair, block)) == 0) HI_MPI_AVENC_ReleaseStream(h, &pair);
        }
        return rc;
    }

    TempBoardRoot root_;
    // GoogleTest makes a new fixture object for each test, so this starts false together with the
    // platform that SetUp has just restarted.
    bool audio_on_ = false;
};

// A frame counts as a key frame when its first NAL unit is a sequence parameter set. The indexes
// count from the start of the log, so a log extended by a second collect keeps one running
// numbering.
std::vector<int> key_frames(const StreamLog& log) {
    std::vector<int> keys;
    for (size_t i = 0; i < log.frame_nals.size(); i++)
        if (log.frame_nals[i][0] == H264E_NALU_SPS) keys.push_back(int(i));
    return keys;
}

TEST_F(Mpp, PairsCarryDecodableH264AndAacFramesInTimeOrder) {
    // h264() sets a GOP of 100, so the 50 pairs taken here hold just the first key frame.
    AVENC_CHN h = open_chain(0, h264(352, 288));
    StreamLog log = collect(h, 50);
    ASSERT_EQ(log.frame_nals.size(), 50u);
    EXPECT_EQ(log.bad_packs, 0);
    // A key frame: parameter sets first, the IDR slice last; then one P slice a frame.
    ASSERT_GE(log.frame_nals[0].size(), 3u);
    EXPECT_EQ(log.frame_nals[0][0], H264E_NALU_SPS);
    EXPECT_EQ(log.frame_nals[0][1], H264E_NALU_PPS);
    EXPECT_EQ(log.frame_nals[0].back(), H264E_NALU_IDRSLICE);
    for (size_t i = 1; i < 50; i++) EXPECT_EQ(log.frame_nals[i], std::vector<int>{H264E_NALU_PSLICE}) << i;
    for (size_t i = 1; i < 50; i++) {
        // Pictures lie on the 25-a-second grid (a stalled host skips some, never bunches them).
        uint64_t gap = log.video_pts[i] - log.video_pts[i - 1];
        EXPECT_TRUE(gap > 0 && gap % 40000 == 0) << gap;
        EXPECT_EQ(log.video_seq[i], log.video_seq[i - 1] + 1);
    }
    EXPECT_EQ(decode_errors(log.h264, "h264"), "");
    // The probe's text is width x height x number of pictures, so a picture lost in decoding would
    // show as well.
    EXPECT_EQ(probe_video(log.h264), "352x288x50");

    // The sound goes on without a gap, each frame in the pair of the first picture at or after it,
    // all of it up to the last picture but the frames still inside the encoder.
    size_t audio = 0;
    // audio runs on across the pairs while n counts within one, which ties each sound frame to the
    // picture it was delivered with.
    for (size_t pair = 0; pair < log.audio_per_pair.size(); pair++) {
        for (size_t n = 0; n < log.audio_per_pair[pair]; n++, audio++) {
            EXPECT_LE(log.audio_pts[audio], log.video_pts[pair]);
            // No later than the encoder's delay of a few frames allows.
            EXPECT_GT(log.audio_pts[audio] + 4 * 32000, pair ? log.video_pts[pair - 1] : 0);
            // The first frame has no predecessor, so the expected step is put in its place and the
            // check holds trivially.
            EXPECT_EQ(audio ? log.audio_pts[audio] - log.audio_pts[audio - 1] : 32000u, 32000u);
        }
    }
    // The time between the first and last picture, counted in sound frames of 32000 microseconds.
    // Without skipped pictures it is 49 x 40000 = 1960000, so span is 61 and between 58 and 62
    // sound frames are accepted.
    uint64_t span = (log.video_pts.back() - log.video_pts.front()) / 32000;
    EXPECT_GE(log.audio_frames.size() + 3, span);
    EXPECT_LE(log.audio_frames.size(), span + 1);
    EXPECT_EQ(decode_errors(log.aac, "aac"), "");
    // ADTS: MPEG-4, no CRC, AAC-LC, 32 kHz (index 5), mono, the frame's own length.
    for (const std::string& f : log.audio_frames) {
        ASSERT_GT(f.size(), 7u);
        const auto* b = reinterpret_cast<const uint8_t*>(f.data());
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], 0xF1);
        // 0x54 is 01 0101 0 0 in bits: profile AAC-LC, rate index 5, the private bit and the top
        // bit of the channel count. The other two channel bits lead byte 3, where 0x40 completes
        // the count of 1.
        EXPECT_EQ(b[2], 0x54);
        EXPECT_EQ(b[3] & 0xFC, 0x40);
        // The 13-bit length is spread over three bytes: two bits, then eight, then three. A frame
        // of 203 bytes has 0, 25 and 3 there, and 25 << 3 | 3 gives 203 again. It includes the
        // seven header bytes.
        EXPECT_EQ(size_t((b[3] & 3) << 11 | b[4] << 3 | b[5] >> 5), f.size());
        EXPECT_EQ(b[6], 0xFC);
    }
}

TEST_F(Mpp, PacksThatReachTheEndOfTheStreamBufferAreSplitAndStillDecode) {
    VENC_ATTR_H264_S a = h264(176, 144, 256);
    // 176 x 144 = 25344 bytes. Three seconds at 256 kbit/s come to roughly 96000 bytes, so 75
    // pictures go round the ring more than once.
    a.buf_size = 176 * 144;  // the smallest buffer: it wraps every few frames
    StreamLog log = collect(open_chain(1, a), 75);
    // Shows that the case really came up; without a split pack the decoding checks below would say
    // nothing about wrapping.
    EXPECT_GT(log.split_packs, 0);
    EXPECT_EQ(log.bad_packs, 0);
    EXPECT_EQ(decode_errors(log.h264, "h264"), "");
    EXPECT_EQ(probe_video(log.h264), "176x144x75");
}

TEST_F(Mpp, KeyFramesComeEveryGopAndAtOnceWhenRequested) {
    VENC_ATTR_H264_S a = h264(176, 144, 256);
    a.gop = 10;
    AVENC_CHN h = open_chain(0, a);
    StreamLog log = collect(h, 25);
    EXPECT_EQ(key_frames(log), (std::vector<int>{0, 10, 20}));
    ASSERT_EQ(HI_MPI_VENC_RequestIDR(0), 0);
    // Passing the log back in appends to it, so the new key frames are numbered from 25 and the
    // decoder later checks one unbroken stream.
    log = collect(h, 20, log);
    std::vector<int> keys = key_frames(log);
    // There are 45 frames in all. With the fourth key frame at 25 to 30, the fifth comes at 35 to
    // 40, and a sixth would fall at 45 or later, past the last index of 44.
    ASSERT_EQ(keys.size(), 5u) << ::testing::PrintToString(keys);  // 0, 10, 20, the requested one, +10
    EXPECT_GE(keys[3], 25);
    EXPECT_LE(keys[3], 30);  // the pairs already queued come first
    EXPECT_EQ(keys[4], keys[3] + 10);
    EXPECT_EQ(decode_errors(log.h264, "h264"), "");
}

TEST_F(Mpp, RateAndFrameRateChangeWhileRunningButTheSizeStays) {
    VENC_ATTR_H264_S a = h264(720, 576, 2000);
    AVENC_CHN h = open_chain(0, a);
    StreamLog before = collect(h, 30);
    ASSERT_EQ(before.frame_bytes.size(), 30u);
    VENC_ATTR_H264_S now{};
    // attr keeps pointing at now: GetChnAttr fills it through this pointer, and each later change
    // to now is what the next SetChnAttr sends.
    VENC_CHN_ATTR_S attr{PT_H264, &now};
    ASSERT_EQ(HI_MPI_VENC_GetChnAttr(0, &attr), 0);
    EXPECT_EQ(now.bitrate, 2000u);
    now.bitrate = 64;
    // With block 1 this takes what is queued without waiting, so the encoder gets no extra second
    // to add pictures at the old rate.
    drain(h, 1);  // pairs queued at the old rate
    ASSERT_EQ(HI_MPI_VENC_SetChnAttr(0, &attr), 0);
    StreamLog after = collect(h, 60);
    ASSERT_EQ(after.frame_bytes.size(), 60u);
    // The lower rate shows within the next frames, without an IDR frame.
    auto average = [](const StreamLog& log, size_t from, size_t to) {
        size_t sum = 0;
        for (size_t i = from; i < to; i++) sum += log.frame_bytes[i].size();
        return sum / (to - from);
    };
    EXPECT_LT(average(after, 30, 60), average(before, 5, 30) / 4);
    // The regular key frame is due at picture 100. The 30 pictures before and the 60 after leave
    // room for ten drained ones in between.
    EXPECT_EQ(key_frames(after), std::vector<int>{});

    now.target_framerate = 5;
    drain(h, 1);  // pairs queued at the old frame rate
    ASSERT_EQ(HI_MPI_VENC_SetChnAttr(0, &attr), 0);
    StreamLog slow = collect(h, 12);
    // At 5 pictures a second the step is 200000 microseconds, and a multiple is accepted because a
    // stalled host may skip pictures. The first six pairs are left out, as some may still come
    // from the old rate.
    for (size_t i = 7; i < 12; i++) EXPECT_EQ((slow.video_pts[i] - slow.video_pts[i - 1]) % 200000, 0u) << i;
    EXPECT_FALSE(key_frames(slow).empty());  // the encoder restarted for the new rate

    now.width = 352;
    // The size is fixed for the life of the channel; a change is refused as not permitted, not as
    // a bad value.
    EXPECT_EQ(HI_MPI_VENC_SetChnAttr(0, &attr), mpp_error(MPP_MOD_VENC, MPP_ERR_NOT_PERM));
}

TEST_F(Mpp, AnInputWithoutSignalGivesNoPairsWhileTheOtherGoesOn) {
    AVENC_CHN cv = open_chain(0, h264(176, 144, 256));
    AVENC_CHN cam = open_chain(1, h264(176, 144, 256));
    // Shows that this chain is delivering before its signal goes, so the later timeout is due to
    // the lost signal and not to a slow start.
    collect(cv, 5);
    decoder_chip_set_signal(kCvInput, false, DECODER_NONE);
    // What was queued before comes out, then the wait gives up after about a second.
    EXPECT_EQ(drain(cv), mpp_error(MPP_MOD_AVENC, MPP_ERR_TIMEOUT));
    // The second chain has its own input and must deliver a full second of pictures meanwhile.
    EXPECT_EQ(collect(cam, 25).frame_nals.size(), 25u);
    decoder_chip_set_signal(kCvInput, true, DECODER_PAL);
    StreamLog back = collect(cv, 3);
    EXPECT_EQ(back.first_key_frame(), 0);  // the picture comes back with a key frame
}

TEST_F(Mpp, WaitingCallsFailWhenAnotherThreadStopsTheirChannel) {
    AVENC_CHN h = open_chain(0, h264(176, 144, 256));
    decoder_chip_set_signal(kCvInput, false, DECODER_NONE);
    // Drained once a wait times out: a picture encoded as the signal went has come out by then.
    ASSERT_EQ(drain(h), mpp_error(MPP_MOD_AVENC, MPP_ERR_TIMEOUT));
    AVENC_STREAM_S none{};
    // Not waiting on an empty channel gives NO_DATA, where waiting gives TIMEOUT, so a caller can
    // tell the two apart.
    EXPECT_EQ(HI_MPI_AVENC_GetStream(h, &none, 1), mpp_error(MPP_MOD_AVENC, MPP_ERR_NO_DATA));

    // A round tells only when the stop came within the waiting call's second; a busy machine may be
    // later than that, and then the round is run again.
    for (int round = 0; round < 20; round++) {
        // Taken before the waiter starts, so the span measured below is at least as long as the
        // wait itself. If it is under a second, the call cannot have timed out on its own.
        auto waiting = std::chrono::steady_clock::now();
        int32_t got = 0;
        std::thread waiter([&] {
            AVENC_STREAM_S pair{};
            got = HI_MPI_AVENC_GetStream(h, &pair, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(HI_MPI_AVENC_StopCH(h, AVENC_OPERATION_BOTH), 0);
        auto stopped = std::chrono::steady_clock::now();
        waiter.join();
        if (stopped - waiting < std::chrono::seconds(1)) {
            EXPECT_EQ(got, mpp_error(MPP_MOD_AVENC, MPP_ERR_NOT_PERM));  // stopped, not timed out
            return;
        }
        // The stop took effect even though the round told nothing, so the channel is started again
        // for the next one.
        ASSERT_EQ(HI_MPI_AVENC_StartCH(h, AVENC_OPERATION_BOTH, 0), 0);
    }
    FAIL() << "no round stopped the channel within a second";
}

TEST_F(Mpp, AWaitingAudioFrameFailsWhenAnotherThreadDisablesTheChannel) {
    AIO_ATTR_S slow = aio(AUDIO_SAMPLE_RATE_8000, 2048);  // a frame every 256 ms
    ASSERT_EQ(HI_MPI_AI_SetPubAttr(1, &slow), 0);
    ASSERT_EQ(HI_MPI_AI_Enable(1), 0);
    // A round tells only when the disable came before the first frame was due; a busy machine may
    // be later than that, and then the round is run again.
    for (int round = 0; round < 20; round++) {
        // Taken before the channel is enabled, because the first frame is due 256 ms after that
        // (2048 samples at 8000 Hz), not after the waiter's call.
        auto enabling = std::chrono::steady_clock::now();
        ASSERT_EQ(HI_MPI_AI_EnableChn(1, 3), 0);
        int32_t got = 0;
        std::thread waiter([&] {
            AUDIO_FRAME_S frame{};
            got = HI_MPI_AI_GetFrame(1, 3, &frame, nullptr, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(HI_MPI_AI_DisableChn(1, 3), 0);
        auto disabled = std::chrono::steady_clock::now();
        waiter.join();
        // Past this point the waiter may have received a real frame, so its result proves nothing.
        // The channel is already disabled, and the next round enables it again.
        if (disabled - enabling >= std::chrono::milliseconds(256)) continue;
        EXPECT_EQ(got, mpp_error(MPP_MOD_AI, MPP_ERR_NOT_CONFIG));
        return;
    }
    FAIL() << "no round disabled the channel within 256 ms";
}

TEST_F(Mpp, AudioCaptureDeliversTheSourcesToneInRealTime) {
    AIO_ATTR_S a = aio();
    a.frame_count = 50;  // the most it keeps: a reader held up on a busy machine loses no frame
    ASSERT_EQ(HI_MPI_AI_SetPubAttr(1, &a), 0);
    ASSERT_EQ(HI_MPI_AI_Enable(1), 0);
    // The device is enabled now and refuses even the attributes it already has.
    EXPECT_EQ(HI_MPI_AI_SetPubAttr(1, &a), mpp_error(MPP_MOD_AI, MPP_ERR_NOT_PERM));
    ASSERT_EQ(HI_MPI_AI_EnableChn(1, 2), 0);
    ASSERT_EQ(HI_MPI_AI_EnableChn(1, 2), 0);  // again: harmless
    AUDIO_FRAME_S frame{};
    EXPECT_EQ(HI_MPI_AI_GetFrame(1, 2, &frame, nullptr, 1), mpp_error(MPP_MOD_AI, MPP_ERR_NO_DATA));
    uint64_t last = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(HI_MPI_AI_GetFrame(1, 2, &frame, nullptr, 0), 0);
        // 1024 samples of 16 bits, one channel: 2048 bytes.
        EXPECT_EQ(frame.len, 2048u);
        if (i) {
            EXPECT_EQ(frame.time_stamp - last, 32000u);
        }
        last = frame.time_stamp;
    }
    // Largest absolute sample of the current frame. frame is captured by reference, so each call
    // looks at the frame fetched last; widening to int first keeps abs in range for -32768.
    auto loudest = [&] {
        int peak = 0;
        for (uint32_t i = 0; i < frame.len / 2; i++)
            peak = std::max(peak, std::abs(int(reinterpret_cast<int16_t*>(frame.data)[i])));
        return peak;
    };
    EXPECT_GT(loudest(), 4000);
    decoder_chip_set_signal(kCvInput, false, DECODER_NONE);  // channel 2 hears source 0
    ASSERT_EQ(HI_MPI_AI_GetFrame(1, 2, &frame, nullptr, 0), 0);
    // Without a signal the capture still delivers frames on time, but they are silent.
    EXPECT_EQ(loudest(), 0);
    // Capture exists on device 1 alone here; device 0 is refused by its number.
    EXPECT_EQ(HI_MPI_AI_GetFrame(0, 2, &frame, nullptr, 0), mpp_error(MPP_MOD_AI, MPP_ERR_INVALID_DEV));
}

TEST_F(Mpp, TheVideoOutputShowsBoundCaptureInItsWindowsOverTheBackground) {
    open_capture(0);
    open_capture(1);
    VO_PUB_ATTR_S pub{VIDEO_ENCODING_MODE_PAL, 0x0000FF};
    ASSERT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), 0);
    ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
    EXPECT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), mpp_error(MPP_MOD_VO, MPP_ERR_NOT_PERM));
    VO_CHN_ATTR_S main{1, {0, 0, 720, 576}, true}, window{1, {464, 376, 240, 192}, true};
    // 480 + 241 = 721, one column beyond the 720 of the screen, while the accepted window ends at
    // 464 + 240 = 704 and 376 + 192 = 568.
    VO_CHN_ATTR_S outside{1, {480, 376, 241, 192}, true};
    EXPECT_EQ(HI_MPI_VO_SetChnAttr(1, &outside), mpp_error(MPP_MOD_VO, MPP_ERR_ILLEGAL_PARAM));
    // The refused attributes were not stored, so window 1 still counts as not configured.
    EXPECT_EQ(HI_MPI_VO_EnableChn(1), mpp_error(MPP_MOD_VO, MPP_ERR_NOT_CONFIG));
    ASSERT_EQ(HI_MPI_VO_SetChnAttr(0, &main), 0);
    ASSERT_EQ(HI_MPI_VO_SetChnAttr(1, &window), 0);
    ASSERT_EQ(HI_MPI_VO_EnableChn(0), 0);
    ASSERT_EQ(HI_MPI_VO_EnableChn(1), 0);

    std::vector<uint8_t> screen(size_t(kTvWidth) * kTvHeight * 3);
    // Composes the screen until every pixel has red 0 and blue 255, for 1500 tries 20 ms apart,
    // which is at least 30 seconds. Polling is needed because the output changes in its own time
    // after a call.
    auto all_blue = [&] {
        for (int i = 0; i < 1500; i++) {
            tv_screen_compose(screen.data());
            bool blue = true;
            for (size_t p = 0; p < screen.size() && blue; p += 3)
                blue = screen[p] == 0 && screen[p + 2] == 255;
            if (blue) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(all_blue());  // nothing bound yet

    ASSERT_EQ(HI_MPI_VI_BindOutput(0, 0, 0), 0);
    ASSERT_EQ(HI_MPI_VI_BindOutput(1, 0, 1), 0);
    // Window 0 already shows device 0, so a second input is refused. The next two lines undo a
    // binding that was never made and name a window that does not exist.
    EXPECT_EQ(HI_MPI_VI_BindOutput(1, 0, 0), mpp_error(MPP_MOD_VI, MPP_ERR_EXIST));  // one input a window
    EXPECT_EQ(HI_MPI_VI_UnBindOutput(0, 0, 1), mpp_error(MPP_MOD_VI, MPP_ERR_UNEXIST));
    EXPECT_EQ(HI_MPI_VI_BindOutput(0, 0, 2), mpp_error(MPP_MOD_VI, MPP_ERR_INVALID_CHN));
    EXPECT_TRUE(screen_shows("CV", 0, 0, 576));
    EXPECT_TRUE(screen_shows("CAM", 464, 376, 192));

    // A disabled device shows the background and keeps its windows for when it is enabled again.
    ASSERT_EQ(HI_MPI_VO_Disable(0), 0);
    EXPECT_TRUE(all_blue());
    ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
    EXPECT_TRUE(screen_shows("CAM", 464, 376, 192));

    // An input without signal leaves its window black.
    decoder_chip_set_signal(kCamInput, false, DECODER_NONE);
    bool black = false;
    for (int i = 0; i < 1500 && !black; i++) {
        tv_screen_compose(screen.data());
        // The middle of the small window: row 376 + 96 and column 464 + 120, at three bytes a
        // pixel.
        const uint8_t* p = &screen[(size_t(376 + 96) * kTvWidth + 464 + 120) * 3];
        black = p[0] == 0 && p[1] == 0 && p[2] == 0;
        if (!black) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(black);
    EXPECT_TRUE(screen_shows("CV", 0, 0, 576));
}

TEST_F(Mpp, TheAudioOutputTakesSoundAtItsRateAndMetersIt) {
    AIO_ATTR_S a = aio();  // 32 ms a frame, four frames of room
    a.work_mode = AIO_MODE_I2S_MASTER;
    ASSERT_EQ(HI_MPI_AO_SetPubAttr(0, &a), 0);
    ASSERT_EQ(HI_MPI_AO_Enable(0), 0);
    ASSERT_EQ(HI_MPI_AO_EnableChn(0, 0), 0);
    // The device cannot be disabled under an enabled channel; the last line of the test succeeds
    // because the channel has gone by then.
    EXPECT_EQ(HI_MPI_AO_Disable(0), mpp_error(MPP_MOD_AO, MPP_ERR_BUSY));
    // One frame holds 1024 x 440 / 32000 = 14.08 periods of the tone. Sending the same buffer
    // again and again leaves a small jump at each seam, so the tone is checked within 40 Hz.
    std::vector<int16_t> pcm(1024);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = int16_t(5000 * std::sin(2 * M_PI * 440 * double(i) / 32000));
    AUDIO_FRAME_S frame{
        AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MOMO, reinterpret_cast<uint8_t*>(pcm.data()), 2048, 0, 0};
    // Without waiting it takes about its room, then the queue is full.
    int taken = 0;
    while (taken < 50 && HI_MPI_AO_SendFrame(0, 0, &frame, 1) == 0) taken++;
    // The exact number varies, as the output plays frames while the loop fills the queue. Fewer
    // than 50 shows that the queue did refuse one.
    EXPECT_GE(taken, 3);
    EXPECT_LT(taken, 50);
    EXPECT_EQ(HI_MPI_AO_SendFrame(0, 0, &frame, 0), 0);  // waits for room
    MppAoStats stats = mpp_sim_ao_stats(0, 0);
    EXPECT_TRUE(stats.enabled);
    // The count covers the frames taken by the loop and the one that waited; the refused frame is
    // not in it.
    EXPECT_EQ(stats.frames, uint64_t(taken + 1));
    EXPECT_NEAR(stats.peak, 5000, 10);
    EXPECT_NEAR(double(stats.tone_hz), 440.0, 40.0);

    // A sender waiting for room fails when another thread disables the channel.
    while (HI_MPI_AO_SendFrame(0, 0, &frame, 1) == 0) {
    }
    int32_t got = 0;
    // The loop above has just filled the queue, so this call normally has to wait until the
    // channel is disabled.
    std::thread sender([&] { got = HI_MPI_AO_SendFrame(0, 0, &frame, 0); });
    EXPECT_EQ(HI_MPI_AO_DisableChn(0, 0), 0);
    sender.join();
    // Either it found the channel disabled, or it got in before and was taken.
    EXPECT_TRUE(got == 0 || got == mpp_error(MPP_MOD_AO, MPP_ERR_NOT_CONFIG)) << std::hex << got;
    EXPECT_EQ(HI_MPI_AO_Disable(0), 0);
}

TEST_F(Mpp, PartsInUseAreNotTornDownAndHandlesAreNotReused) {
    AVENC_CHN h = open_chain(0, h264(176, 144, 256));
    // Taking a chain apart from the wrong end is refused: the registered channel and its group
    // stay while the AV channel uses them.
    const int32_t busy_venc = mpp_error(MPP_MOD_VENC, MPP_ERR_BUSY);
    EXPECT_EQ(HI_MPI_VENC_UnRegisterChn(0), busy_venc);
    EXPECT_EQ(HI_MPI_VENC_DestroyGroup(0), busy_venc);
    EXPECT_EQ(HI_MPI_AENC_DestroyChn(0), mpp_error(MPP_MOD_AENC, MPP_ERR_BUSY));
    EXPECT_EQ(HI_MPI_VI_Disable(0), mpp_error(MPP_MOD_VI, MPP_ERR_NOT_PERM));
    AVENC_CHN other = -1;
    // A second AV channel on the same encoders is refused, so a stream has one consumer.
    EXPECT_EQ(HI_MPI_AVENC_CreatCH(1, 0, 0, 0, &other), mpp_error(MPP_MOD_AVENC, MPP_ERR_BUSY));

    AVENC_STREAM_S pair{};
    ASSERT_EQ(HI_MPI_AVENC_GetStream(h, &pair, 0), 0);
    EXPECT_EQ(HI_MPI_AVENC_DestroyCH(h, false), mpp_error(MPP_MOD_AVENC, MPP_ERR_NOT_PERM));  // started
    // The true argument gets past the started state but not past a pair the caller still holds,
    // whose data must stay readable.
    EXPECT_EQ(HI_MPI_AVENC_DestroyCH(h, true), mpp_error(MPP_MOD_AVENC, MPP_ERR_BUSY));       // a pair is out
    // The copy keeps the pair's contents whatever the release does to the original. Giving it back
    // again is refused, so a pair cannot be released twice.
    AVENC_STREAM_S copy = pair;
    ASSERT_EQ(HI_MPI_AVENC_ReleaseStream(h, &pair), 0);
    EXPECT_EQ(HI_MPI_AVENC_ReleaseStream(h, &copy), mpp_error(MPP_MOD_AVENC, MPP_ERR_ILLEGAL_PARAM));

    // The program's tear-down order.
    EXPECT_EQ(HI_MPI_AVENC_StopCH(h, AVENC_OPERATION_BOTH), 0);
    EXPECT_EQ(HI_MPI_AVENC_DestroyCH(h, true), 0);
    EXPECT_EQ(HI_MPI_VENC_UnRegisterChn(0), 0);
    EXPECT_EQ(HI_MPI_VENC_DestroyChn(0), 0);
    EXPECT_EQ(HI_MPI_VENC_UnbindInput(0), 0);
    EXPECT_EQ(HI_MPI_VENC_DestroyGroup(0), 0);
    EXPECT_EQ(HI_MPI_AENC_DestroyChn(0), 0);
    EXPECT_EQ(HI_MPI_VI_DisableChn(0, 0), 0);
    EXPECT_EQ(HI_MPI_VI_Disable(0), 0);
    // The destroyed handle is unknown from now on. The next chain uses the same numbers but gets a
    // new handle, so an old one cannot reach the new channel by mistake.
    EXPECT_EQ(HI_MPI_AVENC_GetStream(h, &pair, 1), mpp_error(MPP_MOD_AVENC, MPP_ERR_UNEXIST));

    AVENC_CHN again = open_chain(0, h264(176, 144, 256));
    EXPECT_NE(again, h);
    EXPECT_EQ(collect(again, 2).first_key_frame(), 0);
}

TEST_F(Mpp, AttributesTheEncoderCannotTakeAreRefused) {
    const int32_t illegal = mpp_error(MPP_MOD_VENC, MPP_ERR_ILLEGAL_PARAM);
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(VENC_ATTR_H264_S&);
    } cases[] = {
        {"odd width", [](VENC_ATTR_H264_S& a) { a.width = 321; }},
        {"wider than the frame", [](VENC_ATTR_H264_S& a) { a.width = 722; }},
        {"taller than the frame", [](VENC_ATTR_H264_S& a) { a.height = 578; }},
        {"no picture", [](VENC_ATTR_H264_S& a) { a.width = 0; }},
        {"buffer below one picture", [](VENC_ATTR_H264_S& a) { a.buf_size = 352 * 288 - 1; }},
        {"no bit rate", [](VENC_ATTR_H264_S& a) { a.bitrate = 0; }},
        {"more pictures than captured", [](VENC_ATTR_H264_S& a) { a.target_framerate = 26; }},
        {"no GOP", [](VENC_ATTR_H264_S& a) { a.gop = 0; }},
    };
    // Every row starts from a set that is otherwise accepted and breaks one limit. The oversized
    // values 722 and 578 are even, so they fail for their size and not for being odd, and the
    // buffer is one byte short of 352 x 288 = 101376.
    for (const Case& c : cases) {
        VENC_ATTR_H264_S a = h264(352, 288);
        c.change(a);
        VENC_CHN_ATTR_S attr{PT_H264, &a};
        EXPECT_EQ(HI_MPI_VENC_CreateChn(0, &attr, nullptr), illegal) << c.what;
    }
    VENC_ATTR_H264_S a = h264(352, 288);
    VENC_CHN_ATTR_S aac{PT_AAC, &a};
    EXPECT_EQ(HI_MPI_VENC_CreateChn(0, &aac, nullptr), mpp_error(MPP_MOD_VENC, MPP_ERR_NOT_SUPPORT));
    // Both the channel number and the payload type are wrong here, and the number is reported: it
    // is checked first.
    EXPECT_EQ(HI_MPI_VENC_CreateChn(VENC_MAX_CHN, &aac, nullptr),
              mpp_error(MPP_MOD_VENC, MPP_ERR_INVALID_CHN));
}

TEST_F(Mpp, TheSystemPartComesFirst) {
    // SetUp has everything running, so the buffer pool is in use by the system and a second system
    // start is refused.
    EXPECT_EQ(HI_MPI_VB_Exit(), mpp_error(MPP_MOD_VB, MPP_ERR_BUSY));
    EXPECT_EQ(HI_MPI_SYS_Init(), mpp_error(MPP_MOD_SYS, MPP_ERR_EXIST));
    ASSERT_EQ(HI_MPI_SYS_Exit(), 0);
    VI_PUB_ATTR_S pub{VI_MODE_BT656, VI_WORK_MODE_1D1, AD_2815, VIDEO_ENCODING_MODE_PAL, {}};
    EXPECT_EQ(HI_MPI_VI_SetPubAttr(0, &pub), mpp_error(MPP_MOD_VI, MPP_ERR_SYS_NOTREADY));
    EXPECT_EQ(HI_MPI_VENC_CreateGroup(0), mpp_error(MPP_MOD_VENC, MPP_ERR_SYS_NOTREADY));
    // Exit dropped the configuration, so the system needs SetConf again and not just Init. The
    // buffer pool behaves the same two lines below.
    EXPECT_EQ(HI_MPI_SYS_Init(), mpp_error(MPP_MOD_SYS, MPP_ERR_NOT_CONFIG));
    ASSERT_EQ(HI_MPI_VB_Exit(), 0);
    EXPECT_EQ(HI_MPI_VB_Init(), mpp_error(MPP_MOD_VB, MPP_ERR_NOT_CONFIG));
    VB_CONF_S none{};
    EXPECT_EQ(HI_MPI_VB_SetConf(&none), mpp_error(MPP_MOD_VB, MPP_ERR_ILLEGAL_PARAM));
}

TEST_F(Mpp, DevicesTakeAttributesOnlyWhileDisabledAndCheckTheirNumbers) {
    // These are static so that the table's lambdas can use them without a capture, which lets them
    // convert to plain function pointers.
    static const VI_PUB_ATTR_S vi_pub{VI_MODE_BT656, VI_WORK_MODE_1D1, AD_2815, VIDEO_ENCODING_MODE_PAL, {}};
    static const VI_CHN_ATTR_S vi_chn{
        {0, 0, 720, 288}, VI_CAPSEL_BOTH, false, false, false, PIXEL_FORMAT_YUV_SEMIPLANAR_420};
    static const AIO_ATTR_S audio = aio();
    static const VO_PUB_ATTR_S vo_pub{VIDEO_ENCODING_MODE_PAL, 0x0000FF};
    static const VO_CHN_ATTR_S vo_chn{1, {0, 0, 720, 576}, true};
    // One row per device type lets a single loop check the rules they share. Window calls take no
    // device number, so the video output's lambdas drop it. Its last field is 0 because, unlike
    // the others, it may be disabled with a window still enabled.
    const struct {
        MppModule module;
        int dev, bad_dev, bad_chn;
        int32_t (*set_attr)(int dev);
        int32_t (*enable)(int dev);
        int32_t (*disable)(int dev);
        int32_t (*enable_chn)(int dev, int chn);  // with the channel's attributes where it has them
        int32_t (*disable_chn)(int dev, int chn);
        MppErrKind busy;  // Disable while a channel is enabled; 0: allowed
    } parts[] = {
        {MPP_MOD_VI, 1, 2, 1, [](int d) { return HI_MPI_VI_SetPubAttr(d, &vi_pub); }, HI_MPI_VI_Enable,
         HI_MPI_VI_Disable,
         [](int d, int c) {
             int32_t rc = HI_MPI_VI_SetChnAttr(d, c, &vi_chn);
             // A failure to set the attributes is passed on, so for these devices a bad channel
             // number shows at the first of the two calls.
             return rc ? rc : HI_MPI_VI_EnableChn(d, c);
         },
         HI_MPI_VI_DisableChn, MPP_ERR_NOT_PERM},
        {MPP_MOD_AI, 1, 0, 4, [](int d) { return HI_MPI_AI_SetPubAttr(d, &audio); }, HI_MPI_AI_Enable,
         HI_MPI_AI_Disable, HI_MPI_AI_EnableChn, HI_MPI_AI_DisableChn, MPP_ERR_BUSY},
        {MPP_MOD_AO, 0, 1, 2, [](int d) { return HI_MPI_AO_SetPubAttr(d, &audio); }, HI_MPI_AO_Enable,
         HI_MPI_AO_Disable, HI_MPI_AO_EnableChn, HI_MPI_AO_DisableChn, MPP_ERR_BUSY},
        {MPP_MOD_VO, 0, -1, 2, [](int d) { return HI_MPI_VO_SetPubAttr(d, &vo_pub); }, HI_MPI_VO_Enable,
         HI_MPI_VO_Disable,
         [](int, int c) {
             int32_t rc = HI_MPI_VO_SetChnAttr(c, &vo_chn);
             return rc ? rc : HI_MPI_VO_EnableChn(c);
         },
         [](int, int c) { return HI_MPI_VO_DisableChn(c); }, MppErrKind(0)},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.module);
        // Kind 0 stands for success and must give 0, not an error code built from the module.
        auto code = [&](MppErrKind kind) { return kind ? mpp_error(p.module, kind) : 0; };
        EXPECT_EQ(p.set_attr(p.bad_dev), code(MPP_ERR_INVALID_DEV));
        // Relies on the restarted platform: no attributes have been set on this device since
        // SetUp.
        EXPECT_EQ(p.enable(p.dev), code(MPP_ERR_NOT_CONFIG));
        ASSERT_EQ(p.set_attr(p.dev), 0);
        ASSERT_EQ(p.enable(p.dev), 0);
        // Enabling an enabled device succeeds and changes nothing, while new attributes are
        // refused until it is disabled.
        EXPECT_EQ(p.enable(p.dev), 0);
        EXPECT_EQ(p.set_attr(p.dev), code(MPP_ERR_NOT_PERM));
        EXPECT_EQ(p.enable_chn(p.dev, p.bad_chn), code(MPP_ERR_INVALID_CHN));
        ASSERT_EQ(p.enable_chn(p.dev, 0), 0);
        EXPECT_EQ(p.disable(p.dev), code(p.busy));
        ASSERT_EQ(p.disable_chn(p.dev, 0), 0);
        ASSERT_EQ(p.disable(p.dev), 0);
        EXPECT_EQ(p.set_attr(p.dev), 0);
    }
    // With the system down, the module reports that before it looks at the otherwise valid
    // attributes.
    ASSERT_EQ(HI_MPI_SYS_Exit(), 0);
    for (const auto& p : parts)
        EXPECT_EQ(p.set_attr(p.dev), mpp_error(p.module, MPP_ERR_SYS_NOTREADY)) << p.module;
}

TEST_F(Mpp, ABrokenPipelineFailsEveryReleaseAndTheBoardShowsTheChannels) {
    AVENC_CHN h = open_chain(0, h264(176, 144, 256));
    collect(h, 3);
    std::string reply;
    // From here on the channel still hands out pairs but refuses to take them back.
    ASSERT_EQ(board_control_call({"avenc", "break-release", std::to_string(h)}, reply), 0) << reply;
    AVENC_STREAM_S pair{};
    ASSERT_EQ(HI_MPI_AVENC_GetStream(h, &pair, 0), 0);
    EXPECT_EQ(HI_MPI_AVENC_ReleaseStream(h, &pair), mpp_error(MPP_MOD_AVENC, MPP_ERR_NOT_PERM));
    reply.clear();
    ASSERT_EQ(board_control_call({"avenc"}, reply), 0);
    // Three pairs were collected and one more taken, hence 4; its release failed, hence held 1.
    // The queued number depends on timing and is left open.
    EXPECT_THAT(reply,
                testing::MatchesRegex("handle " + std::to_string(h) +
                                      " started pairs 4 dropped 0 held 1 queued [0-9]+ picture yes\n"));
    EXPECT_EQ(board_control_call({"avenc", "break-release", "77"}, reply), 1);
}

TEST_F(Mpp, TheRegisterToolWritesTheChipRegister) {
    EXPECT_EQ(board_system("himm 0x101e0020 0xcc0f8a69 1>&2 >/dev/null"), 0);
    EXPECT_EQ(mpp_sim_register(0x101e0020), 0xcc0f8a69);
    // A register nobody has written reads as -1.
    EXPECT_EQ(mpp_sim_register(0x101e0024), -1);
    EXPECT_EQ(board_system("himm 0x101e0020"), 1);
    EXPECT_EQ(board_system("himm 0x101e0020 zz"), 1);
    // The two malformed calls above fail with status 1 and leave the earlier value in place.
    EXPECT_EQ(mpp_sim_register(0x101e0020), 0xcc0f8a69);
}

// The names of this process's threads, as top -H and a debugger show them.
std::set<std::string> thread_names() {
    // Linux lists each thread as a directory under /proc/self/task, with its name in comm. A
    // thread that ends between the listing and the read adds an empty name, which matches none of
    // those looked for.
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.insert(name);
    }
    return names;
}

TEST_F(Mpp, ThePlatformsThreadsCarryNamesThatSayTheyAreTheSimulation) {
    AVENC_CHN handle = -1;
    const struct {
        const char* piece;
        std::function<void()> start;
        // A function and not a string, because the encoder's name contains a handle that is known
        // only after start has run.
        std::function<std::string()> name;
    } pieces[] = {
        {"control socket", [] { board_control_start(); }, [] { return std::string("sim ctl"); }},
        {"watchdog",
         [] {
             board_watchdog_start();
             int fd = board_open("/dev/misc/ipcamera_wdt", O_RDWR);
             ASSERT_GE(fd, 0);
             board_close(fd);
         },
         [] { return std::string("sim watchdog"); }},
        {"AV encoder", [&] { handle = open_chain(0, h264(352, 288)); },
         [&] { return "sim avenc " + std::to_string(handle); }},
        {"video output",
         [] {
             VO_PUB_ATTR_S pub{VIDEO_ENCODING_MODE_PAL, 0x0000FF};
             ASSERT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), 0);
             ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
         },
         [] { return std::string("sim vo"); }},
    };
    for (const auto& p : pieces) {
        SCOPED_TRACE(p.piece);
        p.start();
        // A thread names itself as it begins: wait for it.
        auto named = [&] { return thread_names().count(p.name()) != 0; };
        // Up to 600 looks 50 ms apart, about 30 seconds; the list is read anew for each look.
        for (int i = 0; i < 600 && !named(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(named()) << p.name();
    }
}

// ---- Decoding and showing a recording

VDEC_CHN_ATTR_S vdec_attr(VDEC_ATTR_H264_S* h264) {
    // The buffer is twice the picture's area, 64 x 48 x 2 = 6144 here. The result points at the
    // caller's h264, which must live until the channel has been created.
    return {PT_H264, h264->pic_width * h264->pic_height * 2, h264};
}

TEST_F(Mpp, TheVideoDecoderGivesNoPictureBuiltOnAMissingReference) {
    VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 30;
    // Key frames fall on 0, 10 and 20; the seeks below are built around the last two.
    spec.gop = 10;
    std::vector<Bytes> frames = EncodeH264(spec);
    VDEC_ATTR_H264_S h264{64, 48, 2, H264D_MODE_FRAME, 0};
    VDEC_CHN_ATTR_S attr = vdec_attr(&h264);
    ASSERT_EQ(HI_MPI_VDEC_CreateChn(0, &attr, nullptr), 0);
    ASSERT_EQ(HI_MPI_VDEC_StartRecvStream(0), 0);
    auto send = [&](int i) {
        VDEC_STREAM_S s{frames[size_t(i)].data(), uint32_t(frames[size_t(i)].size()), uint64_t(i) * 40000};
        EXPECT_EQ(HI_MPI_VDEC_SendStream(0, &s, 0), 0);
    };
    // Pictures until the one of frame `last`, by their time stamps.
    auto take_until = [&](int last) {
        std::vector<uint64_t> shown;
        // Ends once the wanted time stamp has been seen. A failed GetData ends it early, and the
        // comparison at the caller then shows which pictures are missing. As pts starts at 0, last
        // must be greater than 0.
        for (uint64_t pts = 0; pts != uint64_t(last) * 40000;) {
            VDEC_DATA_S d;
            if (HI_MPI_VDEC_GetData(0, &d, 0) != 0) break;
            pts = d.frame.pts;
            EXPECT_TRUE(d.valid) << pts;
            EXPECT_EQ(d.frame.width, 64u);
            shown.push_back(pts);
            EXPECT_EQ(HI_MPI_VDEC_ReleaseData(0, &d), 0);
            // The picture was given back by the line above, so a second release is refused.
            EXPECT_EQ(HI_MPI_VDEC_ReleaseData(0, &d), mpp_error(MPP_MOD_VDEC, MPP_ERR_ILLEGAL_PARAM));
        }
        return shown;
    };
    for (int i = 0; i < 4; i++) send(i);
    EXPECT_EQ(take_until(3), (std::vector<uint64_t>{0, 40000, 80000, 120000}));
    // A seek as the reader makes it: the frame before the next key frame comes first, then the key
    // frame. The first has lost its reference and gives no picture.
    for (int i : {19, 20, 21}) send(i);
    EXPECT_EQ(take_until(21), (std::vector<uint64_t>{800000, 840000}));
    // Backward the same.
    for (int i : {9, 10, 11}) send(i);
    EXPECT_EQ(take_until(11), (std::vector<uint64_t>{400000, 440000}));
    VDEC_CHN_STAT_S stat{};
    ASSERT_EQ(HI_MPI_VDEC_Query(0, &stat), 0);
    // The frames that gave no picture have been consumed too and do not linger in the queue.
    EXPECT_EQ(stat.left_stream_frames, 0u);

    // A caller waiting for a picture learns of the stream's stop and of the channel's end.
    auto wait_for_picture_until = [](auto end) {
        int32_t got = 0;
        std::thread waiter([&] {
            VDEC_DATA_S d;
            got = HI_MPI_VDEC_GetData(0, &d, 0);
        });
        VDEC_DATA_S none;
        EXPECT_EQ(HI_MPI_VDEC_GetData(0, &none, 1), mpp_error(MPP_MOD_VDEC, MPP_ERR_NO_DATA));
        end();
        waiter.join();
        return got;
    };
    EXPECT_EQ(wait_for_picture_until([] { ASSERT_EQ(HI_MPI_VDEC_StopRecvStream(0), 0); }),
              mpp_error(MPP_MOD_VDEC, MPP_ERR_NOT_PERM));
    // Receiving is started again so that the second wait ends through the channel's destruction
    // and not through the earlier stop.
    ASSERT_EQ(HI_MPI_VDEC_StartRecvStream(0), 0);
    EXPECT_EQ(wait_for_picture_until([] { ASSERT_EQ(HI_MPI_VDEC_DestroyChn(0), 0); }),
              mpp_error(MPP_MOD_VDEC, MPP_ERR_UNEXIST));
}

TEST_F(Mpp, ARecordingsMonoSoundIsHeardOnBothSides) {
    VideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames = 25;
    std::vector<Bytes> video = EncodeH264(spec), audio = EncodeAacAdts(30);
    TempBoardRoot root;
    const std::string path = root.path("/part.mp4");
    RecordPart(path, Interleave(video, audio, 25), 64, 48);
    MP4FileHandle h = nullptr;
    ASSERT_EQ(MP4CreateReader(&h, path.c_str()), 0);
    MP4_INFORHEADER info;
    ASSERT_EQ(MP4ReadInfo(h, &info), 0);
    ADEC_CHN_ATTR_S attr{PT_AAC, 30, ADEC_MODE_STREAM, nullptr};
    ASSERT_EQ(HI_MPI_ADEC_CreateChn(0, &attr), 0);
    AUDIO_FRAME_S none;
    // Nothing has been sent yet: the call waits for sound and gives up with a timeout.
    EXPECT_EQ(HI_MPI_ADEC_GetData(0, &none), mpp_error(MPP_MOD_ADEC, MPP_ERR_TIMEOUT));
    MP4_Frame f;
    int loud = 0;
    for (uint32_t seq = 0; MP4ReadAudioFrame(h, &f) == 0; seq++) {
        // The file's time stamps are multiplied by 1000 for the platform, and the decoded frame
        // must carry the same value.
        AUDIO_STREAM_S s{f.pdata, f.len, uint64_t(f.pts) * 1000, seq};
        ASSERT_EQ(HI_MPI_ADEC_SendStream(0, &s), 0);
        AUDIO_FRAME_S frame;
        ASSERT_EQ(HI_MPI_ADEC_GetData(0, &frame), 0);
        EXPECT_EQ(frame.sound_mode, AUDIO_SOUND_MODE_STEREO);
        EXPECT_EQ(frame.time_stamp, uint64_t(f.pts) * 1000);
        // 1024 samples for two sides at 2 bytes each make 4096 bytes, although the recorded sound
        // is mono.
        ASSERT_EQ(frame.len, 1024u * 4);
        const auto* pcm = reinterpret_cast<const int16_t*>(frame.data);
        int peak = 0;
        for (int i = 0; i < 1024; i++) {
            EXPECT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "sample " << i << " of frame " << seq;
            peak = std::max(peak, std::abs(int(pcm[2 * i])));
        }
        // Counts frames that are clearly audible. The test asks for more than 20 and not for every
        // frame, so some quiet ones do no harm, but silence on both sides would not pass as equal
        // sound.
        loud += peak > 1000;
        EXPECT_EQ(HI_MPI_ADEC_ReleaseData(0, &frame), 0);
    }
    EXPECT_GT(loud, 20);
    EXPECT_EQ(HI_MPI_ADEC_DestroyChn(0), 0);
    MP4DestroyReader(h);
}

// A 64 x 48 picture of one grey level.
struct GreyPicture {
    // Chroma has half the width and height. 128 is its neutral value, so one plane can serve for
    // both colour components.
    std::vector<uint8_t> y = std::vector<uint8_t>(64 * 48), uv = std::vector<uint8_t>(32 * 24, 128);
    VIDEO_FRAME_INFO_S info{};
    // info holds pointers into this object's own vectors, so the picture must outlive its use, and
    // a copy's info would still point at the original's data.
    explicit GreyPicture(uint8_t level) {
        std::fill(y.begin(), y.end(), level);
        info = {64, 48, PIXEL_FORMAT_YUV_PLANAR_420, {y.data(), uv.data(), uv.data()}, {64, 32, 32}, 0, 0};
    }
};

TEST_F(Mpp, PicturesSentToAWindowShowScaledAndHoldWhileItIsPaused) {
    VO_PUB_ATTR_S pub{VIDEO_ENCODING_MODE_PAL, 0x0000FF};
    ASSERT_EQ(HI_MPI_VO_SetPubAttr(0, &pub), 0);
    ASSERT_EQ(HI_MPI_VO_Enable(0), 0);
    VO_CHN_ATTR_S main{1, {0, 0, 720, 576}, true};
    ASSERT_EQ(HI_MPI_VO_SetChnAttr(0, &main), 0);
    ASSERT_EQ(HI_MPI_VO_EnableChn(0), 0);
    std::vector<uint8_t> screen(size_t(kTvWidth) * kTvHeight * 3);
    // Waits until the red of the screen's middle is `red` (0 for the blue background).
    auto shows = [&](int red) {
        for (int i = 0; i < 1500; i++) {
            tv_screen_compose(screen.data());
            const uint8_t* p = &screen[(size_t(288) * kTvWidth + 360) * 3];
            // Scaling and colour conversion may round, so a difference below 8 counts as equal;
            // the levels used, 0, 128 and 255, lie much further apart.
            if (std::abs(p[0] - red) < 8) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // Video luma runs from 16 to 235, so 235 shows as 255 and 126 as (126 - 16) x 255 / 219, about
    // 128.
    GreyPicture white(235), grey(126);
    ASSERT_EQ(HI_MPI_VO_SendFrame(0, &white.info), 0);
    EXPECT_TRUE(shows(255));
    VO_QUERY_STATUS_S q{};
    ASSERT_EQ(HI_MPI_VO_Query(0, &q), 0);
    // The picture on show counts as held, so one that waits behind it brings the number to 2.
    EXPECT_EQ(q.pics_held, 1u);

    // Paused, the next picture waits and the shown one holds.
    ASSERT_EQ(HI_MPI_VO_ChnPause(0), 0);
    int32_t sent = -1;
    // On a paused window the call does not return until the picture can be shown, so it needs a
    // thread of its own.
    std::thread sender([&] { sent = HI_MPI_VO_SendFrame(0, &grey.info); });
    // The comma operator queries first and then tests the new count. Seeing 2 proves that the
    // sender's picture has arrived and is waiting, for up to 30 seconds of polling.
    for (int i = 0; i < 3000 && (HI_MPI_VO_Query(0, &q), q.pics_held < 2); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(q.pics_held, 2u);
    // The old white picture is still on the screen although the grey one is queued.
    EXPECT_TRUE(shows(255));
    ASSERT_EQ(HI_MPI_VO_ChnResume(0), 0);
    sender.join();
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(shows(128));
    EXPECT_EQ(HI_MPI_VO_SetFrameRate(0, -60), 0);
    EXPECT_EQ(HI_MPI_VO_SendFrame(0, &white.info), 0);
    EXPECT_TRUE(shows(255));

    // A paused sender learns of the channel's end; a window fed by capture takes no pictures.
    ASSERT_EQ(HI_MPI_VO_ChnPause(0), 0);
    std::thread stopped([&] { sent = HI_MPI_VO_SendFrame(0, &grey.info); });
    for (int i = 0; i < 3000 && (HI_MPI_VO_Query(0, &q), q.pics_held < 2); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Called once the sender is known to be waiting, so its call ends through this and reports the
    // channel as not configured.
    ASSERT_EQ(HI_MPI_VO_DisableChn(0), 0);
    stopped.join();
    EXPECT_EQ(sent, mpp_error(MPP_MOD_VO, MPP_ERR_NOT_CONFIG));
    EXPECT_TRUE(shows(0));  // the window is gone: the background's red is 0
    // No new attributes are needed: the window keeps the ones it had before it was disabled.
    ASSERT_EQ(HI_MPI_VO_EnableChn(0), 0);
    open_capture(0);
    ASSERT_EQ(HI_MPI_VI_BindOutput(0, 0, 0), 0);
    EXPECT_EQ(HI_MPI_VO_SendFrame(0, &white.info), mpp_error(MPP_MOD_VO, MPP_ERR_NOT_PERM));
    EXPECT_EQ(HI_MPI_VO_ChnPause(0), mpp_error(MPP_MOD_VO, MPP_ERR_NOT_PERM));
    EXPECT_TRUE(screen_shows("CV", 0, 0, 576));
}

}  // namespace
