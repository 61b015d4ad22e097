// Record scheduler and recording control.
#include "media/record.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "devices/kel_ir_table.h"
#include "media/kel_encode_save.h"
#include "media/kel_local_out.h"
#include "media/kel_mp4_play.h"
#include "media/kel_mppavenc_init.h"
#include "system/kel_dvs_end.h"
#include "mpp/mpp_venc.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_rec_question.h"
#include "osd/kel_osd.h"
#include "system/kel_debug.h"
#include "system/kel_pthread_mng.h"

static const char KEL_MODULE[] = "src/app/record";

static constexpr int kLeadSeconds = 180, kNapSeconds = 55;

std::atomic<int> recConflict{0};
std::atomic<int> recTryGetChn{0};

// Number of the task being recorded: an immediate task has left the queue by then, so the front of
// the queue does not tell.
static std::atomic<int> g_running_no{0};
// The state a pause interrupted (1..5): set by the pause, read by the resume.
static std::atomic<int> g_paused_from{kRecWriting};
// The recording thread; started and joined only by the scheduler thread.
static std::thread g_record_thread;

// Both waits end when the board clock is moved forward past their end or set back before their
// beginning (the scheduler then looks at its task again), and never last longer than their seconds.
void record_sleep(int n) {
    for (BoardWait wait(unsigned(std::max(n, 0))); !wait.over() && !wait.clock_set_back();) {
        board_sleep(1);
        if (record_flag == 1) return;
    }
}

int waitRecTaskCanCancel(int n) {
    for (BoardWait wait(unsigned(std::max(n, 0))); !wait.over() && !wait.clock_set_back();) {
        if (g_record_info.cancel.exchange(0) == 1) return -1;
        board_sleep(1);
    }
    return g_record_info.cancel.exchange(0) == 1 ? -1 : 0;
}

int Kel_is_recording(int* reserved, int* taskNo) {
    int state = g_record_info.state;
    if (taskNo) *taskNo = 0;
    if (state >= kRecOpenPart && state <= kRecSplit) {
        if (taskNo) *taskNo = g_running_no;
        if (reserved) *reserved = g_record_info.reserved;
        return RECORD_RUNNING;
    }
    if (state == kRecPaused) {
        if (taskNo) *taskNo = g_running_no;
        if (reserved) *reserved = g_record_info.reserved;
        return RECORD_PAUSED;
    }
    if (g_record_info.waiting == 1) {
        if (reserved) *reserved = 1;
        return RECORD_WAITING;
    }
    if (reserved) *reserved = g_record_info.reserved;
    return RECORD_IDLE;
}

// The recording thread may end meanwhile: a stop written after its last word would leave the
// recorder stopping a recording that no longer runs.
int immediate_record_stop() {
    if (g_record_info.reserved == 1) return -1;
    int state = g_record_info.state;
    while (state != kRecIdle)
        if (g_record_info.state.compare_exchange_strong(state, kRecStop)) return 0;
    return -1;
}

int Reserve_record_stop() {
    if (g_record_info.state != kRecIdle && g_record_info.reserved == 1) {
        g_record_info.state = kRecStop;
        return 0;
    }
    if (g_record_info.waiting == 1) {
        g_record_info.cancel = 1;
        board_sleep(2);
        return 0;
    }
    return -1;
}

// Only a recording that runs is paused: a pause must neither hide a stop nor report a recording
// that has ended.
int immediate_record_pending() {
    if (g_record_info.reserved == 1) return -1;
    int state = g_record_info.state;
    while (state >= kRecOpenPart && state <= kRecSplit)
        if (g_record_info.state.compare_exchange_strong(state, kRecPaused)) {
            g_paused_from = state;
            return 0;
        }
    return state == kRecPaused ? 0 : -1;
}

// Back to the state the pause interrupted (a part whose tracks are not set yet must still get them).
// The recording thread sets the busy flag, asks for an IDR frame and begins the feed again itself
// when it leaves the pause: done here, they could come while the paused thread still clears ring 2
// and be undone by it.
int immediate_record_restart() {
    if (g_record_info.reserved == 1) return -1;
    int channel = g_record_info.channel;
    if (channel != 0 && channel != 1) return -1;
    int paused = kRecPaused;
    g_record_info.state.compare_exchange_strong(paused, g_paused_from);
    return 0;
}

