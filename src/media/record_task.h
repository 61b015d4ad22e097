// Record task queue and task file.
//
// The recorder keeps its tasks in one ordered queue of at most 18: the immediate recordings at the
// front, newest first, then the scheduled ("reserved") tasks by start time, no two of which overlap.
// /dvs/record.ini holds the reserved tasks; it is rewritten whole and atomically after every change
// and read back at start-up. A repeating task moves on to its next weekday when its recording is
// over.
//
// Callers: the desktop, the schedule pages and the control protocol use the task interface; the
// record scheduler and the recording thread use the queue functions. Any thread: every walk and
// change of the queue, its count and its free-node pool happens under the queue's own lock, and
// nothing hands out a pointer into the queue; callers get copies.
//
// Owns: the queue and its nodes (taken from a free list, allocated only when it is empty, never
// freed), the task file, and the recorder's state words `g_record_info` and `record_flag`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

constexpr int RECORD_TASK_MAX = 18;   // tasks in the queue, immediate and reserved together
constexpr int RECORD_TASK_SIZE = 86;  // bytes of a packed RecordTask
constexpr int RECORD_TIME_SIZE = 20;  // a time text with its NUL
constexpr int RECORD_NAME_SIZE = 33;  // a file-name prefix with its NUL

enum RecordTaskKind { RECORD_IMMEDIATE = 0, RECORD_RESERVED = 1 };

// What Kel_is_recording reports.
enum RecordStatus { RECORD_IDLE = 0, RECORD_RUNNING = 1, RECORD_PAUSED = 2, RECORD_WAITING = 3 };

// The seven weekday bits of RecordTask::mark; a task with none of them is recorded once.
inline constexpr uint8_t kRecWeekdayMask = 0x7F;

// One recording task. Time texts are year:month:day:hour:minute in board local time. Exchanged with
// the menu and with clients in its packed form (record_task_pack / record_task_unpack).
struct RecordTask {
    uint8_t no;  // given by the queue, 0 in a new task
    char start_time[RECORD_TIME_SIZE];
    char end_time[RECORD_TIME_SIZE];
    uint8_t disk_id;                  // records to /mnt/disk_<disk_id>
    char filename[RECORD_NAME_SIZE];  // prefix of the part files, "first-YYMMDD-last" when repeating
    uint8_t video_format;             // VideoSizeCode to record with
    uint8_t video_source;             // VideoSource: 0 composite/TV input, 3 camera input
    uint16_t channel;                 // channel of the external receiver
    uint32_t tv_freq;                 // tuner frequency in 1/16 MHz, 0 none
    uint8_t mark;                     // weekday mask, bit (6 - weekday), Sunday 0x40; 0 once
    uint8_t is_cover;                 // kept for the menu and clients
    uint8_t dayorweek;                // repeat mode of the schedule page, kept for it
};

// One queue element; the queue functions hand out copies with both links null.
struct RecordTaskNode {
    RecordTaskNode* next;
    RecordTaskNode* prev;
    RecordTask task;
    int32_t kind;  // RecordTaskKind
    time_t start;  // the task's texts as seconds (a task whose texts do not convert is refused);
    time_t end;    // compared as unsigned 32-bit values
};

// The recorder state (a RecorderStep, below beside g_record_info): one word written by
// the scheduler, the menu, the control protocol and the recording thread, read by any. Every change
// wakes the threads that wait for one (a paused recording waits for its resume or stop, a shutdown
// for the end of the recording), so nobody polls it.
class RecorderState {
  public:
    operator int() const { return word_.load(); }
    int load() const { return word_.load(); }
    RecorderState& operator=(int state) {
        {
            std::scoped_lock l(lock_);
            word_.store(state);
        }
        changed_.notify_all();
        return *this;
    }
    bool compare_exchange_strong(int& expected, int desired) {
        bool done;
        {
            std::scoped_lock l(lock_);
            done = word_.compare_exchange_strong(expected, desired);
        }
        if (done) changed_.notify_all();
        return done;
    }
    // Waits until `done(state)` holds (at most `timeout`); returns the state then.
    template <class Done>
    int wait(Done done) {
        std::unique_lock l(lock_);
        changed_.wait(l, [&] { return done(word_.load()); });
        return word_.load();
    }
    template <class Done>
    int wait_for(std::chrono::milliseconds timeout, Done done) {
        std::unique_lock l(lock_);
        changed_.wait_for(l, timeout, [&] { return done(word_.load()); });
        return word_.load();
    }

  private:
    std::atomic<int> word_{0};
    std::mutex lock_;  // held across each change, so that a waiter cannot miss its wake-up
    std::condition_variable changed_;
};

