// H.264 byte-stream reader.
#include "media/Kel_H264.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Exp-Golomb and fixed-width reads over the escaped payload of a NAL unit: a 0x03 after two zero
// bytes is skipped as it goes. Reading past the end sets `error` and yields zeros.
class RbspBits {
  public:
    RbspBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool error() const { return error_; }

    // Bits come most significant first. A read that runs out part way returns 0, not the bits
    // gathered so far, and u(0) gives 0 without touching the input, which ue() relies on for a
    // code without leading zeros.
    uint32_t u(int n) {
        uint32_t v = 0;
        while (n-- > 0) {
            if (bits_left_ == 0 && !load()) return 0;
            v = (v << 1) | ((cur_ >> --bits_left_) & 1);
        }
        return v;
    }

    // Counts zeros up to the first 1 bit, then reads that many more bits: 00101 has two zeros, so
    // the value is 4 - 1 + 1 = 4.
    uint32_t ue() {
        int zeros = 0;
        while (u(1) == 0) {
            // At the end of the data u(1) keeps giving 0, so the error test is what ends this
            // loop. The limit of 31 keeps the result within 32 bits.
            if (error_ || ++zeros > 31) {
                error_ = true;
                return 0;
            }
        }
        uint64_t v = (uint64_t(1) << zeros) - 1 + u(zeros);
        if (v > UINT32_MAX - 1) error_ = true;
        return uint32_t(v);
    }

