// Little-endian get and put over byte arrays. Every wire and file format of the system stores its
// integers low byte first and unaligned, so fields are never read through a cast or a struct copy.
// No state; any thread. REQUIRES: p has room for the field.
#pragma once

#include <cstdint>

inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint16_t get_le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
