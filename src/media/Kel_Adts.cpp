// ADTS frame headers and the AAC AudioSpecificConfig.
#include "media/Kel_Adts.h"

// Packs and unpacks the ADTS header's bit fields and builds the AudioSpecificConfig from the same
// profile, sampling index and channel values. The readers do not test the sync word, so
// adts_check_header has to pass first. An entry's position here is the index stored in the stream,
// so the order is fixed.
const uint32_t sampRateTab[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000};

bool adts_check_header(const uint8_t* h) {
    // The mask skips the version and protection-absent bits, so 0xF0, 0xF1, 0xF8 and 0xF9 all
    // pass.
    return h[0] == 0xff && (h[1] & 0xf6) == 0xf0;
}

int adts_get_version(const uint8_t* h) {
    return (h[1] >> 3) & 1;
}

int adts_get_profile(const uint8_t* h) {
    return h[2] >> 6;
}

int adts_get_sampling_index(const uint8_t* h) {
    return (h[2] >> 2) & 0x0f;
}

uint32_t adts_get_sampling_rate(const uint8_t* h) {
    int index = adts_get_sampling_index(h);
    return index < 12 ? sampRateTab[index] : 0;
}

int adts_get_channels(const uint8_t* h) {
    return ((h[2] & 1) << 2) | (h[3] >> 6);
}

int adts_sampling_index_of(uint32_t rate) {
    for (int i = 0; i < 12; i++)
        if (sampRateTab[i] == rate) return i;
    return -1;
}

void aac_get_configuration(int profile, int sampling_index, int channels, uint8_t config[2]) {
    // Profile 1, index 4 and 2 channels give 0x12 0x10.
    int object_type = profile + 1;
    config[0] = uint8_t((object_type << 3) | (sampling_index >> 1));
    config[1] = uint8_t(((sampling_index & 1) << 7) | (channels << 3));
}

void adts_write_header(uint8_t h[ADTS_HEADER_MIN], int profile, int sampling_index, int channels,
                       int frame_length) {
    h[0] = 0xff;
    h[1] = 0xf1;  // MPEG-4, layer 0, no CRC
    h[2] = uint8_t((profile << 6) | (sampling_index << 2) | (channels >> 2));
    // The length is split 2, 8 and 3 bits over bytes 3 to 5: 371 gives 0, 0x2E and 0x7F. Bits
    // above 8191 are dropped.
    h[3] = uint8_t(((channels & 3) << 6) | ((frame_length >> 11) & 3));
    h[4] = uint8_t(frame_length >> 3);
    h[5] = uint8_t(((frame_length & 7) << 5) | 0x1f);
    h[6] = 0xfc;
}