    int32_t se() {
        uint32_t k = ue();
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

  private:
    bool load() {
        if (pos_ >= size_) return fail();
        uint8_t b = data_[pos_++];
        // The byte after the skipped 0x03 is taken as data without another test, so 00 00 03 03
        // yields 00 00 03. The zero run restarts with that byte.
        if (zeros_ >= 2 && b == 3) {
            if (pos_ >= size_) return fail();
            b = data_[pos_++];
            zeros_ = 0;
        }
        zeros_ = b == 0 ? zeros_ + 1 : 0;
        cur_ = b;
        bits_left_ = 8;
        return true;
    }
    bool fail() {
        error_ = true;
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int zeros_ = 0;
    // Its low bits_left_ bits are still unread; a failed load() leaves that count at 0, so the
    // next read fails too.
    uint8_t cur_ = 0;
    int bits_left_ = 0;
    bool error_ = false;
};

// Profiles whose sequence parameter set carries the chroma format and bit depths (7.3.2.1.1).
bool profile_has_chroma_info(uint8_t profile) {
    static const uint8_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

bool skip_scaling_list(RbspBits& bits, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !bits.error(); j++) {
        // Once next becomes 0 no further deltas are coded and the rest of the list repeats last. A
        // first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
        if (next != 0) {
            int32_t delta = bits.se();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return !bits.error();
}

// Needs len of at least 1, for the header byte. Only the leading fields are read; the rest of the
// unit has no bearing on boundaries.
int parse_pps(const uint8_t* nal, size_t len, H264Pps* pps, uint32_t* id) {
    RbspBits bits(nal + 1, len - 1);
    *id = bits.ue();
    pps->sps_id = bits.ue();
    bits.u(1);  // entropy_coding_mode_flag
    pps->bottom_field_pic_order_present = bits.u(1);
    // These limits keep both ids inside the pps[256] and sps[32] arrays of H264State, which are
    // indexed with them unchecked later.
    if (bits.error() || *id > 255 || pps->sps_id > 31) return -1;
    pps->valid = true;
    return 0;
}

void parse_slice(const uint8_t* nal, size_t len, const H264State* state, H264SliceInfo* s) {
    *s = {};
    s->nal_type = h264_nal_unit_type(nal);
    s->nal_ref_idc = (nal[0] >> 5) & 3;
    RbspBits bits(nal + 1, len - 1);
    s->first_mb = bits.ue();
    bits.ue();  // slice_type
    s->pps_id = bits.ue();
    // An early return leaves params_known false, and new_picture() then goes by first_mb alone.
    // The range test must come before the array lookup.
    if (bits.error() || s->pps_id > 255 || !state->pps[s->pps_id].valid) return;
    // The sequence parameter set is looked up for each slice, so one that arrives after its
    // picture parameter set, or replaces an older one, still takes effect.
    const H264Sps& sps = state->sps[state->pps[s->pps_id].sps_id];
    if (!sps.valid) return;
    if (sps.separate_colour_plane) bits.u(2);
    // The field's width comes from the sequence parameter set, so with the wrong set everything
    // read after this point would be misaligned.
    s->frame_num = bits.u(int(sps.log2_max_frame_num));
    if (!sps.frame_mbs_only) {
        s->field_pic = bits.u(1);
        if (s->field_pic) s->bottom_field = bits.u(1);
    }
    if (s->nal_type == H264_NAL_SLICE_IDR) s->idr_pic_id = bits.ue();
    bool bottom_present = state->pps[s->pps_id].bottom_field_pic_order_present;
    if (sps.poc_type == 0) {
        s->poc_lsb = bits.u(int(sps.log2_max_poc_lsb));
        if (bottom_present && !s->field_pic) s->delta_poc_bottom = bits.se();
    } else if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero) {
        s->delta_poc[0] = bits.se();
        if (bottom_present && !s->field_pic) s->delta_poc[1] = bits.se();
    }
    s->params_known = !bits.error();
}

// 7.4.1.2.4: does slice `b` begin another primary coded picture than slice `a`?
bool new_picture(const H264SliceInfo& a, const H264SliceInfo& b) {
    // Without both headers in full, only a slice starting at macroblock 0 counts as a new picture.
    if (!a.params_known || !b.params_known) return b.first_mb == 0;
    bool a_idr = a.nal_type == H264_NAL_SLICE_IDR, b_idr = b.nal_type == H264_NAL_SLICE_IDR;
    // Fields absent from a header are zero from the reset in parse_slice(), so they compare equal.
    // nal_ref_idc matters only as zero or non-zero: 3 against 2 is the same picture, 2 against 0
    // is not.
    return a.frame_num != b.frame_num || a.pps_id != b.pps_id || a.field_pic != b.field_pic ||
           a.bottom_field != b.bottom_field || ((a.nal_ref_idc == 0) != (b.nal_ref_idc == 0)) ||
           a.poc_lsb != b.poc_lsb || a.delta_poc_bottom != b.delta_poc_bottom ||
           a.delta_poc[0] != b.delta_poc[0] || a.delta_poc[1] != b.delta_poc[1] || a_idr != b_idr ||
           (a_idr && b_idr && a.idr_pic_id != b.idr_pic_id);
}

}  // namespace

int h264_is_start_code(const uint8_t* p, size_t len) {
    if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    return 0;
}

size_t h264_find_next_start_code(const uint8_t* p, size_t len) {
    for (size_t i = 0; i + 3 <= len; i++) {
        if (p[i + 2] > 1) {
            i += 2;  // none of the three bytes from here can begin 00 00 01
            continue;
        }
        // A zero just before the match belongs to the 4-byte form: in 05 00 00 00 01 the match is
        // at 2 and the result is 1.
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return (i > 0 && p[i - 1] == 0) ? i - 1 : i;
    }
    return len;
}

void nal_reader_init(nal_reader_t* reader, const void* data, size_t len) {
    *reader = {};
    reader->pdata = static_cast<const uint8_t*>(data);
    reader->data_len = len;
}

bool LoadNal(nal_reader_t* r) {
    while (r->data_len > 0) {
        size_t skip = h264_find_next_start_code(r->pdata, r->data_len);
        r->pdata += skip;
        r->data_len -= skip;
        int header = h264_is_start_code(r->pdata, r->data_len);
        if (header == 0) break;
        // The search starts behind this unit's own start code, or it would find that one again.
        // The unit runs to the next start code or to the end of the buffer.
        size_t end = header + h264_find_next_start_code(r->pdata + header, r->data_len - header);
        r->nal = r->pdata + header;
        r->header_size = header;
        r->nal_len = end - header;
        r->pdata += end;
        r->data_len -= end;
        // Zero bytes before the next start code are stream padding: a NAL unit never ends in 0x00.
        while (r->nal_len > 0 && r->nal[r->nal_len - 1] == 0) r->nal_len--;
        // Start codes with nothing but zeros between them give no unit, and the loop goes on to
        // the next.
        if (r->nal_len > 0) return true;
    }
    r->data_len = 0;
    return false;
}

void h264_state_clear(H264State* state) {
    // Clears every valid flag and au_has_slice, so the first slice of a stream is not reported as
    // a boundary.
    memset(static_cast<void*>(state), 0, sizeof(*state));
}

int h264_read_seq_info(const uint8_t* nal, size_t len, H264Sps* sps, uint32_t* id) {
    *sps = {};
    // The header byte and the three fixed bytes must be there. On this return id is not set, so
    // callers may use it only after a 0.
    if (len < 4) return -1;
    RbspBits bits(nal + 1, len - 1);
    sps->profile_idc = uint8_t(bits.u(8));
    sps->constraint_flags = uint8_t(bits.u(8));
    sps->level_idc = uint8_t(bits.u(8));
    *id = bits.ue();
    // The value the standard infers (4:2:0) when the profile does not carry the field.
    sps->chroma_format_idc = 1;
    if (profile_has_chroma_info(sps->profile_idc)) {
        sps->chroma_format_idc = bits.ue();
        if (sps->chroma_format_idc > 3) return -1;
        if (sps->chroma_format_idc == 3) sps->separate_colour_plane = bits.u(1);
        if (bits.ue() > 6 || bits.ue() > 6) return -1;  // bit depths of luma and chroma
        bits.u(1);                                      // qpprime_y_zero_transform_bypass_flag
        if (bits.u(1)) {                                // seq_scaling_matrix_present_flag
            // The first six lists have 16 entries, the others 64. Their values are not kept, but
            // they must be parsed to reach the fields behind them.
            int lists = sps->chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; i++)
                if (bits.u(1) && !skip_scaling_list(bits, i < 6 ? 16 : 64)) return -1;
        }
    }
    sps->log2_max_frame_num = bits.ue() + 4;
    sps->poc_type = bits.ue();
    if (sps->log2_max_frame_num > 16 || sps->poc_type > 2) return -1;
    if (sps->poc_type == 0) {
        sps->log2_max_poc_lsb = bits.ue() + 4;
        if (sps->log2_max_poc_lsb > 16) return -1;
    } else if (sps->poc_type == 1) {
        sps->delta_pic_order_always_zero = bits.u(1);
        bits.se();  // offset_for_non_ref_pic
        bits.se();  // offset_for_top_to_bottom_field
        uint32_t cycle = bits.ue();
        if (cycle > 255) return -1;
        for (uint32_t i = 0; i < cycle && !bits.error(); i++) bits.se();
    }
    bits.ue();  // max_num_ref_frames
    bits.u(1);  // gaps_in_frame_num_value_allowed_flag
    sps->width_mbs = bits.ue() + 1;
    sps->height_map_units = bits.ue() + 1;
    sps->frame_mbs_only = bits.u(1);
    // One test here covers all the reads above, since the error flag is never cleared. The id
    // limit protects the caller's index into sps[32].
    if (bits.error() || *id > 31) return -1;
    sps->valid = true;
    return 0;
}

// Changes the state with each call, so pass every unit once and in stream order.
bool h264_detect_boundary(const uint8_t* nal, size_t len, H264State* state) {
    if (len == 0) return false;
    int type = h264_nal_unit_type(nal);
    switch (type) {
        case 1:
        case 2:
        case 5: {  // slices and partition A carry a slice header
            H264SliceInfo slice;
            parse_slice(nal, len, state, &slice);
            // Compared before last is overwritten. The first slice after a parameter set or SEI
            // unit gives false, as that unit has already reported the boundary.
            bool boundary = state->au_has_slice && new_picture(state->last, slice);
            state->au_has_slice = true;
            state->last = slice;
            return boundary;
        }
        case 6:
        case 7:
        case 8:
        case 9:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18: {
            // These open an access unit when they follow its predecessor's slices (7.4.1.2.3).
            bool boundary = state->au_has_slice;
            // Only the first of several such units reports the boundary: after a slice, types 9,
            // 7, 8 give true, false, false.
            state->au_has_slice = false;
            uint32_t id;
            if (type == H264_NAL_SPS) {
                H264Sps sps;
                // A malformed set is dropped and the earlier one with that id stays in use.
                if (h264_read_seq_info(nal, len, &sps, &id) == 0) state->sps[id] = sps;
            } else if (type == H264_NAL_PPS) {
                H264Pps pps{};
                if (parse_pps(nal, len, &pps, &id) == 0) state->pps[id] = pps;
            }
            return boundary;
        }
        default:
            return false;
    }
}

// Adds up bytes until one differs from 0xFF: FF FF 05 gives 255 + 255 + 5 = 515. pos ends after
// the last byte used; on -1 value is left alone.
int h264_read_sei_value(const uint8_t* buf, size_t len, size_t* pos, uint32_t* value) {
    uint32_t v = 0;
    while (*pos < len) {
        uint8_t b = buf[(*pos)++];
        v += b;
        if (b != 0xff) {
            *value = v;
            return 0;
        }
    }
    return -1;
}

// The output is cleared first, so the input must not lie inside it; the same holds for
// h264_escape().
void h264_unescape(const uint8_t* nal, size_t len, std::vector<uint8_t>* rbsp) {
    rbsp->clear();
    int zeros = 0;
    for (size_t i = 0; i < len; i++) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp->push_back(nal[i]);
    }
}

void h264_escape(const uint8_t* rbsp, size_t len, std::vector<uint8_t>* nal) {
    nal->clear();
    int zeros = 0;
    for (size_t i = 0; i < len; i++) {
        // 0x03 itself is escaped too, or h264_unescape() would drop a genuine 00 00 03 from the
        // payload.
        if (zeros >= 2 && rbsp[i] <= 3) {
            nal->push_back(3);
            // The inserted byte breaks the run, and the current byte then starts a new count: 00
            // 00 00 00 becomes 00 00 03 00 00.
            zeros = 0;
        }
        zeros = rbsp[i] == 0 ? zeros + 1 : 0;
        nal->push_back(rbsp[i]);
    }
}
