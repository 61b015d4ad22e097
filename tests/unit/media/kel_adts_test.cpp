// ADTS header fields and the AudioSpecificConfig, from the bit layout of ISO/IEC 14496-3.
#include "media/Kel_Adts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Adts, ChecksSyncWordAndLayer) {
    struct Case {
        uint8_t b0, b1;
        bool ok;
    } cases[] = {
        {0xff, 0xf1, true},   // MPEG-4, no CRC
        {0xff, 0xf0, true},   // MPEG-4 with CRC
        {0xff, 0xf9, true},   // MPEG-2, no CRC
        {0xff, 0xf8, true},   // MPEG-2 with CRC: the layer bits are clear
        {0xff, 0xf3, false},  // layer 1
        {0xff, 0xf7, false},  // layer 3
        {0xfe, 0xf1, false}, {0xff, 0xe1, false},
    };
    for (const Case& c : cases) {
        uint8_t h[7] = {c.b0, c.b1, 0x54, 0x40, 0, 0, 0};
        EXPECT_EQ(adts_check_header(h), c.ok) << std::hex << int(c.b1);
    }
}

TEST(Adts, ReadsHeaderFields) {
    struct Case {
        uint8_t h[7];
        int version, profile, index;
        uint32_t rate;
        int channels;
    } cases[] = {
        // The system's encoder: MPEG-4 LC, 32 kHz, mono.
        {{0xff, 0xf1, 0x54, 0x40, 0x1a, 0x9f, 0xfc}, 0, 1, 5, 32000, 1},
        // MPEG-2 Main with CRC, 48 kHz, 6 channels (the high channel bit in byte 2).
        {{0xff, 0xf8, 0x0d, 0x80, 0xff, 0xff, 0xfc}, 1, 0, 3, 48000, 6},
        // SSR, an index without a rate, 2 channels.
        {{0xff, 0xf1, 0xbc, 0x83, 0xff, 0xe0, 0x00}, 0, 2, 15, 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adts_get_version(c.h), c.version);
        EXPECT_EQ(adts_get_profile(c.h), c.profile);
        EXPECT_EQ(adts_get_sampling_index(c.h), c.index);
        EXPECT_EQ(adts_get_sampling_rate(c.h), c.rate);
        EXPECT_EQ(adts_get_channels(c.h), c.channels);
    }
}

TEST(Adts, BuildsAudioSpecificConfig) {
    struct Case {
        int profile, index, channels;
        uint8_t b0, b1;
    } cases[] = {
        {1, 5, 1, 0x12, 0x88},   // LC, 32 kHz, mono
        {1, 3, 2, 0x11, 0x90},   // LC, 48 kHz, stereo
        {0, 4, 2, 0x0a, 0x10},   // Main, 44.1 kHz, stereo
        {3, 11, 7, 0x25, 0xb8},  // LTP, 8 kHz, 8 channels
    };
    for (const Case& c : cases) {
        uint8_t config[2];
        aac_get_configuration(c.profile, c.index, c.channels, config);
        EXPECT_EQ(config[0], c.b0);
        EXPECT_EQ(config[1], c.b1);
    }
    EXPECT_EQ(adts_sampling_index_of(32000), 5);
    EXPECT_EQ(adts_sampling_index_of(8000), 11);
    EXPECT_EQ(adts_sampling_index_of(7350), -1);
}

TEST(Adts, WritesHeaders) {
    uint8_t h[7];
    // A 100-byte sample behind the reader's fixed header: LC, 32 kHz, channel field 2.
    adts_write_header(h, 1, 5, 2, 107);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 7),
              (std::vector<uint8_t>{0xff, 0xf1, 0x54, 0x80, 0x0d, 0x7f, 0xfc}));
    adts_write_header(h, 1, 5, 1, 0x1fff);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 7),
              (std::vector<uint8_t>{0xff, 0xf1, 0x54, 0x43, 0xff, 0xff, 0xfc}));
    EXPECT_EQ(adts_get_channels(h), 1);
}

}  // namespace