void record_shutdown() {
    if (g_record_info.state == kRecIdle) return;
    g_record_info.state = kRecStop;
    g_record_info.state.wait_for(std::chrono::seconds(10), [](int state) { return state == kRecIdle; });
}

// The task is over without (more) recording: a repeating one moves on, the others leave the queue.
// The log says which task and why.
static void drop(RecordTaskNode& t, const char* why) {
    KEL_ERROR("Record task %s dropped: %s\n", t.task.filename, why);
    update_record_task(&t.task);
}

// Compared as unsigned 32-bit values, as the queue compares them.
static bool task_over(const RecordTaskNode& t) {
    return uint32_t(t.end) <= uint32_t(board_time());
}

int record_claim_channel(int channel, int kind) {
    auto hold = Kel_AvChn_Hold();
    bool ours = kind == RECORD_IMMEDIATE ? AVEnc_Schu_CheckUsedChn(channel, AVENC_CB_LOCAL) == 1
                                         : AVEnc_Schu_GetUnUseChn(channel) == channel;
    return ours && AVEnc_CB_Reg_Save(channel) ? 0 : -1;
}

static void release_feed(int channel) {
    AVEnc_CB_Save_Stop(channel);
    AVEnc_CB_Remove(channel, AVENC_CB_SAVE);
    g_record_info.channel = -1;
    g_record_info.waiting = 0;
}

// Stops the running recording and waits until its thread has ended.
static void stop_recording() {
    if (g_record_info.state != kRecIdle) g_record_info.state = kRecStop;
    if (g_record_thread.joinable()) g_record_thread.join();
}

static void start_recording(RecordTaskNode& t, int channel, bool wait) {
    bool reserved = t.kind == RECORD_RESERVED;
    g_record_info.waiting = 1;
    g_record_info.cancel = 0;
    static const int kRates[] = {0, 512, 1024, 0, 1500};  // kbit/s by video_format; 0 keeps the size's
    if (t.task.video_format < 5 && kRates[t.task.video_format])
        Kel_VENC_SetSingleAttr(channel, VENC_SINGAL_BITRATE, kRates[t.task.video_format]);
    g_dvs_server.chn_av[channel].auto_bitrate = 0;
    if (create_record_folder(t.task.disk_id) != 0) {
        if (reserved) DispRecordError(0, 0);
        board_sleep(1);
        drop(t, "no record folder on its disk");
        release_feed(channel);
        return;
    }
    // A stop while the task still waits (up to its start, and the second after the channel digits)
    // cancels it.
    auto cancelled = [&](int seconds) {
        if (waitRecTaskCanCancel(seconds) == 0) return false;
        printf("Record task cancel in waiting\n");
        release_feed(channel);
        if (reserved) {
            drop(t, "cancelled while it waited");
        } else {
            task_queue_del(t.task.no);
            dump_record_task();
        }
        return true;
    };
    // The wait for the start is measured again when it ends before it: a clock set back past the
    // lead gives the channel up, and the task is prepared again in time.
    for (bool waiting = wait; waiting; waiting = board_time() < t.start) {
        time_t left = std::max<time_t>(0, t.start - board_time());
        if (left > kLeadSeconds) {
            release_feed(channel);
            return;
        }
        if (cancelled(int(left))) return;
    }
    if (reserved && t.task.video_source == VIDEO_SOURCE_CV) {
        // The external receiver feeding the input tunes the task's channel.
        printf("Rec Channel: %d\n", t.task.channel);
        Kel_Driver_IRSetChn(t.task.channel, kIrMobileTable);
        if (cancelled(1)) return;
    }
    AVEnc_CB_Save_Begin(channel);
    g_record_info.channel = channel;
    HI_MPI_VENC_RequestIDR(gAllChnConf.chn[channel].venc_chn);
    g_running_no = t.task.no;
    g_record_info.reserved = reserved ? 1 : 0;
    g_record_info.state = kRecOpenPart;
    g_record_info.waiting = 0;
    RecordJob job{t.task, t.kind, t.start, t.end, channel};
    // An immediate recording that ended by itself (end time, full disk) is still to be joined.
    if (g_record_thread.joinable()) g_record_thread.join();
    try {
        g_record_thread = std::thread([job] { record_process(job); });
    } catch (const std::system_error&) {
        RECORD_ERROR("create thread record_process failure!\n");
        // Nothing records: the recorder must not report a recording, nor refuse the next task.
        g_record_info.state = kRecIdle;
        release_feed(channel);
        drop(t, "no recording thread");
        return;
    }
    if (reserved) {
        printf("reserved record...\n");
        g_record_thread.join();
        return;
    }
    printf("immediate record...\n");
    task_queue_del(t.task.no);
    dump_record_task();
    record_flag = 0;
    record_sleep(kNapSeconds);
}

