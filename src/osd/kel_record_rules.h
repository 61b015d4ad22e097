// Schedule rules of the menu: whether a task from the schedule page may be stored (room on its disk,
// a start far enough ahead, no overlap with the other members of the record list, repeating tasks
// compared within a week), the date arithmetic of schedules, and the hand-over to the recorder.
//
// Callers: the menu's "MSG RECV" thread only; the record list is not locked. The recorder's queue
// takes its own lock in the add and the change. Times are board local time (board clock).
#pragma once

#include <cstdint>
#include <ctime>

#include "osd/kel_record_member.h"

inline constexpr int kWeekMinutes = 10080;
inline constexpr int kScheduleLeadSeconds = 240;

// Megabytes a task of `length` minutes needs at size code `size_code` (1, 2, 4; any other is
// estimated as 1) into *mb. 0.
int CalucateTaskNeedSpace(int length, int size_code, unsigned* mb);
// -1 when `free_mb` is not more than what the task needs, else 0.
int IsNoEnoughDiskSpace(unsigned free_mb, int length, int size_code);
// Quality item of the schedule page (0, 1, 2) to the task's size code (1, 2, 4).
uint8_t record_size_code(int quality);

// Closed intervals: touching ends overlap.
int Is2TimeCross(long long s1, long long e1, long long s2, long long e2);
// Week-minute intervals, which may run past the end of the week into its start.
int Is2WeekTimeCross(long long s1, long long e1, long long s2, long long e2);

// Seconds of a year:month:day:hour:minute text, or -1 with "Change time error\n".
time_t timestr_to_timeint(const char* text);
// Steps the date `n` days forward through the calendar.
void Locate_Next_N_Day(int today, int* year, int* month, int* day, int n);
// A repeating member's weekday and date := its next due day (now on the board clock); a mask
// without any day leaves it as it is.
void CalucateEffectTime(RecListMember* m);
// The member's start := start + length, across days, months and years.
void CalucateEffectTimeMinuteLater(RecListMember* m);
// Epoch minutes of both members' starts and ends.
void RecMemlist2Timeint(const RecListMember* a, const RecListMember* b, long long* sa, long long* ea,
                        long long* sb, long long* eb);
// 1 when the list member `a` and the candidate `b` may both be scheduled, 0 on a conflict.
int Can2TaskBeScheduledNew(const RecListMember* a, const RecListMember* b);
// 1 when the candidate starts at least 240 s from now and fits every list member but `changed`
// (null for a new task), 0 when not.
int IsTaskTimeConflict(const RecListMember* candidate, const RecListMember* changed);

// The recorder's task for a member: times, file name, size code, source, channel and its tuner
// frequency, mask and repeat mode; the disk is the number of the member's disk in gDiskInfoStru.
void Record_Task_From_Member(const RecListMember* m, RecordTask* task);
// Hand the member's task to the recorder as a new scheduled task, or as the change of its task id.
// The recorder's result, 0 for success.
int Add_ReservedRecord_Task(const RecListMember* m);
int Modify_ReservedRecord_Task(const RecListMember* m);

// The checks and the hand-over of the schedule page's OK in their order, for a new candidate
// (`changed` null) or the change of the list member `changed`: 0 stored, else the caution kind that
// tells the viewer why not (3 no room on the disk, 2 time conflict or the recorder refused), each
// refusal logged. `free_mb` is the chosen disk's free space.
int Judge_And_Store_Schedule(const RecListMember* candidate, const RecListMember* changed, unsigned free_mb);
