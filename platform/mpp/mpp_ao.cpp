// Media platform, audio output. Nothing is heard on this machine: a channel keeps the time at
// which its queued sound will have been played, and a level meter of the last frame (its peak and
// the tone's frequency from its zero crossings) so that tests can tell which source is heard.
#include "mpp/mpp_ao.h"

#include <condition_variable>
#include <cstdlib>

#include "mpp/mpp_internal.h"
#include "mpp/mpp_sim.h"

namespace {

struct AoChannel {
    bool enabled = false;
    // Under mpp_lock. SendFrame first raises it to the current time if it lies in the past, then
    // adds each accepted frame's duration.
    uint64_t played_until = 0;  // platform time at which the queued sound ends
    // Survives disabling and enabling the channel; only ao_reset clears it.
    MppAoStats stats{};
};

constexpr MppDeviceTable kAo{MPP_MOD_AO, 0, AO_MAX_DEV - 1, AO_MAX_CHN};

using AoDevice = MppDevice<AIO_ATTR_S, AoChannel, AO_MAX_CHN>;

AoDevice g_ao[AO_MAX_DEV];             // under mpp_lock
std::condition_variable g_ao_changed;  // with mpp_lock: a channel was disabled

// Looks at the first channel only and counts rises from negative to non-negative. 1024 samples at
// 32000 Hz holding 14 rises give 14 * 32000 / 1024 = 437, so a 440 Hz tone reads slightly off, and
// one rise more or less shifts the result by about 31 Hz. Silence gives 0.
void measure(const AUDIO_FRAME_S& frame, uint32_t channels, uint32_t rate, MppAoStats* stats) {
    const auto* pcm = reinterpret_cast<const int16_t*>(frame.data);
    const uint32_t samples = frame.len / 2 / channels;
    int peak = 0;
    uint32_t rising = 0;
    for (uint32_t i = 0; i < samples; i++) {
        int s = pcm[i * channels];
        peak = std::max(peak, std::abs(s));
        if (i > 0 && pcm[(i - 1) * channels] < 0 && s >= 0) rising++;
    }
    stats->frames++;
    stats->peak = peak;
    stats->tone_hz = samples ? uint32_t(uint64_t(rising) * rate / samples) : 0;
}

}  // namespace

// A sender still waiting wakes, finds its channel disabled and returns MPP_ERR_NOT_CONFIG.
void ao_reset() {
    for (AoDevice& d : g_ao) d = AoDevice{};
    g_ao_changed.notify_all();
}

int32_t HI_MPI_AO_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev)) return rc;
    if (!attr) return kAo.err(MPP_ERR_NULL_PTR);
    // Any rate between the two ends passes, unlike capture, which accepts only listed ones.
    if (attr->sample_rate < AUDIO_SAMPLE_RATE_8000 || attr->sample_rate > AUDIO_SAMPLE_RATE_48000 ||
        attr->frame_count < 2 || attr->frame_count > 50 || attr->samples_per_frame < 80 ||
        attr->samples_per_frame > 2048)
        return kAo.err(MPP_ERR_ILLEGAL_PARAM);
    if (attr->bit_width != AUDIO_BIT_WIDTH_16) return kAo.err(MPP_ERR_NOT_SUPPORT);
    return g_ao[dev].set_attr(kAo, *attr);
}

int32_t HI_MPI_AO_Enable(AUDIO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev)) return rc;
    return g_ao[dev].enable(kAo);
}

int32_t HI_MPI_AO_Disable(AUDIO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev)) return rc;
    return g_ao[dev].disable(kAo, MPP_ERR_BUSY);
}

int32_t HI_MPI_AO_EnableChn(AUDIO_DEV dev, AO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev, chn)) return rc;
    if (!g_ao[dev].enabled) return kAo.err(MPP_ERR_NOT_CONFIG);
    AoChannel& c = g_ao[dev].chn[chn];
    if (c.enabled) return 0;
    c.enabled = true;
    // Starts with an empty queue: sound left over from before a disable no longer takes up room.
    c.played_until = mpp_now_us();
    return 0;
}

int32_t HI_MPI_AO_DisableChn(AUDIO_DEV dev, AO_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev, chn)) return rc;
    g_ao[dev].chn[chn].enabled = false;
    g_ao_changed.notify_all();
    return 0;
}

int32_t HI_MPI_AO_SendFrame(AUDIO_DEV dev, AO_CHN chn, const AUDIO_FRAME_S* frame, int32_t block) {
    std::unique_lock l(mpp_lock());
    if (int32_t rc = kAo.check(dev, chn)) return rc;
    if (!frame || !frame->data) return kAo.err(MPP_ERR_NULL_PTR);
    // These references stay valid while the wait below releases the lock, since g_ao is a static
    // array whose elements are only overwritten in place.
    AoDevice& d = g_ao[dev];
    AoChannel& c = d.chn[chn];
    const uint32_t channels = d.attr.sound_mode == AUDIO_SOUND_MODE_STEREO ? 2 : 1;
    const uint64_t rate = uint64_t(d.attr.sample_rate);
    // The length must be whole samples for every channel, so a multiple of 4 bytes in stereo. An
    // empty frame passes and takes no time.
    if (frame->bit_width != AUDIO_BIT_WIDTH_16 || frame->len % (2 * channels) != 0)
        return kAo.err(MPP_ERR_ILLEGAL_PARAM);
    const uint64_t duration = uint64_t(frame->len / 2 / channels) * 1000000 / rate;
    // The queue is measured in time, not in frames: 5 frames of 320 samples at 32000 Hz make 50000
    // microseconds of room, whatever the size of the frames sent.
    const uint64_t room = uint64_t(d.attr.frame_count) * d.attr.samples_per_frame * 1000000 / rate;
    for (;;) {
        if (!d.enabled || !c.enabled) return kAo.err(MPP_ERR_NOT_CONFIG);
        uint64_t now = mpp_now_us();
        // After a gap the queue is empty, not negative; otherwise the idle time would count as
        // extra room and let a burst through.
        c.played_until = std::max(c.played_until, now);
        if (c.played_until + duration <= now + room || mpp_sim_free_run()) break;
        if (block == 1) return kAo.err(MPP_ERR_BUSY);
        // Sleeps just until the frame fits: with 45000 microseconds queued, a frame of 10000 and
        // room for 50000, that is 5000. Any earlier wake-up only repeats the checks.
        g_ao_changed.wait_for(l, std::chrono::microseconds(c.played_until + duration - now - room));
    }
    c.played_until += duration;
    measure(*frame, channels, uint32_t(rate), &c.stats);
    return 0;
}

MppAoStats mpp_sim_ao_stats(int dev, int chn) {
    std::scoped_lock l(mpp_lock());
    if (!kAo.has(dev, chn)) return {};
    MppAoStats s = g_ao[dev].chn[chn].stats;
    // The stored copy's flag is never set, so it is worked out here from device and channel.
    s.enabled = g_ao[dev].enabled && g_ao[dev].chn[chn].enabled;
    return s;
}
