// Live consumer of phone clients: one packet per video frame (every pack of it) and per audio
// frame. The packet's length field is big-endian, everything after it little-endian.
#include <cstdio>
#include <cstring>

#include "net/kel_encode_live.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_le_codec.h"
#include "system/kel_ring_buf.h"

// Builds length-prefixed packets for phone clients and writes them to the channel's ring buffer.
// For video, av_live_phone first gathers the frame's packs behind the space kept for the head,
// then fills in the head, because the head needs the gathered length. Audio takes the same path
// without gathering. Registration and the test for whether to write are shared with the record
// framing, so a parameter set seen here can also start the stream for the other consumers.
static const char KEL_MODULE[] = "src/app/kel_encode_phone";

enum PhoneCode : uint32_t { PHONE_LIVE_VIDEO = 210, PHONE_LIVE_AUDIO = 211 };
// Each head is 8 bytes of length and code, followed by a sub-header of 24 bytes for video or 16
// for audio.
constexpr uint32_t kPhoneVideoHead = 8 + 24, kPhoneAudioHead = 8 + 16;
constexpr uint32_t kPhoneWorkSize = 819200;

// One counter for all phone consumers on both stream threads.
static std::atomic<uint32_t> g_phone_frame_index{0};

AVEncCallback* AVEnc_CB_Reg_LivePhone(int channel) {
    AVEncCallback* callback = Kel_Live_Register(channel, AVENC_CB_LIVEPHONE, av_live_phone, 0);
    if (!callback) KEL_ERROR("failure to register live callback! not enough memory\r\n");
    return callback;
}

static void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void Kel_Phone_PacketStart(uint8_t* out, uint32_t head, uint32_t code, uint32_t data_len) {
    memset(out, 0, head);
    // The length field does not count its own 4 bytes: 1000 data bytes behind the 32-byte video
    // head give 1028, in a packet of 1032.
    put_be32(out, head - 4 + data_len);
    put_le32(out + 4, code);
}

// Every pack of the frame behind the sub-header; the data length, or 0 when it does not fit.
static uint32_t gather_frame(uint8_t* out, uint32_t room, const VENC_STREAM_S& frame) {
    // Summed in 64 bits so that large lengths cannot wrap and pass the room check; nothing is
    // copied until the total is known to fit.
    uint64_t n = 0;
    for (uint32_t i = 0; i < frame.pack_count; i++)
        n += uint64_t(frame.packs[i].len[0]) + frame.packs[i].len[1];
    if (n == 0 || n > room) return 0;
    uint8_t* at = out;
    for (uint32_t i = 0; i < frame.pack_count; i++) {
        for (int part = 0; part < 2; part++) {
            const VENC_PACK_S& pack = frame.packs[i];
            if (pack.len[part] == 0) continue;
            memcpy(at, pack.addr[part], pack.len[part]);
            at += pack.len[part];
        }
    }
    return uint32_t(n);
}

int av_live_phone(int channel, AVENC_STREAM_S* pair, int, void* user) {
    auto* state = static_cast<LiveState*>(user);
    if (!state) {
        KEL_ERROR("Fatal Error. args is null.\n");
        return -1;
    }
    uint8_t* work = state->work;
    const ChnAvInfo& info = g_dvs_server.chn_av[channel];
    // The packet must also fit the "AVDT" thread's buffer behind a remainder.
    const uint32_t room = std::min(kPhoneWorkSize, kAvdtMaxRecord) - kPhoneVideoHead;
    for (uint32_t f = 0; f < pair->video_count; f++) {
        const VENC_STREAM_S& frame = pair->video[f];
        bool writing = Kel_Live_Writing(channel, &frame);
        // Taken before the checks below, so frames that are not written still use up a number and
        // the client can see gaps.
        uint32_t index = g_phone_frame_index.fetch_add(1);
        if (!writing) continue;
        uint32_t n = gather_frame(work + kPhoneVideoHead, room, frame);
        if (n == 0) continue;
        // Clears only the head, so the data already gathered behind it stays intact.
        Kel_Phone_PacketStart(work, kPhoneVideoHead, PHONE_LIVE_VIDEO, n);
        uint8_t* sub = work + 8;
        // The mark follows the first pack alone: 'f' when it is a P slice, 'd' for any other type.
        sub[0] = GetNaluType(&frame) == H264E_NALU_PSLICE ? 'f' : 'd';
        sub[1] = uint8_t(info.tv_channel);
        sub[2] = uint8_t(info.size_code);
        sub[3] = uint8_t(info.source);
        put_le32(sub + 4, index);
        put_le32(sub + 8, index);
        // Reading packs[0] needs no check here, because a frame without packs gave n == 0 above.
        put_le32(sub + 12, uint32_t(frame.packs[0].pts / 1000));
        put_le32(sub + 20, n);
        Kel_RingBuf_Write(&g_avdata_rb[channel], work, kPhoneVideoHead + n);
    }
    for (uint32_t a = 0; a < pair->audio_count; a++) {
        const AUDIO_STREAM_S& frame = pair->audio[a];
        // The video room is used for audio too; its 24-byte head is shorter, so such a packet fits
        // as well.
        if (!Kel_Live_Writing(channel) || frame.len == 0 || frame.len > room) continue;
        Kel_Phone_PacketStart(work, kPhoneAudioHead, PHONE_LIVE_AUDIO, frame.len);
        uint8_t* sub = work + 8;
        sub[0] = 'b';
        put_le32(sub + 4, uint32_t(frame.time_stamp / 1000));
        put_le32(sub + 12, frame.len);
        memcpy(work + kPhoneAudioHead, frame.stream, frame.len);
        Kel_RingBuf_Write(&g_avdata_rb[channel], work, kPhoneAudioHead + frame.len);
    }
    return 0;
}
