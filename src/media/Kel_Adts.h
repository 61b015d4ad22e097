// ADTS frame headers and the AAC AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1 and 1.A.2).
// Plain functions over byte arrays, callable from any thread. Readers take at least
// ADTS_HEADER_MIN bytes; they check nothing beyond that (see adts_check_header).
#pragma once

#include <cstdint>

enum { ADTS_HEADER_MIN = 7 };

// The sampling frequencies by index; indexes 12 to 15 have none.
extern const uint32_t sampRateTab[12];

// True when the sync word is there and the layer is 0: byte 0 is 0xFF, byte 1 is 1111 x00x.
bool adts_check_header(const uint8_t* h);
// 0 MPEG-4, 1 MPEG-2.
int adts_get_version(const uint8_t* h);
// The profile field: the audio object type minus 1 (1 is AAC LC).
int adts_get_profile(const uint8_t* h);
int adts_get_sampling_index(const uint8_t* h);
// The sampling rate in Hz, 0 for an index without one.
uint32_t adts_get_sampling_rate(const uint8_t* h);
int adts_get_channels(const uint8_t* h);

// Index of `rate` in sampRateTab, or -1.
int adts_sampling_index_of(uint32_t rate);
// The two-byte AudioSpecificConfig of an ADTS profile, sampling index and channel configuration.
void aac_get_configuration(int profile, int sampling_index, int channels, uint8_t config[2]);
// A 7-byte MPEG-4 ADTS header without CRC for a frame of `frame_length` bytes (header included,
// 13 bits), buffer fullness 0x7FF (variable rate), one raw data block.
void adts_write_header(uint8_t h[ADTS_HEADER_MIN], int profile, int sampling_index, int channels,
                       int frame_length);
