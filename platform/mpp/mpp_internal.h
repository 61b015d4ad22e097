// Inside the media platform's library: the state its parts share and what each part offers the
// others. Nothing here is seen by the program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mpp/mpp_common.h"
#include "mpp/mpp_core.h"

// ---- Devices of capture, audio capture, audio output and video output
// A part's device and channel numbers and the error codes of its calls.
struct MppDeviceTable {
    MppModule module;
    int first_dev, last_dev;  // the devices the board wires
    int channels;             // of each device, from 0

    int32_t err(MppErrKind kind) const { return mpp_error(module, kind); }
    bool has(int dev, int chn) const {
        return dev >= first_dev && dev <= last_dev && chn >= 0 && chn < channels;
    }
    // REQUIRES mpp_lock. 0, or the code for a device number out of range, else for a channel number
    // out of range, else for a system part not set up.
    int32_t check(int dev, int chn = 0) const {
        if (dev < first_dev || dev > last_dev) return err(MPP_ERR_INVALID_DEV);
        if (chn < 0 || chn >= channels) return err(MPP_ERR_INVALID_CHN);
        if (!mpp_sys_ready()) return err(MPP_ERR_SYS_NOTREADY);
        return 0;
    }
};

// A device's public attributes, whether it is enabled, and its channels (each with a flag
// `enabled`). It takes attributes only while disabled and is enabled only once it has them (twice
// is harmless).
template <class Attr, class Channel, int kChannels>
struct MppDevice {
    Attr attr{};
    bool attr_set = false;
    bool enabled = false;
    Channel chn[kChannels];

    int32_t set_attr(const MppDeviceTable& table, const Attr& a) {
        if (enabled) return table.err(MPP_ERR_NOT_PERM);
        attr = a;
        attr_set = true;
        return 0;
    }
    int32_t enable(const MppDeviceTable& table) {
        if (!attr_set) return table.err(MPP_ERR_NOT_CONFIG);
        enabled = true;
        return 0;
    }
    // Refused with `refusal` while a channel is enabled.
    int32_t disable(const MppDeviceTable& table, MppErrKind refusal) {
        for (const Channel& c : chn)
            if (c.enabled) return table.err(refusal);
        enabled = false;
        return 0;
    }
};

// What one part does when the system part exits: stop and forget every channel. REQUIRES mpp_lock,
// except avenc_reset, vo_reset and vdec_reset, which take it themselves because they join the
// platform's threads.
void vi_reset();
void vo_reset();
void vdec_reset();
void adec_reset();
void ao_reset();
void venc_reset();
void ai_reset();
void aenc_reset();
void avenc_reset();

// ---- Decoders
// REQUIRES mpp_lock. Channel `chn` of a decoder's table: null, with *rc the code, for a number out of
// range, a system part that is not up or a channel not created.
template <class Channel, size_t N>
std::shared_ptr<Channel> mpp_channel_of(std::shared_ptr<Channel> (&table)[N], MppModule module, int32_t chn,
                                        int32_t* rc) {
    *rc = 0;
    if (chn < 0 || chn >= int32_t(N))
        *rc = mpp_error(module, MPP_ERR_INVALID_CHN);
    else if (!mpp_sys_ready())
        *rc = mpp_error(module, MPP_ERR_SYS_NOTREADY);
    else if (!table[chn])
        *rc = mpp_error(module, MPP_ERR_UNEXIST);
    return *rc ? nullptr : table[chn];
}

// ---- Capture
// Where a capture channel's pictures come from now: the source (0 composite/TV, 1 camera) and the
// pictures a second. False when the channel is not enabled or its input has no signal.
// REQUIRES mpp_lock.
struct ViSource {
    int source;
    uint32_t fps;
};
bool vi_source(VI_DEV dev, VI_CHN chn, ViSource* out);

// ---- H.264 encoding
struct VencChannel;

