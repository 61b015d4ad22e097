// Record list members.
#include "osd/kel_record_member.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/record_task.h"
#include "osd/kel_record_rules.h"
#include "system/kel_cal.h"
#include "system/kel_debug.h"
#include "system/kel_dvs_end.h"

// Logs under the record list page it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_ctl_record_list";

RecListHead g_struRec_ListHead = {0, "/diff/ctl_record_new_schedule_focus.jpg",
                                  "/diff/ctl_record_new_schedule_normal.jpg", nullptr};
BoxRecInfo gRecord_data;
// Members store positions in this array, so it and gDiskCount must be filled before a list is
// built. Reordering it afterwards would make the stored positions point at other disks.
DiskInfo gDiskInfoStru[kBoxRecMaxDisks];
int gDiskCount;

static const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const kRepeatNames[3] = {"Once", "Daily", "Weekly"};

// Modes 1 to 3 shift down to RecRepeat's 0 to 2, so 3 gives REC_WEEKLY; Record_Task_From_Member
// adds the 1 back.
static uint8_t repeat_of(const RecordTask* task) {
    if (task->dayorweek >= 1 && task->dayorweek <= 3) return uint8_t(task->dayorweek - 1);
    // A client may leave the mode zero: the mask still tells a one-time task from a repeating one.
    return (task->mark & kRecWeekdayMask) ? REC_DAILY : REC_ONCE;
}

// Reverses record_size_code for 1, 2 and 4. Other codes land on quality 2, so writing such a task
// back stores 4.
static uint8_t quality_of(uint8_t size_code) {
    if (size_code == 1) return 0;
    if (size_code == 2) return 1;
    return 2;
}

static uint8_t disk_position_of(uint8_t number) {
    for (int i = 0; i < gDiskCount; i++)
        if (gDiskInfoStru[i].number == number) return uint8_t(i);
    return kRecNoDisk;
}

void Build_Record_List_Member(const RecordTask* task, RecListMember* m) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // %*c skips one separator, whatever character it is. Fields the text does not supply stay 0,
    // and the clamps below turn them into year 1, 1 January, 00:00.
    sscanf(task->start_time, "%d%*c%d%*c%d%*c%d%*c%d", &year, &month, &day, &hour, &minute);
    // Outside tasks are stored as given: keep the page and the rules on dates the calendar holds.
    year = std::clamp(year, 1, 9999);
    month = std::clamp(month, 1, 12);
    hour = std::clamp(hour, 0, 23);
    minute = std::clamp(minute, 0, 59);
    // Needs the clamped year and month, which decide how many days there are: day 31 in month 4
    // becomes 30.
    day = Locate_Day(0, std::clamp(day, 1, 31), CAL_CLAMP, year, month);

    m->task_id = task->no;
    m->disk = disk_position_of(task->disk_id);
    m->repeat = repeat_of(task);
    m->mask = m->repeat == REC_ONCE ? 0 : uint8_t(task->mark & kRecWeekdayMask);
    m->year = uint32_t(year);
    m->month = uint8_t(month);
    m->day = uint8_t(day);
    m->hour = uint8_t(hour);
    m->minute = uint8_t(minute);
    // The length comes from the raw texts, not the clamped fields: 09:05 to 10:35 on one day gives
    // 90. If either text cannot be converted it is 0.
    time_t start = ctime_to_sec(task->start_time), end = ctime_to_sec(task->end_time);
    // Beyond a week a task covers every time of the week anyway; the bound keeps date arithmetic in range.
    constexpr long long kLengthBound = 1 << 24;
    m->length = start == -1 || end == -1
                    ? 0
                    : int32_t(std::clamp<long long>((end - start) / 60, -kLengthBound, kLengthBound));
    m->channel = uint8_t(task->channel);
    m->source = task->video_source;
    m->quality = quality_of(task->video_format);
    m->focus_picture = "/comm/ctl_record_listitem_focus.jpg";
    m->normal_picture = "/comm/ctl_record_listitem_normal.jpg";
    m->weekday = uint8_t(daytoweek(m->day, year, month, gweekthefirstdayofmonth));
    // Comes last because it reads the mask, hour and minute set above and replaces the date and
    // weekday with those of the next due day.
    if (m->repeat != REC_ONCE) CalucateEffectTime(m);
}

void Format_Record_List_Line(RecListMember* m) {
    // Number, date and repeat must be set first. Even with three digits in each numeric field the
    // row takes 30 characters, which fits with its terminator; the modulos keep the name lookups
    // inside their tables.
    snprintf(m->line, sizeof m->line, " %02d %02d/%02d %s %02d:%02d %s", m->number, m->month, m->day,
             kWeekdayNames[m->weekday % 7], m->hour, m->minute, kRepeatNames[m->repeat % 3]);
}

// Appends after whatever the list already holds and numbers on from count, so a fresh list needs
// Destroy_RecList first.
void Save_Read_Record_List_Member() {
    RecListMember** tail = &g_struRec_ListHead.first;
    while (*tail) tail = &(*tail)->next;
    int count = std::min<int>(gRecord_data.task_count, RECORD_TASK_MAX);
    for (int i = 0; i < count; i++) {
        // Zeroed memory leaves next null, so the new member ends the chain as soon as it is
        // linked.
        auto* m = static_cast<RecListMember*>(calloc(1, sizeof(RecListMember)));
        if (!m) {
            KEL_ERROR("has no memory left!!\n");
            Kel_Dvs_Exit(1);
        }
        Build_Record_List_Member(&gRecord_data.tasks[i], m);
        m->number = uint8_t(g_struRec_ListHead.count + 1);
        Format_Record_List_Line(m);
        *tail = m;
        tail = &m->next;
        g_struRec_ListHead.count++;
    }
}

RecListMember* Get_RecList_Member(int k) {
    if (k == 0) {
        Kel_Printf(LOG_DEBUG, "Get list number is 0!\n");
        return nullptr;
    }
    if (k < 0 || k > g_struRec_ListHead.count) {
        Kel_Printf(LOG_DEBUG, "The number is biger than list counter!\n");
        return nullptr;
    }
    RecListMember* m = g_struRec_ListHead.first;
    while (--k > 0 && m) m = m->next;
    return m;
}

void Destroy_RecList(RecListHead* list) {
    RecListMember* m = list->first;
    while (m) {
        // Read before the free, after which the member is gone; pointers obtained from
        // Get_RecList_Member are dead from then on too.
        RecListMember* next = m->next;
        free(m);
        m = next;
    }
    list->first = nullptr;
    list->count = 0;
}
