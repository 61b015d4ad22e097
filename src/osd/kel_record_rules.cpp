// Schedule rules.
#include "osd/kel_record_rules.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "devices/kel_set_tv.h"
#include "media/record_task.h"
#include "system/kel_cal.h"
#include "system/kel_debug.h"

// Logs under the record list page it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_ctl_record_list";

// A quality outside 0 to 2 falls back to code 1, the one with the lowest rate in rate_kbit.
uint8_t record_size_code(int quality) {
    static const uint8_t codes[3] = {1, 2, 4};
    return quality >= 0 && quality < 3 ? codes[quality] : codes[0];
}

static long long rate_kbit(int size_code) {
    if (size_code == 2) return 1024;
    if (size_code == 4) return 1536;
    return 512;
}

// Kilobits per second times seconds, divided by the 8192 kilobits of a megabyte and rounded down:
// 60 minutes at code 1 need 60 * 512 * 60 / 8192 = 225 MB, at code 4 675 MB. The product is formed
// in long long because a long task would overflow int.
int CalucateTaskNeedSpace(int length, int size_code, unsigned* mb) {
    *mb = unsigned((long long)length * rate_kbit(size_code) * 60 / 8192);
    return 0;
}

int IsNoEnoughDiskSpace(unsigned free_mb, int length, int size_code) {
    unsigned need;
    CalucateTaskNeedSpace(length, size_code, &need);
    // A need equal to the free space is refused as well. A negative length wraps to a huge
    // unsigned need and so fails here too.
    return need >= free_mb ? -1 : 0;
}

int Is2TimeCross(long long s1, long long e1, long long s2, long long e2) {
    return s1 <= e2 && e1 >= s2;
}

// An interval that runs past minute 10080 is also tried with its tail moved to the start of the
// week. Saturday 23:00 for 120 minutes is 10020 to 10140, Sunday 00:30 for an hour is 30 to 90:
// the direct test misses, but the tail 0 to 60 meets 30 to 90. One shift is enough because
// Can2TaskBeScheduledNew turns away tasks longer than a week beforehand.
int Is2WeekTimeCross(long long s1, long long e1, long long s2, long long e2) {
    if (Is2TimeCross(s1, e1, s2, e2)) return 1;
    if (e1 >= kWeekMinutes && e2 < kWeekMinutes) return Is2TimeCross(0, e1 - kWeekMinutes, s2, e2);
    if (e1 < kWeekMinutes && e2 >= kWeekMinutes) return Is2TimeCross(s1, e1, 0, e2 - kWeekMinutes);
    return e1 >= kWeekMinutes && e2 >= kWeekMinutes;
}

time_t timestr_to_timeint(const char* text) {
    time_t t = ctime_to_sec(text);
    // Zero counts as a failure too, so the epoch itself is not accepted as a time.
    if (t <= 0) {
        KEL_ERROR("Change time error\n");
        return -1;
    }
    return t;
}

void Locate_Next_N_Day(int today, int* year, int* month, int* day, int n) {
    for (int i = 0; i < n; i++) {
        // Repeated for each step, since the previous step may have moved the date into another
        // month.
        cal_main(today, *year, *month);
        int next = findday(*day, CAL_NEXT);
        // A next day smaller than the current one means the month has ended. The month is advanced
        // only then: 31 December gives day 1, month 13, which becomes January of the following
        // year.
        if (next < *day && ++*month > 12) {
            *month = 1;
            ++*year;
        }
        *day = next;
    }
}

static struct tm board_local_now() {
    time_t now = board_time();
    struct tm tm;
    localtime_r(&now, &tm);
    return tm;
}

void CalucateEffectTime(RecListMember* m) {
    struct tm now = board_local_now();
    int today = now.tm_wday;
    int left = std::popcount(unsigned(m->mask & kRecWeekdayMask));
    int now_minutes = now.tm_hour * 60 + now.tm_min;
    int days = -1;
    // Running to 13 lets a scan that starts on Saturday (6) still see the seven days after it; % 7
    // folds them back to weekdays.
    for (int j = today; j <= 13 && days < 0; j++) {
        int w = j % 7;
        if (!(m->mask & rec_weekday_bit(w))) continue;
        m->weekday = uint8_t(w);
        // Tells whether the mask has days besides today. On Wednesday at 10:00, a 09:00 task for
        // Wednesday alone reaches 0 here and moves 7 days on; with Friday also set, 1 is left and
        // the scan goes on to Friday, 2 days away.
        left--;
        if (j != today)
            days = j - today;
        else if (m->hour * 60 + m->minute >= now_minutes)
            days = 0;
        else if (left == 0)
            days = 7;
    }
    if (days < 0) return;
    // The days are counted from today's board date, not from the date the member held before.
    int year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
    Locate_Next_N_Day(0, &year, &month, &day, days);
    m->year = uint32_t(year);
    m->month = uint8_t(month);
    m->day = uint8_t(day);
}

