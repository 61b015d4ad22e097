// H.264 byte-stream reader for the MP4 writer: start codes, NAL unit types, the parameter sets and
// slice headers as far as access-unit boundaries need them, SEI message headers (ITU-T H.264
// Annex B, 7.3 and 7.4.1.2). Called by the recording thread only; every state lives in the
// caller's objects. Pointers to a NAL unit point at its header byte (after the start code);
// lengths never include the start code. Everything read is outside input and bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// NAL unit types this system meets.
enum {
    H264_NAL_SLICE_IDR = 5,
    H264_NAL_SEI = 6,
    H264_NAL_SPS = 7,
    H264_NAL_PPS = 8,
    H264_NAL_FILLER = 12,
};

// The NAL unit reader over one caller buffer, which holds whole NAL units: each unit is handed
// out in place, so no unit is ever too long for it.
struct nal_reader_t {
    const uint8_t* pdata;  // next unread input byte
    size_t data_len;       // input bytes left
    const uint8_t* nal;    // current unit, after its start code
    size_t nal_len;        // its length, trailing zero bytes excluded
    int header_size;       // length of its start code, 3 or 4
};

void nal_reader_init(nal_reader_t* reader, const void* data, size_t len);
// Moves to the next NAL unit; bytes before the first start code are skipped. False at the end.
bool LoadNal(nal_reader_t* reader);

// 3 or 4 when `p` begins with 00 00 01 or 00 00 00 01, else 0.
int h264_is_start_code(const uint8_t* p, size_t len);
// Offset of the first start code in p[0..len) (its first zero byte), or len when there is none.
size_t h264_find_next_start_code(const uint8_t* p, size_t len);

inline int h264_nal_unit_type(const uint8_t* nal) {
    return nal[0] & 0x1f;
}
inline bool h264_nal_unit_type_is_slice(int type) {
    return type >= 1 && type <= 5;
}
inline bool h264_slice_is_idr(const uint8_t* nal) {
    return h264_nal_unit_type(nal) == H264_NAL_SLICE_IDR;
}

// What boundary detection needs of a sequence parameter set.
struct H264Sps {
    bool valid;
    uint8_t profile_idc, constraint_flags, level_idc;
    uint32_t chroma_format_idc;
    bool separate_colour_plane;
    uint32_t log2_max_frame_num;
    uint32_t poc_type;
    uint32_t log2_max_poc_lsb;
    bool delta_pic_order_always_zero;
    bool frame_mbs_only;
    uint32_t width_mbs, height_map_units;
};

struct H264Pps {
    bool valid;
    uint32_t sps_id;
    bool bottom_field_pic_order_present;
};

// The slice header fields that tell one primary coded picture from the next (7.4.1.2.4).
struct H264SliceInfo {
    int nal_type, nal_ref_idc;
    bool params_known;  // its picture parameter set and sequence parameter set were seen
    uint32_t first_mb, pps_id, frame_num, idr_pic_id, poc_lsb;
    bool field_pic, bottom_field;
    int32_t delta_poc_bottom, delta_poc[2];
};

// Parse state of one stream: the parameter sets seen so far and the last slice of the current
// access unit.
struct H264State {
    H264Sps sps[32];
    H264Pps pps[256];
    bool au_has_slice;  // a slice of the current access unit was seen
    H264SliceInfo last;
};

void h264_state_clear(H264State* state);
// Parses a sequence parameter set NAL unit; 0 and `id`, or -1 when it is malformed.
int h264_read_seq_info(const uint8_t* nal, size_t len, H264Sps* sps, uint32_t* id);
// True when the NAL unit begins a new access unit (7.4.1.2.3); records parameter sets and slices.
bool h264_detect_boundary(const uint8_t* nal, size_t len, H264State* state);

// Reads one SEI payload type or size (a run of 0xFF bytes plus a last byte) at buf[*pos];
// -1 when it runs past len.
int h264_read_sei_value(const uint8_t* buf, size_t len, size_t* pos, uint32_t* value);

// Emulation prevention (7.4.1): the payload of a NAL unit without and with its 0x03 bytes.
void h264_unescape(const uint8_t* nal, size_t len, std::vector<uint8_t>* rbsp);
void h264_escape(const uint8_t* rbsp, size_t len, std::vector<uint8_t>* nal);
