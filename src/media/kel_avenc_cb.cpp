// Encoder consumer registry and channel choice.
#include "media/kel_avenc_cb.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "media/kel_mppavenc_init.h"
#include "system/kel_debug.h"

// Keeps a table of two channels by four consumer slots, hands stream pairs to the consumers in it
// and derives from slot occupancy what a channel is used for. A record is served by AVEnc_Proc
// only once its active flag is 1 and its stream function is set, but the usage classes look at
// occupancy alone, so a registered, still inactive consumer already makes its channel busy. One
// non-recursive mutex guards the table, so code that holds it must not call a function here that
// takes it again.
static const char KEL_MODULE[] = "src/app/kel_avenc_cb";

static constexpr int kChannels = 2, kSlots = 4;

static std::mutex g_registry_lock;  // guards g_pAVEnc_CB_Lists
static AVEncCallback* g_pAVEnc_CB_Lists[kChannels][kSlots];

static bool valid(int channel, int slot) {
    return channel >= 0 && channel < kChannels && slot >= 0 && slot < kSlots;
}

AVEncCallback* AVEnc_CB_Reg(int channel, int slot, void* user, int ownsUser) {
    if (!valid(channel, slot)) {
        KEL_ERROR("Register callback function, no channel %d slot %d\n", channel, slot);
        return nullptr;
    }
    // Value-initialised: active starts at 0 and stream at null, so a stream thread skips the
    // record until the registrant has filled it in.
    auto* cb = new (std::nothrow) AVEncCallback{};
    if (!cb) {
        KEL_ERROR("Register callback function, but not enough memory\n");
        return nullptr;
    }
    cb->user = user;
    cb->owns_user = ownsUser;
    std::scoped_lock l(g_registry_lock);
    g_pAVEnc_CB_Lists[channel][slot] = cb;
    return cb;
}

int AVEnc_CB_Remove(int channel, int slot) {
    if (!valid(channel, slot)) return 0;
    std::scoped_lock l(g_registry_lock);
    // A reference to the table entry, so that the null assigned below empties the slot itself.
    AVEncCallback*& cb = g_pAVEnc_CB_Lists[channel][slot];
    if (!cb) return 0;
    // Must precede the delete, which ends the life of the user pointer; free() runs no destructor.
    if (cb->owns_user == 1) free(cb->user);
    delete cb;
    cb = nullptr;
    return 0;
}

AVEncCallback* AVEnc_CB_Get(int channel, int slot) {
    if (!valid(channel, slot)) return nullptr;
    std::scoped_lock l(g_registry_lock);
    return g_pAVEnc_CB_Lists[channel][slot];
}

void AVEnc_CB_Set(int channel, int slot, AVEncCallback* callback) {
    if (!valid(channel, slot)) return;
    std::scoped_lock l(g_registry_lock);
    g_pAVEnc_CB_Lists[channel][slot] = callback;
}

int AVEnc_CB_SetActive(int channel, int slot, int32_t from, int32_t to) {
    if (!valid(channel, slot)) return -1;
    std::scoped_lock l(g_registry_lock);
    AVEncCallback* cb = g_pAVEnc_CB_Lists[channel][slot];
    if (!cb) return -1;
    // When the flag is not `from` it stays as it is, and the call still returns 0.
    cb->active.compare_exchange_strong(from, to);
    return 0;
}

AVEncCallback* VEnc_CB_Reg_Local(int channel) {
    AVEncCallback* cb = AVEnc_CB_Reg(channel, AVENC_CB_LOCAL, nullptr, 0);
    if (cb) cb->chn_id = channel;
    return cb;
}

void AVEnc_Proc(int channel, AVENC_STREAM_S* pair, int flag) {
    if (channel < 0 || channel >= kChannels) return;
    std::scoped_lock l(g_registry_lock);
    for (AVEncCallback* cb : g_pAVEnc_CB_Lists[channel]) {
        if (!cb || cb->active.load() != 1) continue;
        // Loaded once, so the pointer tested is the one called.
        if (AVEncStreamFn fn = cb->stream.load()) fn(channel, pair, flag, cb->user);
    }
}

int AVEnc_GetChn_FromSource(int source) {
    return source == VIDEO_SOURCE_CV ? 0 : source == VIDEO_SOURCE_CAM ? 1 : -1;
}

// REQUIRES g_registry_lock. The first occupied slot decides; a recording that is also on the TV
// output counts as on the TV output, whether or not a phone watches it too.
static int usage_class(int channel) {
    AVEncCallback* const* slots = g_pAVEnc_CB_Lists[channel];
    if (slots[AVENC_CB_LIVE]) return 0;
    // Recording plus local output gives 3, recording plus phone gives 1.
    if (slots[AVENC_CB_SAVE]) return slots[AVENC_CB_LOCAL] ? 3 : 1;
    if (slots[AVENC_CB_LIVEPHONE]) return 2;
    if (slots[AVENC_CB_LOCAL]) return 3;
    return 4;
}

int AVEnc_Schu_GetChnInfo(int channel) {
    if (channel < 0 || channel >= kChannels) return -1;
    std::scoped_lock l(g_registry_lock);
    return usage_class(channel);
}

int AVEnc_Schu_GetUnUseChn(int wanted) {
    if (wanted != 0 && wanted != 1) return -1;
    // Held across both checks; each takes the registry lock inside it, which keeps the lock order.
    auto hold = Kel_AvChn_Hold();  // one free-channel choice at a time
    if (AVEnc_Schu_GetChnInfo(wanted) == 4) return wanted;
    if (AVEnc_Schu_GetChnInfo(1 - wanted) == 4) return 1 - wanted;
    return -1;
}

int AVEnc_Schu_GetUsedChn(int slot) {
    for (int channel = 0; channel < kChannels; channel++)
        if (AVEnc_Schu_CheckUsedChn(channel, slot)) return channel;
    return -1;
}

int AVEnc_Schu_CheckUsedChn(int channel, int slot) {
    return AVEnc_CB_Get(channel, slot) != nullptr ? 1 : 0;
}

int AVEnc_Schu_GetInfo(int* live, int* recording, int* local) {
    // Indexed by usage class, so a channel counts once: one both watched by a PC-type client and
    // recording adds to live, not to recording.
    int counts[5] = {};
    {
        std::scoped_lock l(g_registry_lock);
        for (int channel = 0; channel < kChannels; channel++) counts[usage_class(channel)]++;
    }
    if (live) *live = counts[0] + counts[2];
    if (recording) *recording = counts[1];
    if (local) *local = counts[3];
    return 0;
}
