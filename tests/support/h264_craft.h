// Hand-made H.264 NAL units for tests, written field by field from the syntax tables of ITU-T
// H.264 (7.3.2.1.1 sequence parameter set, 7.3.2.2 picture parameter set, 7.3.3 slice header).
// Units carry their header byte and emulation prevention, no start code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

class BitWriter {
  public:
    void u(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; i--) bit((v >> i) & 1);
    }
    void ue(uint32_t v) {
        uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) len++;
        u(len, 0);
        for (int i = len; i >= 0; i--) bit(int((x >> i) & 1));
    }
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    // rbsp_trailing_bits
    Bytes finish() {
        bit(1);
        while (nbits_ % 8) bit(0);
        return bytes_;
    }

  private:
    void bit(int b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (nbits_ % 8));
        nbits_++;
    }
    Bytes bytes_;
    int nbits_ = 0;
};

// The NAL unit: header byte, then the payload with 0x03 inserted after two zero bytes.
inline Bytes MakeNal(int ref_idc, int type, const Bytes& rbsp) {
    Bytes nal = {uint8_t(ref_idc << 5 | type)};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        nal.push_back(b);
    }
    return nal;
}

// Units joined with 4-byte start codes, as one encoded frame.
inline Bytes AnnexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

struct SpsFields {
    int profile = 66, constraints = 0xc0, level = 30, id = 0;
    int log2_max_frame_num = 4;
    int poc_type = 0;
    int log2_max_poc_lsb = 6;
    bool frame_mbs_only = true;
    int width_mbs = 22, height_mbs = 18;
};

inline Bytes CraftSps(const SpsFields& s) {
    BitWriter w;
    w.u(8, uint32_t(s.profile));
    w.u(8, uint32_t(s.constraints));
    w.u(8, uint32_t(s.level));
    w.ue(uint32_t(s.id));
    w.ue(uint32_t(s.log2_max_frame_num - 4));
    w.ue(uint32_t(s.poc_type));
    if (s.poc_type == 0) w.ue(uint32_t(s.log2_max_poc_lsb - 4));
    w.ue(1);  // max_num_ref_frames
    w.u(1, 0);
    w.ue(uint32_t(s.width_mbs - 1));
    w.ue(uint32_t(s.height_mbs - 1));
    w.u(1, s.frame_mbs_only);
    if (!s.frame_mbs_only) w.u(1, 0);  // mb_adaptive_frame_field_flag
    w.u(1, 1);                         // direct_8x8_inference_flag
    w.u(1, 0);                         // frame_cropping_flag
    w.u(1, 0);                         // vui_parameters_present_flag
    return MakeNal(3, 7, w.finish());
}

inline Bytes CraftPps(int id, int sps_id, bool bottom_field_pic_order_present = false) {
    BitWriter w;
    w.ue(uint32_t(id));
    w.ue(uint32_t(sps_id));
    w.u(1, 0);  // entropy_coding_mode_flag
    w.u(1, bottom_field_pic_order_present);
    w.ue(0);  // num_slice_groups_minus1
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return MakeNal(3, 8, w.finish());
}

struct SliceFields {
    int ref_idc = 2;
    int type = 1;  // NAL type: 1 non-IDR, 5 IDR
    int first_mb = 0;
    int pps_id = 0;
    int frame_num = 0;
    bool field = false, bottom = false;
    int idr_pic_id = 0;
    int poc_lsb = 0;
    int delta_poc_bottom = 0;
};

// A slice header of a picture of `sps`, whose picture parameter set has
// `bottom_field_pic_order_present`, followed by a few bytes standing for slice data.
inline Bytes CraftSlice(const SliceFields& f, const SpsFields& sps,
                        bool bottom_field_pic_order_present = false) {
    BitWriter w;
    w.ue(uint32_t(f.first_mb));
    w.ue(f.type == 5 ? 7 : 5);  // slice_type I or P
    w.ue(uint32_t(f.pps_id));
    w.u(sps.log2_max_frame_num, uint32_t(f.frame_num));
    if (!sps.frame_mbs_only) {
        w.u(1, f.field);
        if (f.field) w.u(1, f.bottom);
    }
    if (f.type == 5) w.ue(uint32_t(f.idr_pic_id));
    if (sps.poc_type == 0) {
        w.u(sps.log2_max_poc_lsb, uint32_t(f.poc_lsb));
        if (bottom_field_pic_order_present && !f.field) w.se(f.delta_poc_bottom);
    }
    w.u(16, 0xa5c3);  // stands for the rest of the slice
    return MakeNal(f.ref_idc, f.type, w.finish());
}
