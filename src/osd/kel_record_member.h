// The members of the record list page: one row per scheduled task of the recorder, built from the
// box record information, with the row text the page shows. Shared by the record list page, the
// schedule rules and the schedule page.
//
// Callers: the menu's "MSG RECV" thread only; the list carries no lock.
// Owns: the list and its members (heap records), the box information the list was built from and
// the copy of its disks that the schedule page's disk box shows.
#pragma once

#include <cstdint>

#include "net/kel_wcp_boxrec.h"

enum RecRepeat { REC_ONCE = 0, REC_DAILY = 1, REC_WEEKLY = 2 };
inline constexpr uint8_t kRecNoDisk = 255;  // a member whose task names a disk that is not inserted
inline constexpr int kRecLineSize = 33;

struct RecListMember {
    uint8_t number;   // position in the list, 1 for the first
    uint8_t task_id;  // the recorder's task number
    uint8_t disk;     // position in gDiskInfoStru, kRecNoDisk when the task's disk is missing
    uint8_t repeat;   // RecRepeat
    uint8_t weekday;  // of the member's date, 0 Sunday .. 6 Saturday
    uint8_t mask;     // weekday bits 0x40 >> weekday; 0 for Once
    uint32_t year;
    uint8_t month, day, hour, minute;  // the start, a date the calendar holds
    int32_t length;  // minutes, as the task's times give it (may be negative or long for outside tasks)
    uint8_t channel;
    uint8_t source;   // VideoSource code as stored (0 composite/TV input, 3 camera input)
    uint8_t quality;  // 0, 1, 2 for the size codes 1, 2, 4
    char line[kRecLineSize];
    const char* focus_picture;
    const char* normal_picture;
    RecListMember* next;
};

struct RecListHead {
    int count;
    const char* focus_picture;
    const char* normal_picture;
    RecListMember* first;
};
extern RecListHead g_struRec_ListHead;
extern BoxRecInfo gRecord_data;
extern DiskInfo gDiskInfoStru[kBoxRecMaxDisks];
extern int gDiskCount;

// Weekday bit of weekday 0 (Sunday) .. 6 (Saturday).
inline uint8_t rec_weekday_bit(int weekday) {
    return uint8_t(0x40 >> weekday);
}

// Fills `m` from one task of the box information: the date read from the start text (a month
// outside 1..12 is clamped into it, the day into the month), the length from both time texts, the
// disk number mapped to its position in gDiskInfoStru, an unknown repeat mode taken from the mask
// (none: Once, else Daily), a repeating member moved to its next due day; leaves number, line and
// next to the caller.
void Build_Record_List_Member(const RecordTask* task, RecListMember* m);
// The row text " %02d %02d/%02d %s %02d:%02d %s" into m->line.
void Format_Record_List_Line(RecListMember* m);
// Rebuilds the list from gRecord_data's tasks in their order, numbered from 1.
void Save_Read_Record_List_Member();
// Member k (1-based), or null with a log line for 0 or a k above the count.
RecListMember* Get_RecList_Member(int k);
// Frees every member; the count becomes 0.
void Destroy_RecList(RecListHead* list);