static void run_immediate(RecordTaskNode& t) {
    if (g_record_info.state != kRecIdle && g_record_info.reserved == 1) {
        printf("record task conflict!\n");
        drop(t, "a scheduled recording runs");
        return;
    }
    stop_recording();
    int channel = t.task.video_source;
    // The look at the TV output and the registration are one step: the SOURCE key or a login may
    // move the output meanwhile.
    if ((channel != 0 && channel != 1) || record_claim_channel(channel, RECORD_IMMEDIATE) != 0) {
        KEL_ERROR("No AVEncChn for assignment\n");
        drop(t, "its source is not on the TV");
        return;
    }
    Kel_AVChn_Reset(channel, 4, 37);
    start_recording(t, channel, false);
}

// Asks the viewer on caution page `page` and waits up to 70 board seconds for the answer in `word`;
// with `release_left` seconds left the scheduler answers 2 itself through the page. The answer, 0
// when none came (the page's code 2 is dropped in standby).
static int ask_viewer(int page, std::atomic<int>& word, int release_left) {
    constexpr int kQuestionSeconds = 70;
    word = 0;
    SendSoftMsg(page, kOsdFocusCode);
    BoardWait wait(kQuestionSeconds);
    bool released = false;
    int answer;
    for (; (answer = word) == 0 && !wait.over(); board_sleep(1)) {
        if (!released && int(wait.left()) <= release_left) {
            SendSoftMsg(page, KEY_2);
            released = true;
        }
    }
    return answer;
}

// Frees the task's channel `src` from the TV output, through the desktop's keys: the window closes
// (with `src` swapped into it first), or the TV goes to standby when `src` is its main picture.
// Nothing is sent for a channel the TV does not hold, so a TV already in standby stays off.
static void free_tv_channel(int src) {
    int window = -1;
    if (isPIPOpen(&window)) {
        if (window != src) Kel_LocalOut_PIPSwap();
        SendSoftMsg(kDesktop, KEY_PIP);
        board_sleep(1);
    } else if (AVEnc_Schu_GetUnUseChn(src) != src && AVEnc_Schu_CheckUsedChn(src, AVENC_CB_LOCAL)) {
        SendSoftMsg(kDesktop, KEY_POWER);
        board_sleep(2);
    }
}

// A running recording in the task's way: a reserved one wins; an immediate one is stopped unless the
// viewer keeps it (page 90), and the TV then lets go of the channel. false when the task is given up.
static bool settle_running_recording(int src) {
    if (g_record_info.state == kRecIdle) return true;
    if (g_record_info.reserved == 1) return false;
    int answer = ask_viewer(kCautionRecConflict, recConflict, 10);
    if (answer != 1) {
        stop_recording();
        free_tv_channel(src);
    }
    Caution_Question_End(kCautionRecConflict);
    return answer != 1;
}

// The channel `src` for the task, its recording feed registered: free already, or freed from the TV
// output when the viewer lets it go (page 91), or by the clients that watch it, asked in turn. The
// reason when it cannot be had, else nullptr.
static const char* win_channel(int src) {
    if (record_claim_channel(src, RECORD_RESERVED) == 0) return nullptr;
    KEL_ERROR("No AVEncChn for assignment\n");
    // The TV output's main picture or its window: with the window open both channels are the TV's.
    if (!AVEnc_Schu_CheckUsedChn(src, AVENC_CB_LOCAL)) {
        if (Kel_RecQuestion_AskClients(src) != 0) return "its clients keep the channel";
        return record_claim_channel(src, RECORD_RESERVED) == 0 ? nullptr : "the channel was taken again";
    }
    int answer = ask_viewer(kCautionRecTryGetChn, recTryGetChn, 15);
    if (answer != 1) {
        free_tv_channel(src);
        board_sleep(5);
    }
    Caution_Question_End(kCautionRecTryGetChn);
    if (answer == 1) return "the viewer keeps the channel";
    if (record_claim_channel(src, RECORD_RESERVED) != 0) return "the TV did not let the channel go";
    Kel_Printf(LOG_INFO, "One Use Release Chn for Rec\n");
    return nullptr;
}

