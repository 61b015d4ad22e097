// Record task queue and task file.
//
// The queue is a circular doubly linked list with a sentinel; it and the free-node pool are static,
// so a task operation that comes before the start-up load finds a valid, empty queue. Everything the
// queue holds is guarded by one lock, and the file is written under it too, so that the last change
// is the one on the disk.
//
// The scheduler works on a copy of the front task, and the recording thread on a copy of that; when
// the recording is over, update_record_task finds the task again by its number. So the number of
// that copy is never given to a new task while the copy lives (a new task would otherwise be rolled
// over or deleted in its place), and numbers never wrap to 0 or to a number in use.
#include "media/record_task.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "system/kel_file_save.h"
#include "system/kel_le_codec.h"

static const char kTaskFile[] = "/dvs/record.ini";
static constexpr time_t kDay = 86400;
static constexpr time_t kImmediateLength = 6 * 3600;
static constexpr time_t kLead = 180;  // a task ending closer than this to now is over
static constexpr size_t kLineMax = 127;
// A repeating task whose next occurrences overlap other tasks tries this many of them. Each other
// task (at most 17) can block only a few, unless it is days long.
static constexpr int kRollTries = 64;

RecordInfo g_record_info;
std::atomic<int> record_flag{0};

namespace {
enum PlaceResult { PLACED = 0, REFUSED = -1, CONFLICT = -2 };

struct TaskQueue {
    std::mutex lock;  // guards every field below
    RecordTaskNode head{&head, &head, {}, 0, 0, 0};
    RecordTaskNode pool{&pool, &pool, {}, 0, 0, 0};  // unused nodes, the one put back last first
    int count = 0;
    int held = -1;  // number of the scheduler's working copy, -1 none
};
TaskQueue g_queue;
}  // namespace

void record_error(const char* function, int line, const char* format, ...) {
    flockfile(stdout);
    printf("src/app/record:%d:%s: ", line, function);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    funlockfile(stdout);
}

// ---- packed form

void record_task_pack(const RecordTask* task, uint8_t out[RECORD_TASK_SIZE]) {
    out[0] = task->no;
    memcpy(out + 1, task->start_time, RECORD_TIME_SIZE);
    memcpy(out + 21, task->end_time, RECORD_TIME_SIZE);
    out[41] = task->disk_id;
    memcpy(out + 42, task->filename, RECORD_NAME_SIZE);
    out[75] = task->video_format;
    out[76] = task->video_source;
    put_le16(out + 77, task->channel);
    put_le32(out + 79, task->tv_freq);
    out[83] = task->mark;
    out[84] = task->is_cover;
    out[85] = task->dayorweek;
}

int record_task_unpack(const uint8_t* in, size_t len, RecordTask* task) {
    if (!in || !task || len < size_t(RECORD_TASK_SIZE)) return -1;
    task->no = in[0];
    memcpy(task->start_time, in + 1, RECORD_TIME_SIZE);
    memcpy(task->end_time, in + 21, RECORD_TIME_SIZE);
    task->disk_id = in[41];
    memcpy(task->filename, in + 42, RECORD_NAME_SIZE);
    task->video_format = in[75];
    task->video_source = in[76];
    task->channel = get_le16(in + 77);
    task->tv_freq = get_le32(in + 79);
    task->mark = in[83];
    task->is_cover = in[84];
    task->dayorweek = in[85];
    return 0;
}

// ---- time texts

time_t time_atoi(const char* text) {
    if (!text) return -1;
    int v[5];
    const char* p = text;
    for (int i = 0; i < 5; i++) {
        if (i > 0 && *p++ == '\0') return -1;  // exactly one separator before each later number
        if (!isdigit(static_cast<unsigned char>(*p))) return -1;
        int n = 0;
        for (int digits = 0; isdigit(static_cast<unsigned char>(*p)); p++) {
            if (++digits > 9) return -1;
            n = n * 10 + (*p - '0');
        }
        v[i] = n;
    }
    // The board clock holds local time and the board sets no zone, so its local time is the plain
    // calendar reading of the clock, without daylight saving.
    struct tm tm {};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    return timegm(&tm);
}

