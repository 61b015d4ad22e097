// Infrared key tables and the infrared blaster: the learned codes of the external receiver's remote
// in /dvs/ir_stream, a header and then named tables of 42 key slots, each slot one 512-byte key
// record as rcbeam transmits it (word 0 the slot number, 0 for an empty slot, then the runs).
//
// Any thread: the file carries no lock, and each call opens it, does its work and closes it. An
// upload and a table added by learning replace the file by renaming a new one over it, so a reader
// (or the box after a crash) sees the old set or the new; a learned key is one 512-byte write in place.
//
// Table names are looked up within their 512-byte records. The name "zarizuzirud" selects the first
// table whatever its stored name: the recorder addresses the external receiver by it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr const char* kIrTableFile = "/dvs/ir_stream";
inline constexpr const char* kIrMobileTable = "zarizuzirud";
inline constexpr int kIrKeySlots = 42;
// Fixed slots of the external receiver's remote.
inline constexpr int kIrKeyPower = 22;
inline constexpr int kIrKeyDigit1 = 27;  // digits 1..9 in slots 27..35
inline constexpr int kIrKeyDigit0 = 36;
// A table name travels in 68 bytes, NUL included.
inline constexpr size_t kIrTableNameSize = 68;
// The first byte of an uploaded or downloaded form of the tables.
inline constexpr uint8_t kIrFormMarker = 0x0A;
// The largest form the control commands exchange, and the most tables a form counts: the file never
// holds more than a form carries, so that a client can always read back what it stored.
inline constexpr uint32_t kIrFormMax = 102400;
inline constexpr uint32_t kIrFormTablesMax = 255;

// The pending learn request. The learn command writes key and name (under `lock`), then sets `armed`
// (release); the "IR RECV" thread clears `armed` first and only then takes key and name.
struct IRLearnCmd {
    std::atomic<uint32_t> armed{0};  // 0 idle, 1 armed
    std::mutex lock;                 // guards key and name
    uint32_t key = 0;
    char name[kIrTableNameSize] = "000";
};
extern IRLearnCmd IRLearnCmdInfo;

// Arms the learn request for slot `key` of table `name` (cut to 67 characters).
void Kel_Driver_IRLearnArm(uint32_t key, const char* name);

// Size of a board file in bytes; -1 when it cannot be examined.
off_t fsize(const char* path);
// Writes 42 empty key records at the current position of `fd`; 0, or -1 ("write error!").
int table_init(int fd);
// Finds table `name` in the table file open as `fd` and leaves `fd` at the table's slot 1. 0, or -1
// ("no such table!") when no table matches, also when the file holds none.
int table_position(const char* name, int fd);
// Makes sure table `name` exists when learning starts: kept when present, else it takes the place of
// the table whose name has the same suffix (the text after the first '-', names without one have
// none) with all its keys forgotten, else it is added. 0, or -1 when the file cannot be opened or the
// table would make it more than a form carries (kIrFormTablesMax tables, kIrFormMax bytes); the
// file is then left as it was.
int table_operate(const char* name);
// Stores a learned stream in the slot and table of the learn request; 0 or -1.
int Kel_Driver_SaveIRLearnStream(const uint8_t* stream);
// Transmits slot `key` (1..42) of table `name`: 0 when the driver took it, 1 when the table or slot
// is missing, the node cannot be opened or the driver refused the record.
int ir_send_stream(int key, const char* name);
// Transmits a channel number digit by digit from table `name`, 1 s after each digit; 0, or -1 for no
// name or a negative number.
int Kel_Driver_IRSetChn(int channel, const char* name);
// Writes the form of every table into `buf` (`capacity` bytes) and its length into *len_out: the
// marker, the table count, then per table the name length, the name, the key count and the non-empty
// key records in slot order. 0, or -1 when the file cannot be read, holds more than 255 tables or the
// form would not fit.
int read_file_to_buffer(uint8_t* buf, size_t capacity, size_t* len_out);
// Prints a form of `len` bytes for diagnosis, as far as it is well formed; -1 when it is not.
int printf_buf(const uint8_t* buf, size_t len);
// Replaces the whole table file with the tables of the form `form` of `len` bytes. The form is
// checked whole first (marker, counts, lengths adding up to `len`, every stored record within what
// the driver transmits); on any fault the file is left as it was. 0 or -1.
int update_ir_table(const uint8_t* form, size_t len);
// Whether a key record's runs are within what rcbeam transmits (IR_MAX_RUN_UNITS a run,
// IR_MAX_TOTAL_UNITS in all).
bool ir_record_transmittable(const uint8_t* record);
