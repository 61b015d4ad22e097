// Encoder consumer registry: who receives the pairs of each AV channel, and which channel a new
// consumer may take. Four slots per channel, one per kind of consumer; a channel with no occupied
// slot is free.
//
// Called by the stream threads (handing out pairs), the login and stream commands, the record
// scheduler, the local output and the menu. Owns the consumer table and its records: a record is
// allocated by AVEnc_CB_Reg and freed by AVEnc_CB_Remove, with its user data when the registrant
// handed that over (user data given with ownsUser 1 must come from malloc).
//
// Locks: every call takes the registry lock for its own duration, and a stream thread holds it
// while it hands out one pair, so a removal waits for a consumer's current call. Stream functions
// must not call the registry. The registry lock is taken inside an encode lock, never around one,
// and inside the channel lock (kel_mppavenc_init.h), which the free-channel choice takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "mpp/mpp_avenc.h"

enum AVEncCBSlot {
    AVENC_CB_LIVE = 0,       // live stream to a PC-type client
    AVENC_CB_SAVE = 1,       // recording feed
    AVENC_CB_LIVEPHONE = 2,  // live stream to a phone client
    AVENC_CB_LOCAL = 3,      // the channel is on the TV output; no stream function
};

// The source code of logins, ChnAvInfo and recording tasks.
enum VideoSource {
    VIDEO_SOURCE_CV = 0,   // composite/TV input, AV channel 0
    VIDEO_SOURCE_CAM = 3,  // camera input, AV channel 1
};

// Called on the channel's stream thread with each pair; must return quickly (copy, not wait).
using AVEncStreamFn = int (*)(int channel, AVENC_STREAM_S* pair, int flag, void* user);

// One consumer. The registrant fills chn_id, stream and active after registering; the stream
// thread reads them, hence single atomic words.
struct AVEncCallback {
    std::atomic<int32_t> chn_id;  // AV handle for live consumers, channel number for the others
    std::atomic<AVEncStreamFn> stream;
    std::atomic<int32_t> active;  // served only while exactly 1
    int32_t owns_user;            // 1: the removal frees `user`
    void* user;
    int32_t spare[2];
};

AVEncCallback* AVEnc_CB_Reg(int channel, int slot, void* user, int ownsUser);
int AVEnc_CB_Remove(int channel, int slot);
AVEncCallback* AVEnc_CB_Get(int channel, int slot);
void AVEnc_CB_Set(int channel, int slot, AVEncCallback* callback);
// Sets the active flag of the consumer in `slot` to `to` when it is `from`, under the registry lock:
// once a pause returns, no call of that consumer is still running. 0, or -1 when the slot is empty.
int AVEnc_CB_SetActive(int channel, int slot, int32_t from, int32_t to);
// The local output's record in slot 3: no user data, no stream function, active 0.
AVEncCallback* VEnc_CB_Reg_Local(int channel);

// Hands one pair to the active consumers of the channel, in slot order (stream threads).
void AVEnc_Proc(int channel, AVENC_STREAM_S* pair, int flag);

// 0 -> channel 0, 3 -> channel 1, anything else -> -1.
int AVEnc_GetChn_FromSource(int source);
// Usage class of a channel: 0 a PC-type client watches it, 1 it records (not on the TV output),
// 2 a phone client watches it, 3 it is on the TV output, 4 free; -1 for no such channel.
int AVEnc_Schu_GetChnInfo(int channel);
// The channel for a new consumer: `wanted` when free, else the other one when free, else -1.
// The choice reserves nothing: whoever registers on the channel chosen holds the channel lock
// (Kel_AvChn_Hold) from the choice to the registration.
int AVEnc_Schu_GetUnUseChn(int wanted);
// The first channel whose `slot` is occupied, or -1.
int AVEnc_Schu_GetUsedChn(int slot);
// 1 when the channel's slot is occupied, else 0.
int AVEnc_Schu_CheckUsedChn(int channel, int slot);
// Channels watched live, recording, and on the TV output; returns 0.
int AVEnc_Schu_GetInfo(int* live, int* recording, int* local);
