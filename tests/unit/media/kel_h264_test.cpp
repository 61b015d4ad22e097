// H.264 byte-stream reader: NAL units out of a frame, parameter sets, access-unit boundaries.
#include "media/Kel_H264.h"

#include <gtest/gtest.h>

#include <string>

#include "av_test_stream.h"
#include "h264_craft.h"

namespace {

// Collects units until LoadNal finds no more. Each copy runs from the NAL header byte to the end
// of the payload, without its start code, so the tests can compare plain bytes.
std::vector<Bytes> ReadUnits(const Bytes& data) {
    nal_reader_t r;
    nal_reader_init(&r, data.data(), data.size());
    std::vector<Bytes> units;
    while (LoadNal(&r)) units.emplace_back(r.nal, r.nal + r.nal_len);
    return units;
}

// Zero bytes ahead of a start code belong to neither neighbour: 0x41 4 followed by five zeros and
// a 1 still gives the unit {0x41, 4}. The reader leaves the payload escaped, so the 3 in 0 0 3
// stays in the unit.
TEST(H264Reader, SplitsUnitsOnBothStartCodeLengths) {
    struct Case {
        std::string name;
        Bytes input;
        std::vector<Bytes> units;
    } cases[] = {
        {"4-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
        {"3-byte codes", {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 3}, {{0x67, 1}, {0x68, 3}}},
        {"mixed", {0, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 9, 9}, {{0x06, 5}, {0x65, 9, 9}}},
        {"bytes before the first code", {7, 7, 0, 0, 1, 0x41, 4}, {{0x41, 4}}},
        {"trailing zero padding",
         {0, 0, 0, 1, 0x41, 4, 0, 0, 0, 0, 0, 1, 0x41, 5, 0, 0},
         {{0x41, 4}, {0x41, 5}}},
        {"empty units skipped", {0, 0, 0, 1, 0, 0, 0, 1, 0x41, 4, 0, 0, 1}, {{0x41, 4}}},
        {"emulation prevention is no code", {0, 0, 1, 0x41, 0, 0, 3, 1, 2}, {{0x41, 0, 0, 3, 1, 2}}},
        {"no start code", {1, 2, 3, 0, 0}, {}},
        {"empty input", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadUnits(c.input), c.units) << c.name;
}

TEST(H264Reader, ReadsSequenceParameterSets) {
    SpsFields fields;
    fields.id = 3;
    fields.log2_max_frame_num = 9;
    fields.log2_max_poc_lsb = 11;
    fields.frame_mbs_only = false;
    Bytes nal = CraftSps(fields);
    H264Sps sps;
    // Starts at a value the SPS does not hold, so the 3 checked below can only come from the
    // parser.
    uint32_t id = 99;
    ASSERT_EQ(h264_read_seq_info(nal.data(), nal.size(), &sps, &id), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(sps.profile_idc, 66);
    EXPECT_EQ(sps.constraint_flags, 0xc0);
    EXPECT_EQ(sps.level_idc, 30);
    EXPECT_EQ(sps.log2_max_frame_num, 9u);
    EXPECT_EQ(sps.poc_type, 0u);
    EXPECT_EQ(sps.log2_max_poc_lsb, 11u);
    EXPECT_FALSE(sps.frame_mbs_only);
    EXPECT_EQ(sps.width_mbs, 22u);
    // This is the count of map units, not of macroblock rows. With frame_mbs_only at 0 a map unit
    // spans two rows, so these 18 units stand for a frame of 36 rows, and the parser must not
    // double the number itself.
    EXPECT_EQ(sps.height_map_units, 18u);

    // The encoder's own: 352x288 is 22x18 macroblocks.
    VideoSpec spec;
    spec.frames = 1;
    Bytes frame = EncodeH264(spec).at(0);
    std::vector<Bytes> units = ReadUnits(frame);
    // The low five bits of the header byte are the unit type; the upper bits hold nal_ref_idc and
    // must be masked off. The check is fatal because the next step parses this unit as an SPS.
    ASSERT_EQ(units.at(0)[0] & 0x1f, H264_NAL_SPS);
    ASSERT_EQ(h264_read_seq_info(units[0].data(), units[0].size(), &sps, &id), 0);
    EXPECT_EQ(sps.width_mbs * 16, 352u);
    EXPECT_EQ(sps.height_map_units * 16, 288u);
}

TEST(H264Reader, RefusesMalformedSequenceParameterSets) {
    // The cuts keep from 0 to good.size() - 2 bytes, so each lacks at least two; a copy short of
    // only the last byte is not tried.
    Bytes good = CraftSps(SpsFields{});
    H264Sps sps;
    uint32_t id;
    // Every cut short before frame_mbs_only_flag fails.
    for (size_t n = 0; n + 1 < good.size(); n++)
        EXPECT_EQ(h264_read_seq_info(good.data(), n, &sps, &id), -1) << n;

    // Each of these sets breaks one field by the smallest step past its limit: ids end at 31,
    // poc_type at 2 and log2_max_frame_num at 16. The other fields keep their defaults, so a
    // refusal can only come from the changed one.
    SpsFields bad_id;
    bad_id.id = 32;
    SpsFields bad_poc;
    bad_poc.poc_type = 3;
    SpsFields long_frame_num;
    long_frame_num.log2_max_frame_num = 17;
    for (const SpsFields& f : {bad_id, bad_poc, long_frame_num}) {
        Bytes nal = CraftSps(f);
        EXPECT_EQ(h264_read_seq_info(nal.data(), nal.size(), &sps, &id), -1);
    }
}

// Whether `next` begins a new access unit after `prev` (7.4.1.2.4), all slices of one stream.
TEST(H264Reader, DetectsTheFirstSliceOfEachPicture) {
    SpsFields frames;
    SpsFields fields = frames;
    // A slice header carries field_pic_flag only when the SPS has frame_mbs_only at 0, so the two
    // field cases need this second SPS.
    fields.frame_mbs_only = false;
    SliceFields p;  // a non-IDR reference slice, frame_num 0
    // Takes the slice by value, so every case starts from an unchanged p and differs from it only
    // in what its lambda sets.
    auto with = [](SliceFields s, auto change) {
        change(s);
        return s;
    };
    struct Case {
        std::string name;
        SpsFields sps;
        // Goes into both the PPS and the slices, which must agree: delta_pic_order_cnt_bottom is
        // in the slice header only when the PPS announces it, and a mismatch would shift the bits
        // that follow.
        bool bottom_present;
        SliceFields prev, next;
        bool boundary;
    } cases[] = {
        {"second slice of a picture", frames, false, p, with(p, [](auto& s) { s.first_mb = 40; }), false},
        {"frame_num", frames, false, p, with(p, [](auto& s) { s.frame_num = 1; }), true},
        {"pic_parameter_set_id", frames, false, p, with(p, [](auto& s) { s.pps_id = 1; }), true},
        {"nal_ref_idc to 0", frames, false, p, with(p, [](auto& s) { s.ref_idc = 0; }), true},
        {"nal_ref_idc 2 to 1", frames, false, p, with(p, [](auto& s) { s.ref_idc = 1; }), false},
        {"pic_order_cnt_lsb", frames, false, p, with(p, [](auto& s) { s.poc_lsb = 2; }), true},
        {"delta_pic_order_cnt_bottom", frames, true, p, with(p, [](auto& s) { s.delta_poc_bottom = 1; }),
         true},
        {"IDR after non-IDR", frames, false, p, with(p, [](auto& s) { s.type = 5; }), true},
        {"idr_pic_id", frames, false, with(p, [](auto& s) { s.type = 5; }),
         with(p, [](auto& s) { s.type = 5, s.idr_pic_id = 1; }), true},
        {"same IDR picture", frames, false, with(p, [](auto& s) { s.type = 5; }),
         with(p, [](auto& s) { s.type = 5, s.first_mb = 9; }), false},
        {"field after frame", fields, false, p, with(p, [](auto& s) { s.field = true; }), true},
        {"bottom after top field", fields, false, with(p, [](auto& s) { s.field = true; }),
         with(p, [](auto& s) { s.field = true, s.bottom = true; }), true},
    };
    for (const Case& c : cases) {
        // A new state for each case, since the detector remembers the last slice and would
        // otherwise compare across cases.
        H264State st;
        h264_state_clear(&st);
        Bytes sps = CraftSps(c.sps), pps0 = CraftPps(0, 0, c.bottom_present),
              pps1 = CraftPps(1, 0, c.bottom_present);
        // Parameter sets go in first because the slice headers cannot be parsed without them. Both
        // PPS ids are sent so that the pic_parameter_set_id case refers to a set the detector
        // knows.
        for (const Bytes& ps : {sps, pps0, pps1})
            EXPECT_FALSE(h264_detect_boundary(ps.data(), ps.size(), &st));
        Bytes a = CraftSlice(c.prev, c.sps, c.bottom_present),
              b = CraftSlice(c.next, c.sps, c.bottom_present);
        // The first slice has no predecessor, so it is no boundary, but it becomes the one that b
        // is compared with. The two calls must stay in this order.
        EXPECT_FALSE(h264_detect_boundary(a.data(), a.size(), &st)) << c.name;
        EXPECT_EQ(h264_detect_boundary(b.data(), b.size(), &st), c.boundary) << c.name;
    }
}

TEST(H264Reader, NonSliceUnitsOpenAnAccessUnitOnlyAfterSlices) {
    SpsFields sps_fields;
    Bytes sps = CraftSps(sps_fields), pps = CraftPps(0, 0), slice = CraftSlice(SliceFields{}, sps_fields);
    // Types 6 to 9 and 14 to 18, tested at its two ends, may start an access unit. End of sequence
    // (10), end of stream (11), filler (12), partition C (3) and auxiliary slices (19) belong to
    // the picture already begun.
    struct Case {
        int type;
        bool boundary;
    } cases[] = {{6, true},  {7, true},   {8, true},   {9, true},   {14, true}, {18, true},
                 {3, false}, {10, false}, {11, false}, {12, false}, {19, false}};
    for (const Case& c : cases) {
        H264State st;
        h264_state_clear(&st);
        // Only a header and one byte, far too short for a real SPS when the type is 7, so the
        // answer must follow from the type and not from a successful parse.
        Bytes unit = {uint8_t(c.type), 0x80};
        EXPECT_FALSE(h264_detect_boundary(unit.data(), unit.size(), &st))
            << "before any slice, type " << c.type;
        for (const Bytes& u : {sps, pps, slice}) h264_detect_boundary(u.data(), u.size(), &st);
        EXPECT_EQ(h264_detect_boundary(unit.data(), unit.size(), &st), c.boundary) << "type " << c.type;
    }
}

// On the encoder's frames, with one and with several slices per picture, every frame is one
// access unit and opens with a boundary.
TEST(H264Reader, FindsOneAccessUnitPerEncodedFrame) {
    for (int slices : {1, 4}) {
        VideoSpec spec;
        spec.frames = 30;
        spec.gop = 10;
        spec.slices = slices;
        std::vector<Bytes> frames = EncodeH264(spec);
        ASSERT_EQ(frames.size(), 30u);
        // The state lives across all frames while the reader is made anew for each: the first unit
        // of a frame is judged against the slices of the frame before.
        H264State st;
        h264_state_clear(&st);
        int boundaries = 0, slice_units = 0, idr_frames = 0;
        for (const Bytes& f : frames) {
            nal_reader_t r;
            nal_reader_init(&r, f.data(), f.size());
            bool first = true, idr = false;
            while (LoadNal(&r)) {
                EXPECT_EQ(r.header_size, 4);
                bool boundary = h264_detect_boundary(r.nal, r.nal_len, &st);
                // Comparing addresses singles out the first frame, which has nothing before it and
                // so opens without a boundary. Later slices of the same picture must give false.
                EXPECT_EQ(boundary, first && &f != &frames[0]) << "slices " << slices;
                first = false;
                if (h264_nal_unit_type_is_slice(h264_nal_unit_type(r.nal))) slice_units++;
                // Gathered with |= so that a picture of four IDR slices counts as one IDR frame:
                // 30 frames with a gop of 10 give 3.
                idr |= h264_slice_is_idr(r.nal);
                boundaries += boundary;
            }
            idr_frames += idr;
        }
        EXPECT_EQ(boundaries, 29);
        EXPECT_EQ(slice_units, 30 * slices);
        EXPECT_EQ(idr_frames, 3);
    }
}

// After two zeros, a byte of 3 or less gets a 3 put before it, while 4 passes as it is. The
// inserted byte restarts the count of zeros: 5 0 0 0 0 becomes 5 0 0 3 0 0, with no second 3.
TEST(H264Reader, EscapesAndUnescapesPayloads) {
    struct Case {
        Bytes rbsp, nal;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 3, 0}},
        {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
        {{0, 0, 3}, {0, 0, 3, 3}},
        {{0, 0, 4, 0, 0}, {0, 0, 4, 0, 0}},
        {{5, 0, 0, 0, 0}, {5, 0, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes out;
        h264_escape(c.rbsp.data(), c.rbsp.size(), &out);
        EXPECT_EQ(out, c.nal);
        // Reads the expected bytes, not the output of h264_escape, so each direction is tested by
        // itself. As out still holds the escaped bytes, the call must replace its contents rather
        // than append.
        h264_unescape(c.nal.data(), c.nal.size(), &out);
        EXPECT_EQ(out, c.rbsp);
    }
}

// Each 0xff adds 255 and continues the value; the first other byte is added and ends it, so ff ff
// 2 is 255 + 255 + 2 = 512 in three bytes. Input that ends before such a byte fails.
TEST(H264Reader, ReadsSeiValues) {
    struct Case {
        Bytes in;
        int rc;
        uint32_t value;
        size_t pos;
    } cases[] = {
        {{5}, 0, 5, 1}, {{0xff, 0xff, 2}, 0, 512, 3}, {{0xff, 0}, 0, 255, 2}, {{0xff, 0xff}, -1, 0, 2},
        {{}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        uint32_t value = 0;
        EXPECT_EQ(h264_read_sei_value(c.in.data(), c.in.size(), &pos, &value), c.rc);
        // After a failure the value is left unchecked, but the position is not: it must stand
        // behind the bytes consumed, 2 for ff ff.
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(pos, c.pos);
    }
}

}  // namespace