// Date arithmetic without the zone's rules: the start's fields moved on by a number of minutes.
void CalucateEffectTimeMinuteLater(RecListMember* m) {
    struct tm tm = {};
    tm.tm_year = int(m->year) - 1900;
    tm.tm_mon = m->month - 1;
    tm.tm_mday = m->day;
    tm.tm_hour = m->hour;
    // The minutes may go far beyond 59, as timegm normalises the fields: 31 December 23:30 plus 45
    // becomes minute 75, and gmtime_r returns 1 January 00:15 of the next year.
    tm.tm_min = m->minute + m->length;
    time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    m->year = uint32_t(tm.tm_year + 1900);
    m->month = uint8_t(tm.tm_mon + 1);
    m->day = uint8_t(tm.tm_mday);
    m->hour = uint8_t(tm.tm_hour);
    m->minute = uint8_t(tm.tm_min);
}

// The member's start as a time text. Fields outside the calendar (which the member builder and the
// schedule page never give) are cut to the field's room.
static void start_text(const RecListMember* m, char (&text)[RECORD_TIME_SIZE]) {
    // Room for the widest output: ten digits of year and four groups of a colon and three digits,
    // 26 characters.
    char full[40];
    snprintf(full, sizeof full, "%04u:%02d:%02d:%02d:%02d", m->year, m->month, m->day, m->hour, m->minute);
    size_t n = std::min(strlen(full), sizeof text - 1);
    memcpy(text, full, n);
    text[n] = 0;
}

static long long epoch_minutes(const RecListMember* m) {
    char text[RECORD_TIME_SIZE];
    start_text(m, text);
    return timestr_to_timeint(text) / 60;
}

static long long end_minutes(const RecListMember* m) {
    // Works on a copy, because CalucateEffectTimeMinuteLater overwrites the start with the end.
    RecListMember end = *m;
    CalucateEffectTimeMinuteLater(&end);
    return epoch_minutes(&end);
}

void RecMemlist2Timeint(const RecListMember* a, const RecListMember* b, long long* sa, long long* ea,
                        long long* sb, long long* eb) {
    *sa = epoch_minutes(a);
    *ea = end_minutes(a);
    *sb = epoch_minutes(b);
    *eb = end_minutes(b);
}

// Does the week interval of `m` on weekday `day` cross any of `other`'s, on `other_days`?
static bool week_cross(const RecListMember* m, int day, const RecListMember* other, uint8_t other_days) {
    // Minutes since Sunday 00:00: Tuesday 09:05 is 2 * 1440 + 545 = 3425. A negative length is
    // taken as 0, leaving just the start minute.
    long long s1 = day * 1440LL + m->hour * 60 + m->minute, e1 = s1 + std::max(m->length, 0);
    for (int d = 0; d < 7; d++) {
        if (!(other_days & rec_weekday_bit(d))) continue;
        long long s2 = d * 1440LL + other->hour * 60 + other->minute, e2 = s2 + std::max(other->length, 0);
        if (Is2WeekTimeCross(s1, e1, s2, e2)) return true;
    }
    return false;
}

int Can2TaskBeScheduledNew(const RecListMember* a, const RecListMember* b) {
    // A task of more than a week covers every time of the week.
    if (a->length > kWeekMinutes || b->length > kWeekMinutes) return 0;
    long long sa, ea, sb, eb;
    RecMemlist2Timeint(a, b, &sa, &ea, &sb, &eb);
    bool a_once = a->repeat == REC_ONCE, b_once = b->repeat == REC_ONCE;
    // Two one-time tasks have fixed dates, so real times decide. Once a repeating task is
    // involved, positions within the week are compared instead.
    if (a_once && b_once) return !Is2TimeCross(sa, ea, sb, eb);
    // A one-time member that ends before the repeating candidate's first start cannot meet it,
    // even if both fall on the same weekday and hour.
    if (a_once) return ea < sb || !week_cross(a, a->weekday, b, b->mask);
    if (b_once) return !week_cross(b, b->weekday, a, a->mask);
    for (int d = 0; d < 7; d++)
        if ((b->mask & rec_weekday_bit(d)) && week_cross(b, d, a, a->mask)) return 0;
    return 1;
}

