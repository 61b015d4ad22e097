// Media platform, audio capture: a steady tone per source (440 Hz on the composite/TV input,
// 660 Hz on the camera input), delivered in real time.
#include "mpp/mpp_ai.h"

#include <cmath>
#include <condition_variable>
#include <map>

#include "chips/decoder_chip.h"
#include "mpp/mpp_internal.h"

static constexpr AUDIO_DEV kWiredDev = 1;
static constexpr int kFirstChipInput = 3;  // as for capture: source 0 is chip input 3
static constexpr double kToneHz[2] = {440.0, 660.0};

struct AiChannel {
    bool enabled = false;
    uint64_t t0 = 0;                          // platform time at which it was enabled
    uint64_t next = 0;                        // number of the next frame GetFrame hands out
    std::vector<std::vector<int16_t>> slots;  // the last `frame_count` frames handed out
};

static constexpr MppDeviceTable kAi{MPP_MOD_AI, kWiredDev, kWiredDev, AI_MAX_CHN};

using AiDevice = MppDevice<AIO_ATTR_S, AiChannel, AI_MAX_CHN>;

static AiDevice g_ai[AI_MAX_DEV];              // under mpp_lock
static std::condition_variable g_ai_disabled;  // with mpp_lock: a channel was disabled

void ai_reset() {
    for (AiDevice& d : g_ai) d = AiDevice{};
    g_ai_disabled.notify_all();
}

int32_t HI_MPI_AI_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev)) return rc;
    if (!attr) return kAi.err(MPP_ERR_NULL_PTR);
    switch (attr->sample_rate) {
        case AUDIO_SAMPLE_RATE_8000:
        case AUDIO_SAMPLE_RATE_16000:
        case AUDIO_SAMPLE_RATE_32000:
        case AUDIO_SAMPLE_RATE_44100:
        case AUDIO_SAMPLE_RATE_48000:
            break;
        default:
            return kAi.err(MPP_ERR_ILLEGAL_PARAM);
    }
    if (attr->bit_width != AUDIO_BIT_WIDTH_16 || attr->sound_mode != AUDIO_SOUND_MODE_MOMO)
        return kAi.err(MPP_ERR_NOT_SUPPORT);
    if (attr->work_mode != AIO_MODE_I2S_MASTER && attr->work_mode != AIO_MODE_I2S_SLAVE)
        return kAi.err(MPP_ERR_ILLEGAL_PARAM);
    if (attr->frame_count < 2 || attr->frame_count > 50 || attr->samples_per_frame < 80 ||
        attr->samples_per_frame > 2048)
        return kAi.err(MPP_ERR_ILLEGAL_PARAM);
    return g_ai[dev].set_attr(kAi, *attr);
}

int32_t HI_MPI_AI_Enable(AUDIO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev)) return rc;
    return g_ai[dev].enable(kAi);
}

int32_t HI_MPI_AI_Disable(AUDIO_DEV dev) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev)) return rc;
    return g_ai[dev].disable(kAi, MPP_ERR_BUSY);
}

int32_t HI_MPI_AI_EnableChn(AUDIO_DEV dev, AI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev, chn)) return rc;
    AiDevice& d = g_ai[dev];
    if (!d.enabled) return kAi.err(MPP_ERR_NOT_CONFIG);
    AiChannel& c = d.chn[chn];
    if (c.enabled) return 0;  // keeps its clock
    c.enabled = true;
    c.t0 = mpp_now_us();
    c.next = 0;
    c.slots.assign(d.attr.frame_count, std::vector<int16_t>(d.attr.samples_per_frame));
    return 0;
}

int32_t HI_MPI_AI_DisableChn(AUDIO_DEV dev, AI_CHN chn) {
    std::scoped_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev, chn)) return rc;
    g_ai[dev].chn[chn].enabled = false;
    g_ai_disabled.notify_all();
    return 0;
}

int32_t HI_MPI_AI_GetFrame(AUDIO_DEV dev, AI_CHN chn, AUDIO_FRAME_S* frame, AEC_FRAME_S* aec, int32_t block) {
    std::unique_lock l(mpp_lock());
    if (int32_t rc = kAi.check(dev, chn)) return rc;
    if (!frame) return kAi.err(MPP_ERR_NULL_PTR);
    AiDevice& d = g_ai[dev];
    AiChannel& c = d.chn[chn];
    const uint64_t rate = uint64_t(d.attr.sample_rate), samples = d.attr.samples_per_frame;
    for (;;) {
        if (!d.enabled || !c.enabled) return kAi.err(MPP_ERR_NOT_CONFIG);
        uint64_t due = c.t0 + (c.next + 1) * samples * 1000000 / rate;  // its last sample is captured
        uint64_t now = mpp_now_us();
        if (now >= due) {
            // The channel keeps only its last `frame_count` frames; a late reader loses the older ones.
            uint64_t captured = (now - c.t0) * rate / (samples * 1000000);
            if (captured > c.next + d.attr.frame_count) c.next = captured - d.attr.frame_count;
            break;
        }
        if (block == 1) return kAi.err(MPP_ERR_NO_DATA);
        g_ai_disabled.wait_for(l, std::chrono::microseconds(due - now));
    }
    std::vector<int16_t>& slot = c.slots[c.next % c.slots.size()];
    ai_fill(chn % 2, uint32_t(rate), c.next * samples, slot.data(), uint32_t(samples));
    frame->bit_width = AUDIO_BIT_WIDTH_16;
    frame->sound_mode = AUDIO_SOUND_MODE_MOMO;
    frame->data = reinterpret_cast<uint8_t*>(slot.data());
    frame->len = uint32_t(samples * 2);
    frame->time_stamp = c.t0 + c.next * samples * 1000000 / rate;
    frame->seq = uint32_t(c.next);
    c.next++;
    if (aec) aec->valid = false;
    return 0;
}

bool ai_source(AUDIO_DEV dev, AI_CHN chn, int* source, AIO_ATTR_S* attr) {
    if (!kAi.has(dev, chn)) return false;
    const AiDevice& d = g_ai[dev];
    if (!d.enabled || !d.chn[chn].enabled) return false;
    *source = chn % 2;
    *attr = d.attr;
    return true;
}

// One second of the source's tone at the rate: a whole number of periods, so it repeats seamlessly.
static const std::vector<int16_t>& tone(int source, uint32_t rate) {
    static std::mutex lock;  // guards the tables
    static std::map<std::pair<int, uint32_t>, std::vector<int16_t>> tables;
    std::scoped_lock l(lock);
    std::vector<int16_t>& t = tables[{source, rate}];
    if (t.empty()) {
        t.resize(rate);
        for (uint32_t i = 0; i < rate; i++)
            t[i] = int16_t(8000 * std::sin(2 * M_PI * kToneHz[source] * double(i) / double(rate)));
    }
    return t;  // map nodes do not move
}

void ai_fill(int source, uint32_t rate, uint64_t first, int16_t* out, uint32_t count) {
    if (!decoder_chip_has_signal(kFirstChipInput + source)) {
        std::fill(out, out + count, int16_t(0));
        return;
    }
    const std::vector<int16_t>& t = tone(source, rate);
    for (uint32_t i = 0; i < count; i++) out[i] = t[(first + i) % rate];
}