static void format_time(time_t t, char* text, bool zero_padded) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    snprintf(text, RECORD_TIME_SIZE, zero_padded ? "%04d:%02d:%02d:%02d:%02d" : "%d:%d:%d:%d:%d",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

void time_itoa(time_t t, char* text) {
    format_time(t, text, false);
}

static uint32_t u32(time_t t) {
    return uint32_t(t);
}

// A time `days` later; a time that did not convert stays -1.
static time_t later(time_t t, int days) {
    return t == -1 ? -1 : t + days * kDay;
}

static int weekday_of(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    return tm.tm_wday;
}

// 3 still to come, 1 running and ending more than kLead from now, 2 over.
static unsigned char occurrence_status(time_t start, time_t end, time_t now) {
    if (u32(start) > u32(now)) return 3;
    return u32(now + kLead) < u32(end) ? 1 : 2;
}

int check_record_task(RecordTask* task, unsigned char* status) {
    if (!task || !status) return -1;
    *status = occurrence_status(time_atoi(task->start_time), time_atoi(task->end_time), board_time());
    return 0;
}

// ---- repetition

// A mask bit beyond the seven weekdays repeats nothing: such a task is recorded once.
static bool repeats(const RecordTask* t) {
    return (t->mark & kRecWeekdayMask) != 0;
}

// Days from weekday `w` to the next weekday of the mask, 1..7 (7 when only `w` itself is set).
static int days_to_next(int w, unsigned mark) {
    for (int k = 1; k <= 7; k++)
        if (mark & (0x40u >> ((w + k) % 7))) return k;
    return 0;
}

// Moves both times `days` on (each keeps its hour and minute) and puts the new start date between
// the first and the second '-' of the file name.
static int move_by_days(RecordTask* t, time_t start, time_t end, int days) {
    time_t new_start = later(start, days);
    format_time(new_start, t->start_time, true);
    if (end != -1) format_time(later(end, days), t->end_time, true);

    size_t len = strnlen(t->filename, RECORD_NAME_SIZE);
    if (len > 25) {
        printf("the filename:%.*s is too long!\n", int(len), t->filename);
        return -1;
    }
    if (len == 0) return -1;
    char* first = strchr(t->filename, '-');
    char* second = first ? strchr(first + 1, '-') : nullptr;
    if (!second) {
        printf("filename %s format error\n", t->filename);
        return -1;
    }
    struct tm tm {};
    gmtime_r(&new_start, &tm);
    std::string name(t->filename, size_t(first + 1 - t->filename));
    char date[40];
    snprintf(date, sizeof date, "%02d%02d%02d", (tm.tm_year + 1900) % 2000, tm.tm_mon + 1, tm.tm_mday);
    name += date;
    name += second;
    snprintf(t->filename, RECORD_NAME_SIZE, "%s", name.c_str());
    printf("new file name: %s\n", t->filename);
    return 0;
}

int update_cycle_record(RecordTask* task) {
    if (!task) return -1;
    if (!repeats(task)) return 0;
    time_t start = time_atoi(task->start_time);
    if (start == -1) return -1;
    return move_by_days(task, start, time_atoi(task->end_time), days_to_next(weekday_of(start), task->mark));
}

// ---- queue internals (REQUIRES: g_queue.lock)

static void unlink_node(RecordTaskNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

static void link_before(RecordTaskNode* n, RecordTaskNode* at) {
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
}

static void give_back(RecordTaskNode* n) {
    link_before(n, g_queue.pool.next);
}

static RecordTaskNode* take_node() {
    RecordTaskNode* pool = &g_queue.pool;
    if (pool->next != pool) {
        RecordTaskNode* n = pool->next;
        unlink_node(n);
        return n;
    }
    auto* n = new (std::nothrow) RecordTaskNode{};
    if (!n) RECORD_ERROR("Out of memory!\n");
    return n;
}

static RecordTaskNode* find_node(int no) {
    for (RecordTaskNode* n = g_queue.head.next; n != &g_queue.head; n = n->next)
        if (n->task.no == no) return n;
    return nullptr;
}

static int max_number() {
    int max = 0;
    for (RecordTaskNode* n = g_queue.head.next; n != &g_queue.head; n = n->next)
        if (n->task.no > max) max = n->task.no;
    return max;
}

// One more than the largest number in the queue, stepping over 0, numbers in use and the number of
// the scheduler's copy. There are at most 18 tasks and one copy, so one of 1..255 is always free.
static int next_number() {
    int no = max_number();
    for (int i = 0; i < 255; i++) {
        no = no % 255 + 1;
        if (no != g_queue.held && !find_node(no)) break;
    }
    return no;
}

// A text field ends within its size and holds no control character (it becomes one line of the file).
static bool text_is_sound(const char* text, size_t size) {
    size_t len = strnlen(text, size);
    if (len == size) return false;
    for (size_t i = 0; i < len; i++)
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) return false;
    return true;
}

// The prefix is joined to /mnt/disk_N/record/, so it may not climb out of that folder or name another.
static bool name_is_sound(const char* name) {
    if (!text_is_sound(name, RECORD_NAME_SIZE) || strstr(name, "..")) return false;
    for (const char* p = name; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr(".-_", *p)) return false;
    return true;
}

// Both times must convert: a time that does not (-1) reads as the latest of all in the queue's order
// and as long past in a lead or an end, so such a task would be due at once yet never over, and a
// repeating one could not be moved on. A task must not end before it starts (a damaged year does
// that): the queue's overlap rules would then keep or refuse it by the order of arrival, so the
// file rewritten at start-up would lose tasks at the next one.
static bool task_is_sound(const RecordTask* t, int kind) {
    if (kind != RECORD_IMMEDIATE && kind != RECORD_RESERVED) return false;
    if (!text_is_sound(t->start_time, RECORD_TIME_SIZE) || !text_is_sound(t->end_time, RECORD_TIME_SIZE) ||
        !name_is_sound(t->filename))
        return false;
    time_t start = time_atoi(t->start_time), end = time_atoi(t->end_time);
    return start != -1 && end != -1 && u32(start) <= u32(end);
}

// Clears what follows the NUL of each text, so that no stale bytes are stored and sent to clients.
static void copy_clean(RecordTask* to, const RecordTask* from) {
    *to = *from;
    for (auto [text, size] :
         {std::pair{to->start_time, RECORD_TIME_SIZE}, std::pair{to->end_time, RECORD_TIME_SIZE},
          std::pair{to->filename, RECORD_NAME_SIZE}}) {
        size_t len = strnlen(text, size_t(size));
        memset(text + len, 0, size_t(size) - len);
    }
}

// The node before which a reserved task [start, end] goes, or null when it overlaps a neighbour. A
// task may start at the second the last one ends; between two tasks it must start after the one
// before it ends and end before the one after it starts. Immediate tasks keep the front. `self`, the
// task being moved, is nobody's neighbour.
static RecordTaskNode* slot_for(time_t start, time_t end, const RecordTaskNode* self) {
    RecordTaskNode* head = &g_queue.head;
    RecordTaskNode* after = head->next;
    while (after != head &&
           (after == self || after->kind == RECORD_IMMEDIATE || u32(end) >= u32(after->start)))
        after = after->next;
    RecordTaskNode* before = after->prev == self ? self->prev : after->prev;
    if (before == head) return after;
    bool fits = after != head ? u32(before->end) < u32(start) : u32(start) >= u32(before->end);
    return fits ? after : nullptr;
}

// Adds `t` as a new task of `kind` (self null), or moves the reserved task `self` to the times and
// fields of `t`. On success the number is written back into `t`. Refusals are logged as `caller`'s.
static int place(RecordTask* t, int kind, RecordTaskNode* self, const char* caller) {
    if (!task_is_sound(t, kind)) {
        record_error(caller, __LINE__, "Task has a bad kind, time or file name\n");
        return REFUSED;
    }
    // One immediate task at a time: a second one, once the first runs, would stop it and start anew.
    RecordTaskNode* front = g_queue.head.next;
    if (kind == RECORD_IMMEDIATE && !self && front != &g_queue.head && front->kind == RECORD_IMMEDIATE) {
        record_error(caller, __LINE__, "an immediate task waits already\n");
        return REFUSED;
    }
    time_t start = time_atoi(t->start_time), end = time_atoi(t->end_time);
    RecordTaskNode* at = kind == RECORD_IMMEDIATE ? front : slot_for(start, end, self);
    if (!at) {
        record_error(caller, __LINE__, "record time conflict\n");
        return CONFLICT;
    }
    RecordTaskNode* n = self;
    if (n) {
        uint8_t no = n->task.no;
        copy_clean(&n->task, t);
        n->task.no = no;
        unlink_node(n);
    } else {
        if (!(n = take_node())) return REFUSED;
        copy_clean(&n->task, t);
        n->task.no = uint8_t(next_number());
        n->kind = kind;
        g_queue.count++;
    }
    n->start = start;
    n->end = end;
    link_before(n, at);
    t->no = n->task.no;
    return PLACED;
}

static void remove_node(RecordTaskNode* n) {
    unlink_node(n);
    give_back(n);
    g_queue.count--;
}

// Moves a repeating task on to its first occurrence after the current one that is not over and does
// not overlap another task, and places it there (adds it when `self` is null). An occurrence the box
// cannot record is skipped: left in the past, the task would be taken up again at once.
static int roll_over(RecordTask* t, RecordTaskNode* self) {
    time_t start = time_atoi(t->start_time), end = time_atoi(t->end_time), now = board_time();
    if (start == -1) return REFUSED;
    int w = weekday_of(start), days = 0;
    do days += days_to_next((w + days) % 7, t->mark);
    while (occurrence_status(later(start, days), later(end, days), now) == 2);
    for (int tries = 0; tries < kRollTries; tries++) {
        move_by_days(t, start, end, days);
        int rc = place(t, RECORD_RESERVED, self, __func__);
        if (rc != CONFLICT) return rc;
        days += days_to_next((w + days) % 7, t->mark);
    }
    RECORD_ERROR("no free time for task %d\n", t->no);
    if (self) remove_node(self);
    return REFUSED;
}

static int delete_node(int no, const char* caller) {
    if (no < 0) {
        record_error(caller, __LINE__, "task id <0\n");
        return -1;
    }
    RecordTaskNode* n = find_node(no);
    if (!n) {
        record_error(caller, __LINE__, "cann't find task id\n");
        return -1;
    }
    remove_node(n);
    return 0;
}

static void delete_all() {
    while (g_queue.head.next != &g_queue.head) remove_node(g_queue.head.next);
}

static bool write_tasks(FILE* out, void*) {
    int section = 0;
    for (RecordTaskNode* n = g_queue.head.next; n != &g_queue.head; n = n->next) {
        if (n->kind != RECORD_RESERVED) continue;
        const RecordTask& t = n->task;
        fprintf(out, "[task_%d]\n", section++);
        fprintf(out, "%-20s=%u\n", "no", unsigned(t.no));
        fprintf(out, "%-20s=%s\n", "start_time", t.start_time);
        fprintf(out, "%-20s=%s\n", "end_time", t.end_time);
        fprintf(out, "%-20s=%u\n", "disk_id", unsigned(t.disk_id));
        fprintf(out, "%-20s=%s\n", "filename", t.filename);
        fprintf(out, "%-20s=%u\n", "video_format", unsigned(t.video_format));
        fprintf(out, "%-20s=%u\n", "video_source", unsigned(t.video_source));
        fprintf(out, "%-20s=%u\n", "channel", unsigned(t.channel));
        fprintf(out, "%-20s=%d\n", "tv_freq", int32_t(t.tv_freq));
        fprintf(out, "%-20s=%u\n", "mark", unsigned(t.mark));
        fprintf(out, "%-20s=%u\n", "is_cover", unsigned(t.is_cover));
        fprintf(out, "%-20s=%u\n", "dayorweek", unsigned(t.dayorweek));
    }
    return true;
}

static int write_task_file() {
    if (Kel_File_Save(kTaskFile, 0644, write_tasks, nullptr) != 0) {
        RECORD_ERROR("cannot write %s: %s\n", kTaskFile, strerror(errno));
        return -1;
    }
    return 0;
}

// ---- queue functions

int task_queue_init() {
    std::scoped_lock l(g_queue.lock);
    delete_all();
    g_queue.held = -1;
    g_record_info.state = kRecIdle;
    return 0;
}

int task_queue_add(RecordTask* task, int kind) {
    std::scoped_lock l(g_queue.lock);
    if (!task || g_queue.count >= RECORD_TASK_MAX) {
        RECORD_ERROR("Task is null\n");
        return -1;
    }
    return place(task, kind, nullptr, __func__) == PLACED ? 0 : -1;
}

// Only reserved tasks are changed: an immediate one keeps the front until the scheduler starts it.
int task_queue_modify(RecordTask* task) {
    std::scoped_lock l(g_queue.lock);
    if (!task) {
        RECORD_ERROR("Task is null\n");
        return -1;
    }
    RecordTaskNode* n = find_node(task->no);
    if (!n || n->kind != RECORD_RESERVED) {
        RECORD_ERROR("cannt find task id\n");
        return -1;
    }
    return place(task, RECORD_RESERVED, n, __func__) == PLACED ? 0 : -1;
}

int task_queue_del(int no) {
    std::scoped_lock l(g_queue.lock);
    return delete_node(no, __func__);
}

int task_queue_del_all() {
    std::scoped_lock l(g_queue.lock);
    delete_all();
    return 0;
}

static void copy_out(const RecordTaskNode* n, RecordTaskNode* copy) {
    *copy = *n;
    copy->next = copy->prev = nullptr;
}

int task_queue_get(int no, RecordTaskNode* copy) {
    std::scoped_lock l(g_queue.lock);
    RecordTaskNode* n = find_node(no);
    if (!n || !copy) return -1;
    copy_out(n, copy);
    return 0;
}

int get_max_taskid() {
    std::scoped_lock l(g_queue.lock);
    return max_number();
}

int get_record_task(RecordTaskNode* front) {
    std::scoped_lock l(g_queue.lock);
    RecordTaskNode* n = g_queue.head.next;
    if (n == &g_queue.head || !front) {
        g_queue.held = -1;
        return -1;
    }
    copy_out(n, front);
    g_queue.held = n->task.no;
    return 0;
}

int dump_record_task() {
    std::scoped_lock l(g_queue.lock);
    return write_task_file();
}

int update_record_task(RecordTask* task) {
    if (!task) return -1;
    RecordTask t = *task;
    std::scoped_lock l(g_queue.lock);
    if (g_queue.held == t.no) g_queue.held = -1;
    int rc = -1;
    RecordTaskNode* n = find_node(t.no);
    if (!repeats(&t))
        rc = delete_node(t.no, __func__);
    else if (n && n->kind == RECORD_RESERVED)
        rc = roll_over(&t, n);
    else
        RECORD_ERROR("cannt find task id\n");
    write_task_file();
    return rc;
}

// ---- task file

// Lines are taken by position: in each group of 13 the first, the section line, is skipped and the
// values of the other twelve go to the fields in their fixed order, whatever their keys say.
static void set_field(RecordTask* t, int line, const char* value) {
    auto text = [&](char* field, size_t size) { snprintf(field, size, "%s", value); };
    int n = int(strtol(value, nullptr, 10));
    switch (line) {
        case 1:
            t->no = uint8_t(n);
            break;
        case 2:
            text(t->start_time, RECORD_TIME_SIZE);
            break;
        case 3:
            text(t->end_time, RECORD_TIME_SIZE);
            break;
        case 4:
            t->disk_id = uint8_t(n);
            break;
        case 5:
            text(t->filename, RECORD_NAME_SIZE);
            break;
        case 6:
            t->video_format = uint8_t(n);
            break;
        case 7:
            t->video_source = uint8_t(n);
            break;
        case 8:
            t->channel = uint16_t(n);
            break;
        case 9:
            t->tv_freq = uint32_t(n);
            break;
        case 10:
            t->mark = uint8_t(n);
            break;
        case 11:
            t->is_cover = uint8_t(n);
            break;
        case 12:
            t->dayorweek = uint8_t(n);
            break;
    }
}

int load_record_task() {
    task_queue_init();
    FILE* f = fopen(board_path(kTaskFile).c_str(), "r");
    if (!f) return -1;
    bool changed = false;
    std::vector<RecordTask> over;  // repeating tasks to move on once the others hold their places
    RecordTask t{};
    char* line = nullptr;
    size_t capacity = 0;
    for (int i = 0; getline(&line, &capacity, f) >= 0; i = (i + 1) % 13) {
        std::string text(line, strcspn(line, "\n"));
        text.resize(std::min(text.size(), kLineMax));
        if (i == 0) {
            t = RecordTask{};
            continue;
        }
        size_t eq = text.find('=');
        set_field(&t, i, eq == std::string::npos ? "" : text.c_str() + eq + 1);
        if (i < 12) continue;
        unsigned char status = 0;
        check_record_task(&t, &status);
        if (status != 2) {
            changed |= task_queue_add(&t, RECORD_RESERVED) != 0;
        } else {
            if (repeats(&t)) over.push_back(t);
            changed = true;
        }
    }
    free(line);
    fclose(f);
    std::scoped_lock l(g_queue.lock);
    for (RecordTask& r : over) {
        if (g_queue.count >= RECORD_TASK_MAX) {
            RECORD_ERROR("Task is null\n");
            break;
        }
        roll_over(&r, nullptr);
    }
    if (changed) write_task_file();
    return 0;
}

// ---- task interface

int add_record_task(RecordTask* task, int kind) {
    if (task && kind == RECORD_IMMEDIATE) {
        if (g_record_info.state != kRecIdle) return -1;
        time_t now = board_time();
        time_itoa(now, task->start_time);
        time_itoa(now + kImmediateLength, task->end_time);
        if (task_queue_add(task, kind) != 0) return -1;
        record_flag = 1;
        return 0;
    }
    if (task_queue_add(task, kind) != 0) return -1;
    dump_record_task();
    return 0;
}

int modify_record_task(RecordTask* task) {
    if (task_queue_modify(task) != 0) return -1;
    dump_record_task();
    return 0;
}

int del_record_task(int no) {
    if (task_queue_del(no) != 0) return -1;
    dump_record_task();
    return 0;
}

int del_all_record_task() {
    task_queue_del_all();
    dump_record_task();
    return 0;
}

int get_all_record_task(RecordTask* tasks, int capacity) {
    std::scoped_lock l(g_queue.lock);
    int count = 0;
    for (RecordTaskNode* n = g_queue.head.next; n != &g_queue.head && tasks && count < capacity; n = n->next)
        if (n->kind == RECORD_RESERVED) tasks[count++] = n->task;
    return count;
}
