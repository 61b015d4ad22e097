// Live consumer of PC-type clients: one record per video pack and per audio frame.
#include "net/kel_encode_live.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "media/kel_mppavenc_init.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"

// Wraps the encoded packs and audio frames of a channel in records and puts them into that
// channel's ring buffer. Registration allocates a state record and attaches av_live to it; av_live
// then builds one record after another in that state's work area. A header is cleared and given
// its type and length first, then its other fields, and the payload is copied behind it. Whether
// anything is written depends on the link state, which the channels share, and on the working flag
// of the channel's own ring.
static const char KEL_MODULE[] = "src/app/kel_encode_live";

// Both framings register through here. Until AVEnc_CB_Reg succeeds the state belongs to this
// function, so a failure frees it here. The work area starts uninitialised, so a consumer must
// fill every byte it sends.
AVEncCallback* Kel_Live_Register(int channel, int slot, AVEncStreamFn fn, int32_t active) {
    // The registry frees the record with free().
    auto* state = static_cast<LiveState*>(malloc(sizeof(LiveState)));
    if (!state) return nullptr;
    AVEncCallback* callback = AVEnc_CB_Reg(channel, slot, state, 1);
    if (!callback) {
        free(state);
        return nullptr;
    }
    callback->chn_id = Kel_AvChn_Handle(channel);
    callback->stream = fn;
    callback->active = active;
    return callback;
}

AVEncCallback* AVEnc_CB_Reg_Live(int channel) {
    AVEncCallback* callback = Kel_Live_Register(channel, AVENC_CB_LIVE, av_live, -1);
    if (!callback) KEL_ERROR("Register live call back not enough memory\n");
    return callback;
}

bool Kel_Live_Writing(int channel, const VENC_STREAM_S* frame) {
    int32_t waiting = LINK_VIDEO_LOGIN;
    // The exchange succeeds only from LINK_VIDEO_LOGIN, so a parameter set in another state
    // changes nothing. It comes before the check below, so the frame that opens the stream is
    // itself written.
    if (GetNaluType(frame) == H264E_NALU_SPS)
        g_dvs_server.link_state.compare_exchange_strong(waiting, LINK_STREAMING);
    return Kel_Live_Writing(channel);
}

bool Kel_Live_Writing(int channel) {
    return g_dvs_server.link_state.load() == LINK_STREAMING && g_avdata_rb[channel].working.load() == 1;
}

int GetNaluType(const VENC_STREAM_S* frame) {
    return frame->pack_count > 0 ? int(frame->packs[0].nal_type) : 0;
}

// Must follow Kel_Avdt_RecordStart, whose memset would wipe these bytes.
static void put_channel_fields(uint8_t* header, int channel) {
    const ChnAvInfo& info = g_dvs_server.chn_av[channel];
    put_le16(header + 5, uint16_t(info.tv_channel));
    header[7] = uint8_t(info.source);
    header[8] = uint8_t(info.size_code);
}

void Kel_Avdt_RecordStart(uint8_t* header, uint8_t type, uint32_t length) {
    memset(header, 0, kAvdtHeaderSize);
    header[0] = type;
    put_le32(header + 1, length);
}

void set_videodata_header(uint8_t* header, const VENC_STREAM_S* frame, int pack, int channel) {
    const VENC_PACK_S& p = frame->packs[pack];
    Kel_Avdt_RecordStart(header, AVDT_LIVE_VIDEO, p.len[0] + p.len[1]);
    put_channel_fields(header, channel);
    put_le32(header + 9, frame->seq);
    // Microseconds become milliseconds: a pts of 2500000 is stored as 2500.
    put_le32(header + 13, uint32_t(p.pts / 1000));
    header[17] = uint8_t(p.nal_type);
    header[18] = p.field_end ? 1 : 0;
    header[19] = p.frame_end ? 1 : 0;
}

void set_audiodata_header(uint8_t* header, unsigned ms, int length, int channel) {
    Kel_Avdt_RecordStart(header, AVDT_LIVE_AUDIO, uint32_t(length) & 0xFFFF);
    put_channel_fields(header, channel);
    put_le32(header + 13, ms);
}

static void write_record(int channel, const uint8_t* record, uint32_t length) {
    // A full ring loses the record; the client misses it rather than the stream stalling.
    Kel_RingBuf_Write(&g_avdata_rb[channel], record, length);
}

int av_live(int channel, AVENC_STREAM_S* pair, int, void* user) {
    auto* state = static_cast<LiveState*>(user);
    if (!state) {
        KEL_ERROR("[AVLIVE] av live args is NULL\n");
        return -1;
    }
    uint8_t* work = state->work;
    for (uint32_t f = 0; f < pair->video_count; f++) {
        const VENC_STREAM_S& frame = pair->video[f];
        bool writing = Kel_Live_Writing(channel, &frame);
        for (uint32_t i = 0; i < frame.pack_count; i++) {
            const VENC_PACK_S& pack = frame.packs[i];
            // The 64-bit sum keeps two large part lengths from wrapping below the limit. The limit
            // includes the header: 829440 - 1024 = 828416, so a payload may have 828396 bytes. An
            // oversized pack is dropped alone; the frame's other packs still go out.
            uint64_t length = uint64_t(kAvdtHeaderSize) + pack.len[0] + pack.len[1];
            if (!writing || length > kAvdtMaxRecord) continue;
            set_videodata_header(work, &frame, int(i), channel);
            memcpy(work + kAvdtHeaderSize, pack.addr[0], pack.len[0]);
            if (pack.len[1]) memcpy(work + kAvdtHeaderSize + pack.len[0], pack.addr[1], pack.len[1]);
            write_record(channel, work, uint32_t(length));
        }
    }
    // Audio cannot open the link, so frames that come before the first parameter set after a login
    // are dropped.
    for (uint32_t a = 0; a < pair->audio_count; a++) {
        const AUDIO_STREAM_S& frame = pair->audio[a];
        // The header carries 16 bits of length; a longer frame could not be parsed back.
        if (!Kel_Live_Writing(channel) || frame.len > 0xFFFF) continue;
        set_audiodata_header(work, unsigned(frame.time_stamp / 1000), int(frame.len), channel);
        memcpy(work + kAvdtHeaderSize, frame.stream, frame.len);
        write_record(channel, work, kAvdtHeaderSize + frame.len);
    }
    return 0;
}
