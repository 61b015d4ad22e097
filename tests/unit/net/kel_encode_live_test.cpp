// Live framing: the records and phone packets written into a channel's ring, byte for byte against
// fixtures written from the record header and packet tables.
#include "net/kel_encode_live.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/kel_server_state.h"
#include "system/kel_ring_buf.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Feeds hand-built encoder frames to av_live and av_live_phone and compares what then lies in the
// ring of channel 1 with literal byte tables. SetUp prepares the ring and the channel's info, a
// test hands over stream pairs that point into the fixture's arrays, and Records() drains the ring
// into one byte vector per record. Ring, channel info and link state are globals that outlive a
// test, so TearDown marks the ring and the link idle again.
class LiveFraming : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Kel_RingBuf_Init(&g_avdata_rb[1], 65536), 0);
        g_avdata_rb[1].working = 1;
        ChnAvInfo& info = g_dvs_server.chn_av[1];
        info.tv_channel = 0x10203;  // only the low 16 bits (PC) or 8 bits (phone) go out
        info.source = 3;
        info.size_code = 1;
        g_dvs_server.link_state = LINK_VIDEO_LOGIN;
        state_ = static_cast<LiveState*>(malloc(sizeof(LiveState)));
    }
    void TearDown() override {
        free(state_);
        g_avdata_rb[1].working = 0;
        g_dvs_server.link_state = LINK_NOT_LISTENING;
    }

    // Reads until the ring gives a negative result, so a second call returns only what was written
    // since. Each vector is cut to the length the read reports, which makes the record boundaries
    // part of every comparison.
    std::vector<Bytes> Records() {
        std::vector<Bytes> out;
        Bytes buf(kAvdtSendBufSize);
        uint32_t length = 0;
        while (Kel_RingBuf_Read(&g_avdata_rb[1], buf.data(), uint32_t(buf.size()), &length) >= 0)
            out.emplace_back(buf.begin(), buf.begin() + length);
        return out;
    }

    // A key frame: SPS (two parts, as a pack that wraps in the encoder's buffer) and an IDR slice;
    // then a P frame and one audio frame.
    uint8_t sps0_[3] = {0, 0, 0}, sps1_[3] = {1, 0x67, 0x42};
    // The low five bits of the byte after the start code are the NAL type: 0x65 gives 5 (IDR),
    // 0x67 gives 7 (SPS), 0x41 gives 1 (P slice).
    uint8_t idr_[5] = {0, 0, 0, 1, 0x65};
    uint8_t p_[5] = {0, 0, 0, 1, 0x41};
    uint8_t aac_[3] = {0xFF, 0xF1, 0x50};
    // Times go out divided by 1000 and cut, not rounded: 40000123 and 40000999 both become 40000,
    // bytes 0x40 0x9C.
    VENC_PACK_S key_packs_[2] = {
        {{sps0_, sps1_}, {3, 3}, 40000123, H264E_NALU_SPS, false, false},
        {{idr_, nullptr}, {5, 0}, 40000999, H264E_NALU_IDRSLICE, true, true},
    };
    VENC_PACK_S p_pack_{{p_, nullptr}, {5, 0}, 80000000, H264E_NALU_PSLICE, true, true};
    // The P frame stands first so that the whole array tests the wait for an SPS; frames_ + 1
    // picks the key frame alone.
    VENC_STREAM_S frames_[2] = {{&p_pack_, 1, 6}, {key_packs_, 2, 7}};
    AUDIO_STREAM_S audio_{aac_, 3, 2500000, 0};
    LiveState* state_ = nullptr;
};