static void run_reserved(RecordTaskNode& t) {
    if (t.start - board_time() > kLeadSeconds) {
        record_sleep(kNapSeconds);
        return;
    }
    // A source without an AV channel is dropped before anything looks at a channel.
    int src = AVEnc_GetChn_FromSource(t.task.video_source);
    if (src < 0) {
        KEL_ERROR("No AVEncChn for assignment\n");
        drop(t, "its source has no AV channel");
        return;
    }
    // A local playback holds the TV output and the disk: the viewer decides on page 90.
    if (gMP4IsPlaying) {
        int answer = ask_viewer(kCautionRecConflict, recConflict, 10);
        if (answer != 1) {
            Playback_Stop();
            gMP4IsPlaying = 0;
        }
        Caution_Question_End(kCautionRecConflict);
        if (answer == 1) {
            printf("record task conflict!\n");
            drop(t, "the viewer keeps the playback");
            return;
        }
        // The live output is back on the task's channel: standby gives the channel up.
        if (AVEnc_Schu_GetUnUseChn(src) != src && AVEnc_Schu_CheckUsedChn(src, AVENC_CB_LOCAL)) {
            SendSoftMsg(kDesktop, KEY_POWER);
            board_sleep(2);
        }
    }
    // A client's transfer of a recorded file holds the disk and its channel: its owner decides.
    if (Kel_RecQuestion_AskTransferOwners(src) != 0 || !settle_running_recording(src)) {
        printf("record task conflict!\n");
        drop(t, "a transfer or a recording keeps the channel");
        return;
    }
    // The questions may have taken minutes.
    if (task_over(t)) {
        drop(t, "its end has passed");
        return;
    }
    if (const char* why = win_channel(src)) {
        drop(t, why);
        return;
    }
    int signal = Kel_Driver_GetIsHaveSignal(src + 1);
    printf("source: %d %d\n", t.task.video_source, signal);
    if (t.task.video_source == VIDEO_SOURCE_CV && !signal) {
        // The external receiver is in standby: its power key wakes it.
        ir_send_stream(kIrKeyPower, kIrMobileTable);
        board_sleep(3);
        if (!Control_Desktop_IsPowerOn()) Kel_LocalOut_Standby();
    }
    Kel_AVChn_Reset(src, t.task.video_format, 37);
    start_recording(t, src, true);
}

static void* record(void*) {
    while (!Kel_Dvs_Stopping()) {
        RecordTaskNode t;
        if (get_record_task(&t) != 0) {
            printf("no record task!\n");
            record_sleep(kNapSeconds);
            continue;
        }
        // A task already over (the clock moved past it) touches no channel: a rebuild would disturb
        // the channel's viewers for a recording that ends at once.
        if (task_over(t))
            drop(t, "its end has passed");
        else if (t.kind == RECORD_IMMEDIATE)
            run_immediate(t);
        else if (t.kind == RECORD_RESERVED)
            run_reserved(t);
        else
            drop(t, "unknown kind");
    }
    // The clean stop: a recording begun after the stop closed the running one is closed as well.
    stop_recording();
    return nullptr;
}

int Dvs_Record() {
    // Loaded before the thread exists: loading empties the queue, which must not meet a task that
    // the menu or a client adds meanwhile.
    g_record_info.waiting = 0;
    g_record_info.state = kRecIdle;
    g_record_info.reserved = 0;
    g_record_info.channel = -1;
    g_record_info.cancel = 0;
    load_record_task();
    pthread_t tid;
    if (Kel_PthreadMng_Create("record", &tid, nullptr, record, nullptr) != 0) {
        printf("%s:%d:%s: create thread record failure!\n", "src/app/record", __LINE__, __func__);
        return -1;
    }
    return 0;
}