int IsTaskTimeConflict(const RecListMember* candidate, const RecListMember* changed) {
    char text[RECORD_TIME_SIZE];
    start_text(candidate, text);
    time_t start = timestr_to_timeint(text);
    // Also turns away a start that could not be converted, since that arrives as -1.
    if (start < board_time() + kScheduleLeadSeconds) {
        Kel_Printf(LOG_DEBUG, "task time must be the later of now!!\n");
        return 0;
    }
    for (int k = 1; k <= g_struRec_ListHead.count; k++) {
        const RecListMember* m = Get_RecList_Member(k);
        if (!m) {
            Kel_Printf(LOG_DEBUG, "get list member failed!!\n");
            return 0;
        }
        // Compared by address, so `changed` must be the list's own member, not a copy; otherwise
        // the edited task would be checked against its own old times.
        if (m == changed) continue;
        if (!Can2TaskBeScheduledNew(m, candidate)) {
            Kel_Printf(LOG_DEBUG, "record task time conflict!!!!!\n");
            return 0;
        }
    }
    Kel_Printf(LOG_DEBUG, "record task time check ok!!!!!\n");
    return 1;
}

void Record_Task_From_Member(const RecListMember* m, RecordTask* task) {
    *task = RecordTask{};
    task->no = m->task_id;
    start_text(m, task->start_time);
    RecListMember end = *m;
    CalucateEffectTimeMinuteLater(&end);
    start_text(&end, task->end_time);
    // The recorder records to /mnt/disk_<number>: the member holds the disk's place in the list.
    task->disk_id = m->disk < gDiskCount ? gDiskInfoStru[m->disk].number : kRecNoDisk;
    // Source 3 on 7 March 2025 at 09:05 gives "CAM-250307-0905".
    snprintf(task->filename, sizeof task->filename, "%s-%02u%02d%02d-%02d%02d", m->source == 3 ? "CAM" : "AV",
             m->year % 2000, m->month, m->day, m->hour, m->minute);
    task->video_format = record_size_code(m->quality);
    task->video_source = m->source == 3 ? 3 : 0;
    task->channel = m->channel;
    uint32_t freq = 0;
    // A failed frequency lookup does not stop the hand-over; the task goes out with frequency 0.
    if (Kel_TVGet_ChnFreq(0, m->channel, &freq) != 0) freq = 0;
    task->tv_freq = freq;
    task->mark = m->mask;
    task->is_cover = 0;
    task->dayorweek = uint8_t(m->repeat + 1);
}

int Add_ReservedRecord_Task(const RecListMember* m) {
    RecordTask task;
    Record_Task_From_Member(m, &task);
    // A new task must not carry the id copied from the member; Modify_ReservedRecord_Task keeps
    // it, as it names the task to change.
    task.no = 0;
    return add_record_task(&task, RECORD_RESERVED);
}

int Modify_ReservedRecord_Task(const RecListMember* m) {
    RecordTask task;
    Record_Task_From_Member(m, &task);
    return modify_record_task(&task);
}

int Judge_And_Store_Schedule(const RecListMember* candidate, const RecListMember* changed, unsigned free_mb) {
    // Space is checked first, so a candidate that fails both checks reports 3, not 2.
    if (IsNoEnoughDiskSpace(free_mb, candidate->length, record_size_code(candidate->quality)) != 0) {
        KEL_ERROR("No enough disk space in this disk\n");
        return 3;
    }
    if (!IsTaskTimeConflict(candidate, changed)) {
        KEL_ERROR(changed ? "Task time conflict!\n" : "Add reserved task time conflict!\n");
        return 2;
    }
    // `changed` only selects the call. The candidate must itself carry the task id to be changed,
    // and the record list is not updated here.
    int rc = changed ? Modify_ReservedRecord_Task(candidate) : Add_ReservedRecord_Task(candidate);
    if (rc != 0) {
        KEL_ERROR(changed ? "Modify the reserved Record Task error!!\n" : "Add reserved task error!\n");
        return 2;
    }
    return 0;
}
