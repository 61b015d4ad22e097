// AV encoder channels: the capture and encode model of the two AV channels (gAllChnConf), their
// set-up at start-up, rebuilds with another picture size, single H.264 attributes changed while a
// channel runs, and the encode lock by which a reconfiguring thread takes a channel away from its
// stream thread and gives it back.
//
// Called by start-up, the login and stream commands (network loop), the menu thread, the record
// scheduler and the channel-scan thread. Owns gAllChnConf and the channel lock; writes the channels'
// ChnAvInfo.
//
// The channel lock is the one owner of both channels' configuration (size code, audio type, norm,
// custom size, capture and encoder attributes, ChnAvInfo's saved values): every function here but
// Kel_VENC_SetSingleAttr takes it, and whoever chooses a free channel (AVEnc_Schu_GetUnUseChn),
// registers its consumer there and rebuilds it holds it across the three (Kel_AvChn_Hold), so that
// no other thread chooses or rebuilds a channel in between; hence recursive. Lock order
// (docs/ARCHITECTURE.md): before a session's channel lock, an encode lock and the consumer
// registry's lock, never inside one; never held while a person or a client is asked.
//
// An AV channel n: capture device n, capture channel 0, encoder group and channel n, audio capture
// device 1 channel n, audio encoder channel n, joined by the platform's AV encoder. Channel 0
// carries the composite/TV input, channel 1 the camera input.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "mpp/mpp_ai.h"
#include "mpp/mpp_avenc.h"
#include "mpp/mpp_vi.h"

// The state word of an AvChannel: the stream thread fetches pairs only while it is above 2.
enum AvChannelState : uint32_t {
    AVCHN_STOPPED = 0,
    AVCHN_WANTED = 1,  // a reconfigurer waits for the encode lock
    AVCHN_RUNNING = 3,
};

// What Kel_VENC_SetSingleAttr changes.
enum VENC_SINGAL_ATTR {
    VENC_SINGAL_BITRATE = 0,
    VENC_SINGAL_FRAMERATE = 1,
    VENC_SINGAL_CBR = 2,
    VENC_SINGAL_GOP = 3,
};

struct AvChannel;
struct AvChannelTable;

// The operations of a channel, in their table order. Openings return 0, or -1 (a sum of -1s)
// on failure; closings return the failing platform code.
struct AvChannelOps {
    int (*para_init)(AvChannel* channel);                         // Kel_AvencPara_Init
    int (*venc_open)(AvChannel* channel, AvChannelTable* table);  // Kel_VencChn_Open
    int (*aenc_open)(AvChannel* channel, AvChannelTable* table);  // Kel_AencChn_Open
    int (*av_open)(AvChannel* channel);                           // Kel_AvChn_Open
    int (*venc_close)(AvChannel* channel);                        // Kel_VencChn_Close
    int (*aenc_close)(int aenc_chn);                              // Kel_AencChn_Close
    int (*av_uninit)(AvChannel* channel);                         // Kel_AvenAVChn_Uninit
};

struct AvChannel {
    int32_t av_handle;            // the platform's AV channel; written under encode_lock
    std::atomic<uint32_t> state;  // AvChannelState; read by the stream thread
    pthread_mutex_t encode_lock;  // held by the stream thread while the channel runs
    uint8_t norm;                 // of the channel's input: 0 PAL, 1 NTSC
    int32_t size_code;            // VideoSizeCode: 0..4 PAL, 5..9 NTSC
    int32_t video_type;           // PT_H264
    int32_t audio_type;           // PT_AAC
    uint32_t custom_width;        // size code 3 and 8; written by the login
    uint32_t custom_height;
    int32_t vi_dev, vi_chn, venc_grp, venc_chn, ai_dev, ai_chn, aenc_chn;
    VENC_ATTR_H264_S h264;      // as derived from the size code; changes while running stay off
    AENC_CHN_ATTR_S aenc_attr;  // value points at `aac`
    AENC_ATTR_AAC_S aac;
    AvChannelOps ops;
};

struct AvChannelTable {
    uint8_t chn_count;      // channels opened at start-up, each with its stream thread
    uint8_t vi_enabled[2];  // capture device set up and enabled
    uint8_t ai_enabled;     // audio capture device 1 set up and enabled
    VI_PUB_ATTR_S vi_pub[2];
    VI_CHN_ATTR_S vi_chn[2];
    AIO_ATTR_S aio;  // shared by both channels
    AvChannel chn[2];
    int32_t pip_corner;  // the local output's
    int32_t pip_device;
};

// Zero at program start, never freed. Read and written under the channel lock, apart from the
// platform ids, which start-up sets once.
extern AvChannelTable gAllChnConf;

using AvChannelHold = std::unique_lock<std::recursive_mutex>;
// The channel lock, held until the returned object goes.
[[nodiscard]] AvChannelHold Kel_AvChn_Hold();
// Channel 0 or 1's values as a rebuild left them, read under the channel lock: its H.264 attributes,
// its norm (0 PAL, 1 NTSC) and its AV handle.
VENC_ATTR_H264_S Kel_AvChn_H264(int channel);
int Kel_AvChn_Norm(int channel);
int32_t Kel_AvChn_Handle(int channel);

// Opens both channels with the size codes (the third value is not used) and the audio type (37),
// runs the board's register write and starts the TV output's sound and standard. A channel that
// fails to open is logged; -1 only when an encode lock cannot be set up.
int Kel_Avenc_Init(int size0, int size1, int reserved, int audioType);
// Rebuilds a channel with a new size code; 0, or -1 when its input's standard cannot be read or
// the channel number is not 0 or 1. The channel keeps its consumers.
int Kel_AVChn_Reset(int channel, int sizeCode, int audioType);
// Rebuilds both channels, as far as start-up opened them, each at the size it has: for a new standard
// on the inputs (a change of TV country). A channel that never opened has nothing to restart.
void Kel_AVChn_ResetAll();
// Open a stopped channel (the sum of the four opening operations) or stop a running one (0);
// -1 for a channel number other than 0 or 1.
int Kel_SingleAVench_Open(int channel);
int Kel_SingleAVench_Stop(int channel);
// op 0 takes the channel for reconfiguring (state 1, then the lock); op 1 gives it back (unlock,
// state 3). Returns 0.
int Kel_AvEncMutex_Process(AvChannel* channel, int op);
// Changes one H.264 attribute of a running channel (VENC_SINGAL_ATTR) without taking the encode
// lock; the channel's own attributes stay, so a rebuild returns to its size code's. 0 or -1.
int Kel_VENC_SetSingleAttr(int channel, int kind, int value);
// Copies channel 0 or 1, or both for 3, into ChnAvInfo; returns 0.
int save_avenc_para(int which);
// The H.264 attributes of the channel's size code, norm and custom size. A code outside 0..9
// leaves them as they are.
void set_vive_para(AvChannel* channel);
