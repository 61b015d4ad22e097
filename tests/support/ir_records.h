// Records of rcbeam's read as the tests and the fuzz target make them: key frames from their bit
// periods, learned streams from their runs.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "rcbeam/rcbeam_ioctl.h"
#include "system/kel_le_codec.h"

using IrRecord = std::vector<uint8_t>;

// The 32 bit periods (us) of a frame of the box's remote: address bytes 0x00, 0xED, then `command`
// and `inverted`, least significant bit first.
inline std::vector<int64_t> IrPeriods(uint8_t command, uint8_t inverted) {
    uint32_t code = 0xED00u | uint32_t(command) << 16 | uint32_t(inverted) << 24;
    std::vector<int64_t> d;
    for (int b = 0; b < 32; b++) d.push_back(code >> b & 1 ? 2250 : 1125);
    return d;
}

// A key-mode record: edge 0 at `start_us` on the time of day, the 13.5 ms leader, then an edge after
// each period, stamps as seconds and microseconds. `changes` replaces periods, by bit number.
inline IrRecord IrKeyFrame(std::vector<int64_t> periods, const std::map<int, int64_t>& changes = {},
                           uint64_t start_us = 5'000'000) {
    for (auto [bit, us] : changes) periods[size_t(bit)] = us;
    IrRecord r(IR_STREAM_SIZE, 0);
    r[IR_STREAM_MODE] = IR_MODE_KEY;
    uint64_t t = start_us;
    auto stamp = [&](int k) {
        put_le32(&r[IR_STREAM_STAMP(k)], uint32_t(t / 1'000'000));
        put_le32(&r[IR_STREAM_STAMP(k) + 4], uint32_t(t % 1'000'000));
    };
    stamp(0);
    t += 13500;
    stamp(1);
    for (size_t j = 0; j < periods.size(); j++) {
        t += uint64_t(periods[j]);
        stamp(int(j) + 2);
    }
    return r;
}

// A learn-mode record with runs k = 0.. (bursts at even k) in samples.
inline IrRecord IrLearned(const std::vector<uint32_t>& runs) {
    IrRecord r(IR_STREAM_SIZE, 0);
    r[IR_STREAM_MODE] = IR_MODE_LEARNED;
    for (size_t k = 0; k < runs.size() && k < IR_MAX_RUNS; k++) put_le32(&r[IR_STREAM_RUN(k + 1)], runs[k]);
    return r;
}

// The runs of a learned record.
inline std::vector<uint32_t> IrRuns(const IrRecord& r) {
    std::vector<uint32_t> runs;
    for (int k = 0; k < IR_MAX_RUNS; k++) runs.push_back(get_le32(&r[IR_STREAM_RUN(k + 1)]));
    return runs;
}

// `n` plausible runs: a stored key of the external receiver's remote looks like this.
inline std::vector<uint32_t> IrPlausibleRuns(int n) {
    std::vector<uint32_t> runs;
    for (int k = 0; k < n; k++) runs.push_back(k % 2 ? 130 : 43);
    return runs;
}