TEST_F(LiveFraming, PcRecordsStartAtTheFirstSpsAndCarryTheTwentyByteHeader) {
    // The P frame comes before any SPS: nothing of it is written.
    AVENC_STREAM_S pair{frames_, 2, &audio_, 1, 0};
    EXPECT_EQ(av_live(1, &pair, 1, state_), 0);
    EXPECT_EQ(g_dvs_server.link_state.load(), LINK_STREAMING);
    // The length 6 counts the payload without the header, both SPS parts joined (3 + 3). The 7 at
    // offset 9 is the frame number from frames_, the 7 at offset 17 the NAL type.
    const Bytes sps = {15,   6,    0, 0, 0, 0x03, 0x02, 3, 1, 7, 0, 0,    0,
                       0x40, 0x9C, 0, 0, 7, 0,    0,    0, 0, 0, 1, 0x67, 0x42};
    // The second pack becomes a record of its own under the same frame number; its two true flags
    // fill the last two header bytes.
    const Bytes idr = {15,   5,    0, 0, 0, 0x03, 0x02, 3, 1, 7, 0, 0,   0,
                       0x40, 0x9C, 0, 0, 5, 1,    1,    0, 0, 0, 1, 0x65};
    const Bytes aac = {10, 3,    0,    0, 0, 0x03, 0x02, 3, 1,    0,    0,   0,
                       0,  0xC4, 0x09, 0, 0, 0,    0,    0, 0xFF, 0xF1, 0x50};
    EXPECT_EQ(Records(), (std::vector<Bytes>{sps, idr, aac}));
    EXPECT_EQ(av_live(1, nullptr, 1, nullptr), -1);
}

TEST_F(LiveFraming, NothingIsWrittenWhileTheRingIsNotWorking) {
    g_avdata_rb[1].working = 0;
    // The key frame opens with an SPS, so an empty ring here cannot come from the wait for one.
    AVENC_STREAM_S pair{frames_ + 1, 1, &audio_, 1, 0};
    av_live(1, &pair, 1, state_);
    av_live_phone(1, &pair, 1, state_);
    EXPECT_TRUE(Records().empty());
}

TEST_F(LiveFraming, PhonePacketsHoldAWholeFrameBehindABigEndianLength) {
    AVENC_STREAM_S key{frames_ + 1, 1, &audio_, 1, 0};
    AVENC_STREAM_S p{frames_, 1, nullptr, 0, 0};
    EXPECT_EQ(av_live_phone(1, &key, 1, state_), 0);
    EXPECT_EQ(av_live_phone(1, &p, 1, state_), 0);
    std::vector<Bytes> got = Records();
    ASSERT_EQ(got.size(), 3u);
    // The frame index is a counter shared by every phone consumer; read it from the first packet.
    uint32_t index = got[0][12] | got[0][13] << 8 | got[0][14] << 16 | uint32_t(got[0][15]) << 24;
    auto le = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // 39 counts what follows the length field: 28 header bytes and 11 of payload, the SPS (6) and
    // the IDR slice (5) joined into one packet.
    const Bytes d = cat({{0, 0, 0, 39},
                         {210, 0, 0, 0},
                         {'d', 0x03, 1, 3},
                         le(index),
                         le(index),
                         {0x40, 0x9C, 0, 0},
                         {0, 0, 0, 0},
                         {11, 0, 0, 0},
                         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65}});
    // Audio carries no frame index, so its header is 8 bytes shorter: 20 + 3 = 23.
    const Bytes b = cat({{0, 0, 0, 23},
                         {211, 0, 0, 0},
                         {'b', 0, 0, 0},
                         {0xC4, 0x09, 0, 0},
                         {0, 0, 0, 0},
                         {3, 0, 0, 0},
                         {0xFF, 0xF1, 0x50}});
    // The index rose by one although an audio packet went out in between: only video packets
    // advance it.
    const Bytes f = cat({{0, 0, 0, 33},
                         {210, 0, 0, 0},
                         {'f', 0x03, 1, 3},
                         le(index + 1),
                         le(index + 1),
                         {0x80, 0x38, 0x01, 0},
                         {0, 0, 0, 0},
                         {5, 0, 0, 0},
                         {0, 0, 0, 1, 0x41}});
    EXPECT_EQ(got, (std::vector<Bytes>{d, b, f}));
}
}  // namespace