// One encoded frame before it enters the stream buffer: the NAL units, each with its type.
struct EncodedFrame {
    std::vector<uint8_t> bytes;  // NAL units back to back, each behind a 4-byte start code
    std::vector<std::pair<uint32_t, uint32_t>> nals;  // offset and length of each in `bytes`
    bool idr;
};

// A frame in the stream buffer, as handed out.
struct VencFrame {
    std::vector<VENC_PACK_S> packs;
    uint32_t seq;
    uint64_t extent;  // its place in the stream buffer, for venc_free
};

// What the next picture of an encoder channel needs, taken under the lock.
struct VencJob {
    VENC_ATTR_H264_S attr;
    ViSource capture;
    bool force_idr;
};

// REQUIRES mpp_lock. The channel created under `chn`, or null.
std::shared_ptr<VencChannel> venc_channel(VENC_CHN chn);
// REQUIRES mpp_lock. Marks the channel as used by AV channel `user` (-1: free again).
void venc_set_user(VencChannel& channel, int user);
int venc_user(const VencChannel& channel);
// REQUIRES mpp_lock. Whether the channel's input gave no picture when it was last looked at.
bool venc_starved(const VencChannel& channel);
// REQUIRES mpp_lock. Whether the channel takes a picture now (registered, bound to a capturing
// input, receiving) and with which settings; consumes a pending IDR request.
bool venc_prepare(VencChannel& channel, VencJob* job);
// The AV encoder's thread only, without the lock: renders capture picture `index` of the job's
// source and encodes it. False when the encoder could not be opened or gave nothing.
bool venc_encode(VencChannel& channel, const VencJob& job, uint64_t index, EncodedFrame* out);
// REQUIRES mpp_lock. Copies the frame into the stream buffer; false when the buffer is full, which
// drops the frame and asks for an IDR so that the stream can be decoded again.
bool venc_store(VencChannel& channel, const EncodedFrame& frame, uint64_t pts, VencFrame* out);
// REQUIRES mpp_lock. Gives a handed-out frame's room back.
void venc_free(VencChannel& channel, const VencFrame& frame);
// REQUIRES mpp_lock. Asks for an IDR frame next (after dropped frames or a lost input).
void venc_request_idr(VencChannel& channel);

// ---- Audio capture
// REQUIRES mpp_lock. The source (0 or 1) a capture channel hears and its attributes; false unless
// the device and channel are enabled.
bool ai_source(AUDIO_DEV dev, AI_CHN chn, int* source, AIO_ATTR_S* attr);
// Fills `count` samples of `source` from sample number `first` (counted at `rate`): its tone, or
// silence while the input has no signal.
void ai_fill(int source, uint32_t rate, uint64_t first, int16_t* out, uint32_t count);

// ---- Audio encoding
struct AencChannel;
struct AencFrame {
    std::vector<uint8_t> bytes;  // ADTS header and the raw frame
    uint32_t seq;
};
// REQUIRES mpp_lock.
std::shared_ptr<AencChannel> aenc_channel(AENC_CHN chn);
void aenc_set_user(AencChannel& channel, int user);
int aenc_user(const AencChannel& channel);
// REQUIRES mpp_lock. Whether the encoder can take frames of `samples` at `rate`.
bool aenc_accepts(const AencChannel& channel, uint32_t rate, uint32_t samples);
// The AV encoder's thread only, without the lock: encodes one frame of 1024 samples and appends
// what the encoder gives back (the first frames come out with a delay of two frames).
void aenc_encode(AencChannel& channel, const int16_t* pcm, std::vector<AencFrame>* out);

// ---- Test picture
// Draws capture picture `index` of `source` at width x height into the three planes of a 4:2:0
// picture: a pattern that moves with every picture, the source's name and the board's clock.
void picture_draw(int source, uint32_t width, uint32_t height, uint64_t index, uint8_t* const planes[3],
                  const int strides[3]);
