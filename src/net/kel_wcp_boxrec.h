// The recording-side commands of the control protocol (class 5): the clock, the time zone and time
// server, the box record information (clock, disks, scheduled tasks) and the scheduled tasks
// themselves. The handlers run on the "INTRANET" thread inside WCP_Handle_Command; the task
// commands reach the queue under its own lock. The time texts and the record information also serve
// the menu's pages.
//
// The board clock holds local time: a change of zone moves it by the difference of the offsets.
// Zone texts as stored carry the POSIX sign (hours west of Greenwich positive); a client sends and
// reads the usual sign in 5.2 and gets the stored text back in 5.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "media/record_task.h"
#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// BoxRecRequest, the 190-byte payload of 5.1, 5.2 and 5.4 to 5.6 both ways (little-endian).
enum BoxRecRequestAt {
    BOXREQ_TIME = 0,       // 32 bytes: year:month:day:hour:minute
    BOXREQ_ZONE_ID = 32,   // u32, index of TimeZoneTable
    BOXREQ_ZONE = 36,      // 32 bytes: GMT+hh:mm or GMT-hh:mm
    BOXREQ_NTP = 68,       // 32 bytes: time server's host name
    BOXREQ_TASK_ID = 100,  // u32
    BOXREQ_TASK = 104,     // packed RecordTask
    BOXREQ_SIZE = 190,
};
inline constexpr size_t kBoxRecTextField = 32;

// BoxRecInfo, the 1792-byte answer to 5.3, decoded. Texts end within their fields.
inline constexpr int kBoxRecMaxDisks = 8;
inline constexpr size_t kBoxRecInfoSize = 1792;
struct DiskInfo {
    uint8_t number;     // N of /mnt/disk_N
    char name[16];      // "disk_N"
    uint32_t free_mib;  // free space, MiB
};
struct BoxRecInfo {
    char time[20];  // board time, "%d:%d:%d:%d:%d"
    char zone[20];  // time:time_zone
    uint8_t zone_id;
    char ntp[32];  // time:ntpserver
    uint8_t disk_count;
    DiskInfo disks[kBoxRecMaxDisks];
    uint8_t task_count;
    RecordTask tasks[RECORD_TASK_MAX];
};
// Record type 13 at 0, time at 1, zone at 21, id at 41, server at 42, disk count at 74, 21-byte
// disks at 75, task count at 243, 86-byte tasks at 244; every other byte zero.
void BoxRecInfo_Encode(const BoxRecInfo& info, uint8_t out[kBoxRecInfoSize]);

// Fill `info` (zeroed by the caller): the clock, zone and server; the scheduled tasks; the disks.
// kel_get_diskinfo returns -1 without a disk or when /mnt or a disk cannot be read; the others 0.
int kel_get_boxtime(BoxRecInfo* info);
int kel_get_tasklist(BoxRecInfo* info);
int kel_get_diskinfo(BoxRecInfo* info);

// year:month:day:hour:minute (one separator before each later number) in board local time, seconds
// 0; -1 when the text is malformed or names no real date and time (month 13, 30 February).
time_t ctime_to_sec(const char* text);
// "%d:%d:%d:%d:%d" of `t` into `buf` (`size` bytes); -1 when it cannot be converted or does not fit.
int sec_to_ctime(char* buf, size_t size, time_t t);
// Minutes of "GMT+hh:mm" or "GMT-hh:mm", signed by the character after "GMT": "GMT-05:30" -330.
int timezone_to_minutes(const char* text);

// 5.1: sets the board clock to the time at 0; 203 with the clock read back at 0 and the stored zone
// at 36. 204, the clock untouched, for a short payload or a time that names no real moment.
void Kel_Wcp_BoxRecMDTime(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 5.2: stores the zone at 36 (its sign inverted), the id at 32 and the time server at 68, saves the
// file and only then moves the clock by the change of offset; 203 with the new time at 0. 204, with
// nothing changed, for a short payload, a zone whose offset the zone table lacks, an id outside it,
// a server that is not a host name, or no stored zone to move from.
void Kel_Wcp_BoxRecMDtzone(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 5.3: 203 with the BoxRecInfo.
void Kel_Wcp_BoxRecUpInfo(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 5.4 and 5.6: add, or modify, the scheduled task at 104; 203 with its number at 100, else 204.
// Besides what the queue refuses, a task whose times name no real moment, whose end is not after its
// start, whose disk is above 9 or whose source is neither 0 nor 3 is refused.
void Kel_Wcp_BoxRecAddTask(WcpHeader* header, uint8_t* payload, ClientSession* session);
void Kel_Wcp_BoxRecMDTask(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 5.5: deletes the task numbered at 100, every task for 200; 203, or 204 when there is none.
void Kel_Wcp_BoxRecDelTask(WcpHeader* header, uint8_t* payload, ClientSession* session);
