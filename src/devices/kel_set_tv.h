// TV tuning: channel scans and frequency sweeps on the "Tuner" thread that fill the channel table
// file /dvs/TVChNo_table, tuning by channel number from it, the last tuned channel in /dvs/lastChn,
// the look-ups of the table and the change of TV country.
// Scans are started and stopped from the network and menu threads; tuning, look-ups and the country
// change are called from those threads and at start-up, and each call opens and closes the table
// file itself. Owns `gTVCtrl` and the "Tuner" thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "devices/kel_tv_tables.h"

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
enum TVScanEvent {
    TV_SCAN_STARTED = 1,
    TV_SCAN_CHN_FOUND = 2,
    TV_SCAN_PROGRESS = 3,
    TV_SCAN_FINISHED = 4,
    TV_SCAN_REFUSED = 5
};

inline constexpr int kTVChnShortNameSize = 16;
// The most records the control protocol reads, and so the most a sweep records.
inline constexpr int kTVChnReadMax = 127;
// The tuners' band in 1/16 MHz (40 to 910 MHz): the channel plans' carriers and the sweep's range.
inline constexpr uint32_t kTVBandLow = 640, kTVBandHigh = 14560;

// The control-protocol client a scan reports to: the request header that started the scan, the
// client's control socket, and a ticket the network services hand out per scan, so that they can
// drop the notices of a scan whose client has gone.
inline constexpr int kTVClientHeaderSize = 161;
struct TVScanClient {
    uint8_t sc_header[kTVClientHeaderSize];
    int sc_sock;
    uint64_t sc_ticket;
};
// Called on the "Tuner" thread: event 2 with a = channel number and b = frequency; events 3 and 4
// with a = b = 0.
using TVClientCallback = void (*)(const TVScanClient* client, int event, uint32_t a, uint32_t b);
// Called on the "Tuner" thread. Channel-table scan, kind 'C': p1 the words of the plan up to and
// including its end word, p2 the index of the next word to try, p3 the channels found, p4 the
// frequency just tried. Sweep, kind 'F': p1 end, p2 start, p3 the number the next channel found
// gets, p4 the current frequency. Kind 0 once at the end, with the p1..p4 of the call before.
using TVMenuCallback = void (*)(int kind, int p1, int p2, int p3, int p4);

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
    // Parameters of the scan this tuner runs: written by the scan's starter while no "Tuner" thread
    // runs, then read by the thread it starts.
    std::atomic<int32_t> tt_table_kind{0};   // TVTableKind
    std::atomic<uint32_t> tt_scan_start{0};  // 1/16 MHz
    std::atomic<uint32_t> tt_scan_end{0};
    TVScanClient tt_client = {};
    TVClientCallback tt_client_cb = nullptr;  // at most one of the two callbacks is set
    TVMenuCallback tt_menu_cb = nullptr;
};

struct TVCtrl {
    // 1 while a scan is to go on: the scan's starter sets it, the scan thread and Kel_TVScan_Stop
    // clear it. A stopped scan's thread still finishes its step; a new scan starts only after it ended.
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

// Starts a scan on the "Tuner" thread for a control-protocol client, which hears of it through
// `callback` with a copy of `client`. scan_kind is a TVScanKind; table_kind (a TVTableKind) is
// looked at by the channel-table scan only; start and end bound a sweep (1/16 MHz; 0 for start takes
// the country's sweep start, 0 for end kTVSweepEnd). -1 after printing when a scan or the thread of
// a stopped one still runs, while the country changes, for a tuner, kind or country (0..44) out of
// range, or for a sweep that starts or ends outside the band; else 0. The table found replaces the
// table file whole when the scan ends or is stopped; a client's scan then tunes the tuner back to
// the frequency it had before.
int Kel_TVScan_Start(int tuner, int country, int scan_kind, int table_kind, uint32_t start, uint32_t end,
                     const TVScanClient* client, TVClientCallback callback);
// The same for the menu, which hears of the scan through `callback`.
int Kel_TVScan_Start_FromOSD(int tuner, int country, int scan_kind, int table_kind, uint32_t start,
                             uint32_t end, TVMenuCallback callback);
// Asks a running scan to stop after its current step: 0, or -1 when none runs.
int Kel_TVScan_Stop();
// 1 while a TV channel or frequency scan runs (also a stopped one that has not ended yet), else 0.
int Kel_TVScan_IsScanning();
// Waits up to `limit` for the "Tuner" thread to end; 1 when no scan runs any more, else 0. For
// callers that must know the table file is complete.
int Kel_TVScan_WaitEnd(std::chrono::milliseconds limit);
// How long a scan lets the tuner settle on a frequency before it reads the lock: 110 ms for the
// board's tuners. Takes effect from the next step.
void Kel_TVScan_SetSettleTime(std::chrono::milliseconds settle);

// Bodies of the "Tuner" thread, with the parameters stored in gTVCtrl by the start.
void* TV_Chn_Scan(void* arg);
void* TV_Freq_Scan(void* arg);

// The frequency of the first record with `channel` into *freq_out: 0, or -1 (missing, unreadable).
int Kel_TVGet_ChnFreq(int unused, int channel, uint32_t* freq_out);
// The channel number of the table file's first record, or -1.
int Kel_TVChnGet_MinChnNo();
// The whole table file for the control protocol: up to kTVChnReadMax records into `records` (names
// as stored, all 32 bytes), the count into *count_out and the 32-byte table name into name_out.
// 0 (count 0 for an empty table), or -1 after printing when the file cannot be read, holds more
// than kTVChnReadMax records or fewer than its count.
int Kel_Read_Tvtab(TVChnRecord* records, uint32_t* count_out, char* name_out);
// Makes `number` the table number of both tuners; 0.
int Kel_TVTb_Set(int number);

// The country of config_chn.ini (tv:country), or kTVDefaultCountry when the stored value is missing,
// no number or outside 0..44 (*valid false then, when given).
int Kel_TVGet_StoredCountry(bool* valid = nullptr);
// Changes the TV country: stores it in the ChnAvInfo of AV channel `tuner` and in config_chn.ini,
// reloads the tuner and decoder-chip modules for it, restarts both AV channels and the output, and
// gives the detected standard of the tuner's source (0 PAL, 1 NTSC, 2 none; left as it was when it
// cannot be read) through standard_out. -1, with nothing changed, for a tuner or country out of
// range, while a scan runs, or when the configuration cannot be written; else 0.
int Kel_TVScan_SetCountry(int tuner, int country, int* standard_out);
