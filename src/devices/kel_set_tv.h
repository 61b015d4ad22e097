// TV tuning: the tuning state of the two tuners, tuning by channel number from the channel table
// file /dvs/TVChNo_table, the last tuned channel in /dvs/lastChn, and the scanning flag.
// Tuning is called from the network and menu threads and at start-up; each call opens and closes
// the table file itself. Owns `gTVCtrl`.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Channel table file, little-endian, no gaps: header, then records to the end of the file.
//   header: record count u32 @0, table name 32 bytes @4 ("CableTV Table", NUL-padded)
//   record: channel number u32 @0, frequency u32 @4 (1/16 MHz), name 32 bytes @8 ("CHN%d", NUL-terminated)
inline constexpr int kTVChnTableHeaderSize = 36;
inline constexpr int kTVChnRecordSize = 40;
inline constexpr int kTVChnNameSize = 32;

struct TVChnRecord {
    uint32_t chn_no;
    uint32_t freq;  // 1/16 MHz
    char name[kTVChnNameSize];
};

// What a scan looks for and how.
enum TVScanKind { TV_SCAN_CHN_TABLE = 'C', TV_SCAN_FREQ_SWEEP = 'F' };
enum TVTableKind { TV_TABLE_CABLE = 'C', TV_TABLE_AIR = 'A' };
// The events a control-protocol client hears of its scan.
enum TVScanEvent { TV_SCAN_STARTED = 1, TV_SCAN_CHN_FOUND = 2, TV_SCAN_PROGRESS = 3, TV_SCAN_FINISHED = 4,
                   TV_SCAN_REFUSED = 5 };

inline constexpr int kTVChnShortNameSize = 16;

// One tuner. The channel words are written by Kel_TVChnSet_AsNo (network and menu threads, start-up)
// and read by the menu without a lock; a tune takes tt_lock so that two tunes of one tuner do not mix
// their previous and current channels.
struct TVTunerCtrl {
    std::atomic<int32_t> tt_table_no{0};
    std::atomic<int32_t> tt_chn_no{0};
    std::atomic<int32_t> tt_freq{0};  // 1/16 MHz
    std::atomic<int32_t> tt_prev_chn_no{0};
    std::mutex tt_lock;
    char tt_chn_name[kTVChnShortNameSize] = {};  // under tt_lock
    // Parameters of the scan this tuner runs.
    std::atomic<int32_t> tt_table_kind{0};  // TVTableKind
    std::atomic<uint32_t> tt_scan_start{0};  // 1/16 MHz
    std::atomic<uint32_t> tt_scan_end{0};
};

struct TVCtrl {
    // 1 while a scan runs; the scan's starter sets it, the scan thread and Kel_TVScan_Stop clear it.
    std::atomic<int32_t> tc_scanning{0};
    std::atomic<int32_t> tc_country{0};  // of the running scan, 0..44
    std::atomic<int32_t> tc_scan_tuner{0};
    TVTunerCtrl tc_tuner[2];
};

extern TVCtrl gTVCtrl;

// Tunes tuner 0 or 1 to the first record of the table file with `channel`, remembers it in the
// tuner's state (the current channel becomes the previous one) and in /dvs/lastChn. -1 when the
// table cannot be read, holds no such channel (silently), the tuner number is not 0 or 1, or the
// tuner driver refuses the frequency; nothing is changed then.
int Kel_TVChnSet_AsNo(int tuner, int channel);

// /dvs/lastChn as decimal text. The writer returns -1 when the file cannot be written; the reader
// returns -1 when the file is missing or does not hold a whole number.
int TVSet_Last_Chn(int channel);
int TVGet_Last_Chn();

// The built-in channel table both tuners use from now on; 0.
int Kel_TVTb_Set(int number);

// Asks a running scan to stop after its current step: 0, or -1 when none runs.
int Kel_TVScan_Stop();
// 1 while a TV channel or frequency scan runs, else 0.
int Kel_TVScan_IsScanning();