// The values of g_record_info.state. A recording thread goes kRecOpenPart .. kRecWriting for each
// 30-minute part, kRecSplit closes a part for the next, and it ends through kRecStop in kRecIdle;
// kRecPaused and kRecWriting alternate while an immediate recording pauses. The scheduler sets
// kRecOpenPart when it starts the thread and kRecStop to stop it; the menu and the control protocol
// set kRecStop, kRecPaused and back; the thread sets the rest.
enum RecorderStep : int {
    kRecIdle = 0,       // no recording thread
    kRecOpenPart = 1,   // open the next file part
    kRecWaitVideo = 2,  // part open; waits for a frame that starts with a sequence parameter set
    kRecWaitAudio = 3,  // video track set; waits for the first audio frame (video is written)
    kRecWriting = 4,    // recording
    kRecSplit = 5,      // close the current part (30-minute split)
    kRecStop = 6,       // end the recording
    kRecPaused = 7,     // immediate recording paused
};

// The recorder's state words, each written by one thread at a time and polled by others.
struct RecordInfo {
    RecorderState state;           // a RecorderStep
    std::atomic<int> reserved{0};  // 1 while the recording that runs (or last ran) is a reserved task
    std::atomic<int> channel{-1};  // AV channel being recorded, -1 none
    std::atomic<int> cancel{0};    // set to cancel the scheduler's wait for a task's start
    std::atomic<int> waiting{0};   // 1 while the scheduler holds a channel and waits for a start
};
extern RecordInfo g_record_info;
// Set to 1 by add_record_task when it queues an immediate recording, so that the scheduler's naps end
// early; the scheduler clears it when it starts that recording.
extern std::atomic<int> record_flag;

// Packed form: little-endian, no gaps, RECORD_TASK_SIZE bytes. Unpack returns -1 when `len` is short.
void record_task_pack(const RecordTask* task, uint8_t out[RECORD_TASK_SIZE]);
int record_task_unpack(const uint8_t* in, size_t len, RecordTask* task);

// Task interface. All return 0 or -1, and each successful change of a reserved task rewrites the file.
// kind 1 queues a reserved task; kind 0 starts an immediate recording of six hours from now (its
// times are written into `task`), refused while a recording runs. The number given is written back.
// A task whose texts are not NUL-terminated within their fields, whose time texts hold a control
// character or do not convert, or whose file-name prefix holds anything but letters, digits, '.', '-' and '_'
// or holds
// ".." is refused: the prefix becomes part of a path on the disk and a line of the file.
int add_record_task(RecordTask* task, int kind);
// Replaces every field but the number of the reserved task with that number.
int modify_record_task(RecordTask* task);
int del_record_task(int no);
int del_all_record_task();
// Copies the reserved tasks, in queue order, into `tasks` (room for `capacity`); returns how many.
int get_all_record_task(RecordTask* tasks, int capacity);

// Queue functions. 0 or -1 unless told; the queue is unchanged by a refusal.
// Empties the queue (nodes go back to the pool) and sets the recorder state to 0.
int task_queue_init();
int task_queue_add(RecordTask* task, int kind);
int task_queue_modify(RecordTask* task);
int task_queue_del(int no);
int task_queue_del_all();
// Copy of the task with number `no`.
int task_queue_get(int no, RecordTaskNode* copy);
// Largest number in the queue, 0 when it is empty.
int get_max_taskid();
// Copy of the front task, the one the scheduler works on; -1 when the queue is empty. Until the copy
// is handed back through update_record_task (or the next call), its number is not given to a new
// task, even when the task is deleted meanwhile: the end of its recording must not touch another.
int get_record_task(RecordTaskNode* front);
// Loads /dvs/record.ini into an emptied queue (-1 when it cannot be opened): tasks still to come are
// queued in file order with new numbers; a one-time task that is over is dropped and a repeating one
// moved on to its first occurrence that is not over; a task the queue refuses (its times do not
// convert, say) is dropped with the refusal's line; the file is then rewritten when it changed.
int load_record_task();
// Rewrites /dvs/record.ini from the queue; -1 when it cannot be written (the queue keeps the change).
int dump_record_task();
// The recording of `task` (a copy from get_record_task) is over: a repeating task moves on to its next
// weekday, and on past occurrences that are over or overlap another task (one that finds no free
// occurrence soon is deleted); a one-time task is deleted. Then the file is rewritten. -1 for a null
// task, one the queue no longer holds, or one deleted for want of a free occurrence.
int update_record_task(RecordTask* task);
// Moves a repeating task's times on to its next weekday in the mask (seven days when it holds only
// its own) and the date part of its file name with them. Nothing for a mask without weekdays. -1 when
// the start does not convert, or when the name cannot take the date (the times are moved even then).
int update_cycle_record(RecordTask* task);
// *status := 3 when the start is still to come, 1 when it runs and ends more than 180 s from now,
// 2 when it is over (or ends within 180 s). -1 for a null argument.
int check_record_task(RecordTask* task, unsigned char* status);

// Time texts: five numbers year, month, day, hour and minute, each after exactly one separator,
// read as board local time with seconds 0; -1 when absent or malformed. time_itoa writes the numbers
// without leading zeros into `text` (RECORD_TIME_SIZE bytes).
time_t time_atoi(const char* text);
void time_itoa(time_t t, char* text);

// The recorder's one-line error form: "src/app/record:<line>:<function>: " and the text, flushed.
void record_error(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define RECORD_ERROR(...) record_error(__func__, __LINE__, __VA_ARGS__)
