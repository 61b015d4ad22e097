// Live consumers: frame each video pack and audio frame of an AV channel for the client that
// watches it, and write the result into the channel's ring buffer (g_avdata_rb) for the client's
// "AVDT" thread. PC-type clients get records with a 20-byte header (slot AVENC_CB_LIVE), phone
// clients length-prefixed packets (slot AVENC_CB_LIVEPHONE, kel_encode_phone).
//
// Registration runs on the "INTRANET" thread (login); the stream functions on the channel's stream
// thread. Each consumer owns a state record with its work area, freed by AVEnc_CB_Remove.
//
// Live writing of every client waits for the next sequence parameter set after a video login: the
// login sets g_dvs_server.link_state to 5, the first SPS of any channel moves it to 7.
#pragma once

#include <cstdint>

#include "media/kel_avenc_cb.h"
#include "mpp/mpp_avenc.h"

// Record header, little-endian: type u8 @0, payload length u32 @1, TV channel number u16 @5,
// source u8 @7, size code u8 @8, frame sequence u32 @9, time stamp ms u32 @13, NAL type u8 @17,
// field end u8 @18, frame end u8 @19.
constexpr uint32_t kAvdtHeaderSize = 20;
enum AvdtRecordType : uint8_t {
    AVDT_LIVE_AUDIO = 10,
    AVDT_DOWNLOAD_BEGIN = 11,
    AVDT_DOWNLOAD_DATA = 13,
    AVDT_DOWNLOAD_END = 14,
    AVDT_LIVE_VIDEO = 15,
};
// The largest record the "AVDT" thread takes: its send buffer less one remainder.
constexpr uint32_t kLiveWorkSize = 829440;
constexpr uint32_t kAvdtSendBufSize = 829440;
constexpr uint32_t kAvdtPiece = 1024;
constexpr uint32_t kAvdtMaxRecord = kAvdtSendBufSize - kAvdtPiece;

// Register the live consumer of `channel` (slot 0 or 2); null when memory runs out.
AVEncCallback* AVEnc_CB_Reg_Live(int channel);
AVEncCallback* AVEnc_CB_Reg_LivePhone(int channel);

// Stream functions; `user` is the consumer's state record. -1 for a null state.
int av_live(int channel, AVENC_STREAM_S* pair, int flag, void* user);
int av_live_phone(int channel, AVENC_STREAM_S* pair, int flag, void* user);

// Starts a 20-byte record header: the type and the payload length, every other field zero.
void Kel_Avdt_RecordStart(uint8_t* header, uint8_t type, uint32_t length);
// Starts a phone packet of `head` bytes before `data_len` data bytes: the big-endian length of what
// follows the length field, the little-endian code, and zeros up to `head`.
void Kel_Phone_PacketStart(uint8_t* out, uint32_t head, uint32_t code, uint32_t data_len);
// Fill a 20-byte record header for pack `pack` of `frame`, or for an audio frame, on `channel`.
void set_videodata_header(uint8_t* header, const VENC_STREAM_S* frame, int pack, int channel);
void set_audiodata_header(uint8_t* header, unsigned ms, int length, int channel);
// NAL type of the frame's first pack (0 for a frame without packs).
int GetNaluType(const VENC_STREAM_S* frame);

// Shared by both framings: the state record each consumer owns, and the registration.
struct LiveState {
    uint8_t work[kLiveWorkSize];
};
AVEncCallback* Kel_Live_Register(int channel, int slot, AVEncStreamFn fn, int32_t active);
// Moves the link state from 5 to 7 when `frame` starts with a sequence parameter set; true while
// live records are to be written into `channel`'s ring.
bool Kel_Live_Writing(int channel, const VENC_STREAM_S* frame);
bool Kel_Live_Writing(int channel);
