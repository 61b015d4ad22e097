// MP4 playback engine: the player thread, its four workers and the control operations.
#include "media/kel_mp4_play.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "devices/kel_avchip.h"
#include "devices/kel_led.h"
#include "media/Kel_H264.h"
#include "media/kel_local_out.h"
#include "mpp/mpp_adec.h"
#include "mpp/mpp_ao.h"
#include "mpp/mpp_vdec.h"
#include "mpp/mpp_vo.h"
#include "osd/kel_ctl_playback.h"
#include "system/kel_debug.h"
#include "system/kel_pthread_mng.h"

static const char KEL_MODULE[] = "src/app/kel_mp4_play";

Mp4PlayInfo g_mp4_play_info;
AudioClock g_strTimer;
std::atomic<int> gMP4IsPlaying{0};
std::atomic<int> gReadInfoOkFlag{0};
std::atomic<int> suremp4playhasstopped{0};
std::atomic<int> mp4playpthreadstop{0};

namespace {

constexpr int kVdecChn = 0;
constexpr int kAdecChn = 0;
constexpr int kVoChn = 0;
constexpr int kAoDev = 0;
constexpr int kAoChn = 0;
constexpr uint32_t kTrickStepMs = 4000;
constexpr uint32_t kTrickFrames[3] = {30, 20, 10};  // shown per step at speed 1, 2, 3
constexpr int kWorkerPriority = 99;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<int>& state() {
    return g_mp4_play_info.state;
}

bool stopping() {
    return state() == PLAY_STATE_STOP;
}

// Every change of the player's state and of its workers' readiness is made under this lock and
// announced, so a worker that waits for play, for the first sound or for a stop wakes at once.
std::mutex g_player_lock;
std::condition_variable g_player_changed;
bool g_vdec_receiving = false;  // the video reader's decoder channel takes frames
bool g_adec_made = false;       // the audio reader's decoder channel exists

template <class Change>
void announce(Change change) {
    {
        std::scoped_lock l(g_player_lock);
        change();
    }
    g_player_changed.notify_all();
}

// Waits until `ready` holds or the player stops; true when it stopped.
template <class Ready>
bool wait_until(Ready ready) {
    std::unique_lock l(g_player_lock);
    g_player_changed.wait(l, [&] { return stopping() || ready(); });
    return stopping();
}

// A pause that a stop ends at once.
void wait_or_stop(std::chrono::microseconds wait) {
    std::unique_lock l(g_player_lock);
    g_player_changed.wait_for(l, wait, [] { return stopping(); });
}

// The output channel's pause and frame rate belong to the player's state: they change only with
// it, under the player's lock, and go back to running at full rate at every start and every stop,
// so a stop never leaves the channel holding the next file's first picture for ever.
void reset_output() {
    HI_MPI_VO_ChnResume(kVoChn);
    HI_MPI_VO_SetFrameRate(kVoChn, 0);
}

// Runs `change` (of the state, and of the channel with it) unless the player is stopping: its
// workers may have ended already, and a player sent back to play would wait for pictures that
// never come. True when it ran.
template <class Change>
bool unless_stopping(Change change) {
    bool ran = false;
    announce([&] {
        if (stopping()) return;
        change();
        ran = true;
    });
    return ran;
}

void set_state(int to) {
    unless_stopping([to] { state() = to; });
}

void set_stopped() {
    announce([] {
        state() = PLAY_STATE_STOP;
        reset_output();
    });
}

bool trick(int s) {
    return s >= PLAY_STATE_FORWARD1 && s <= PLAY_STATE_BACKWARD3;
}

// ---- Video reader

void* video_decode(void*) {
    Kel_PthreadMng_SetName("mp4 video read");
    Mp4PlayInfo& p = g_mp4_play_info;
    VDEC_ATTR_H264_S h264{p.width, p.height, 2, H264D_MODE_FRAME, 0};
    VDEC_CHN_ATTR_S attr{PT_H264, p.width * p.height * 2, &h264};
    if (int32_t rc = HI_MPI_VDEC_CreateChn(kVdecChn, &attr, nullptr)) {
        printf("HI_MPI_VDEC_CreateChn failed errno 0x%x \n", unsigned(rc));
        set_stopped();
        return nullptr;
    }
    if (int32_t rc = HI_MPI_VDEC_StartRecvStream(kVdecChn)) {
        printf("HI_MPI_VDEC_StartRecvStream failed errno 0x%x \n", unsigned(rc));
        set_stopped();
        return nullptr;
    }
    announce([] { g_vdec_receiving = true; });
    Mp4TrickPlay trick_play;
    for (;;) {
        int s = state();
        if (s == PLAY_STATE_STOP) break;
        if (s == PLAY_STATE_PAUSE) {
            wait_until([] { return state() != PLAY_STATE_PAUSE; });
            trick_play = Mp4TrickPlay{};
            continue;
        }
        uint32_t position = p.position;
        MP4_Frame frame;
        int rc = Mp4Play_VideoPass(p.handle, s, &trick_play, &position, &frame);
        if (rc < 0) {
            printf("mp4 read video frame error!!!\n");
            set_stopped();
            continue;
        }
        if (rc == 1) {
            set_stopped();
            break;
        }
        p.position = position;
        VDEC_STREAM_S stream{frame.pdata, frame.len, uint64_t(frame.pts) * 1000};
        // Waits while the stream buffer is full; stopping the channel at the player's end wakes it.
        if (HI_MPI_VDEC_SendStream(kVdecChn, &stream, 0) != 0) printf("vdec send stream failure!!!\n");
    }
    // The output may wait for a picture that will not come now: stopping the stream wakes it.
    HI_MPI_VDEC_StopRecvStream(kVdecChn);
    printf("video stop!!!!\n");
    return nullptr;
}

// ---- Video output

void* video2vo(void*) {
    Kel_PthreadMng_SetName("mp4 video out");
    printf("[pid]vdec_send2vo is %d\n", int(gettid()));
    bool first = true;
    int64_t base = 0;
    // The video reader makes the decoder channel after this worker has started.
    wait_until([] { return g_vdec_receiving; });
    while (!stopping()) {
        VDEC_DATA_S data;
        // Waits for a picture; the video reader stops the stream when it ends, which fails the wait.
        if (HI_MPI_VDEC_GetData(kVdecChn, &data, 0) != 0) continue;
        if (!data.valid) {
            printf("video frame not Valid\n");
            HI_MPI_VDEC_ReleaseData(kVdecChn, &data);
            continue;
        }
        if (int32_t rc = HI_MPI_VO_SendFrame(kVoChn, &data.frame))
            printf("[DEBUG] send to vo error :0x%d\n", rc);
        const int64_t pts = int64_t(data.frame.pts);
        if (first) {
            // The sound's clock starts with its first frame played, and only play plays sound: in a
            // trick, and while play drains the decoder after one, the pictures go on unpaced, and the
            // first picture played after the first sound sets the base.
            wait_until([] { return !g_strTimer.waiting_first || state() != PLAY_STATE_PLAY; });
            if (!g_strTimer.waiting_first) {
                base = pts - int64_t(g_strTimer.first_us.load());
                first = false;
            }
        } else if (int s = state(); s == PLAY_STATE_PLAY || s == PLAY_STATE_PAUSE) {
            int64_t lead = (pts - base) - int64_t(g_strTimer.latest_us.load());
            if (int us = Mp4Play_PaceSleepUs(lead)) wait_or_stop(std::chrono::microseconds(us));
        }
        HI_MPI_VDEC_ReleaseData(kVdecChn, &data);
    }
    printf("vo stop!!!!\n");
    printf("[thread] stop send frame to VO!\n");
    return nullptr;
}

// ---- Audio reader

void* audio_decode(void*) {
    Kel_PthreadMng_SetName("mp4 audio read");
    ADEC_CHN_ATTR_S attr{PT_AAC, 30, ADEC_MODE_STREAM, nullptr};
    if (int32_t rc = HI_MPI_ADEC_CreateChn(kAdecChn, &attr)) {
        printf("create aenc chn fail,err:%x\n", unsigned(rc));
        set_stopped();
        return nullptr;
    }
    announce([] { g_adec_made = true; });
    uint32_t seq = 0;
    for (;;) {
        int s = state();
        if (s == PLAY_STATE_STOP) {
            printf("audio decode stop!!!\n");
            break;
        }
        if (s != PLAY_STATE_PLAY) {
            wait_until([] { return state() == PLAY_STATE_PLAY; });
            continue;
        }
        MP4_Frame frame;
        int rc = MP4ReadAudioFrame(g_mp4_play_info.handle, &frame);
        if (rc < 0) {
            printf("mp4 read audio frame error!!!\n");
            set_stopped();
            continue;
        }
        if (rc == 1) {
            wait_until([] { return false; });  // the file's sound is out: only a stop ends the wait
            break;
        }
        g_strTimer.flowing = 1;
        AUDIO_STREAM_S stream{frame.pdata, frame.len, uint64_t(frame.pts) * 1000, seq++};
        int32_t sent;
        // A full decoder gives up after a while; the frame is offered again until the player stops.
        while (mpp_error_kind(sent = HI_MPI_ADEC_SendStream(kAdecChn, &stream)) == MPP_ERR_TIMEOUT &&
               !stopping()) {
        }
        if (sent != 0 && !stopping()) printf("send stream to adec fail:%0x\n", unsigned(sent));
    }
    return nullptr;
}

// ---- Audio output

void* ao(void*) {
    Kel_PthreadMng_SetName("mp4 audio out");
    AIO_ATTR_S attr{AUDIO_SAMPLE_RATE_32000,
                    AUDIO_BIT_WIDTH_16,
                    AIO_MODE_I2S_MASTER,
                    AUDIO_SOUND_MODE_STEREO,
                    1,
                    10,
                    1024};
    if (int32_t rc = HI_MPI_AO_SetPubAttr(kAoDev, &attr)) {
        printf("set ao attr err:0x%x\n", unsigned(rc));
        return nullptr;
    }
    if (int32_t rc = HI_MPI_AO_Enable(kAoDev)) {
        printf("enable ao dev err:0x%x\n", unsigned(rc));
        return nullptr;
    }
    if (int32_t rc = HI_MPI_AO_EnableChn(kAoDev, kAoChn)) {
        printf("enable ao chn err:0x%x\n", unsigned(rc));
        return nullptr;
    }
    g_strTimer.waiting_first = 1;
    // The audio reader makes the decoder channel after this worker has started.
    wait_until([] { return g_adec_made; });
    while (!stopping()) {
        AUDIO_FRAME_S frame;
        if (int32_t rc = HI_MPI_ADEC_GetData(kAdecChn, &frame)) {
            // A decoder with nothing to give waits a while and gives up: not a failure.
            if (mpp_error_kind(rc) != MPP_ERR_TIMEOUT) {
                printf("adec getdata failure:%0x\n", unsigned(rc));
                wait_or_stop(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (int32_t rc = HI_MPI_AO_SendFrame(kAoDev, kAoChn, &frame, 0)) {
            printf("ao send frame failure:%0x\n", unsigned(rc));
        } else {
            if (g_strTimer.waiting_first) {
                announce([&] {
                    g_strTimer.first_us = frame.time_stamp;
                    g_strTimer.waiting_first = 0;
                });
            }
            g_strTimer.latest_us = frame.time_stamp;
        }
        HI_MPI_ADEC_ReleaseData(kAdecChn, &frame);
    }
    printf("ao stop!!!!\n");
    return nullptr;
}

// ---- Control operations

// The decoder has taken in every frame sent and the output holds fewer than two pictures; a stop
// meanwhile ends the wait, as the workers that would drain them end with it.
void wait_drained() {
    for (VDEC_CHN_STAT_S s;
         !stopping() && HI_MPI_VDEC_Query(kVdecChn, &s) == 0 && s.left_stream_frames > 0;) {
        printf("wait...\n");
        sleep_ms(10);
    }
    for (VO_QUERY_STATUS_S s; !stopping() && HI_MPI_VO_Query(kVoChn, &s) == 0 && s.pics_held >= 2;)
        sleep_ms(30);
}

// The reader's handle while a player has one; `play`'s seek runs on another thread than the player,
// which destroys the reader at the file's end.
std::mutex g_handle_lock;

int play() {
    int s = state();
    if (s == PLAY_STATE_PAUSE) {
        unless_stopping([] { HI_MPI_VO_ChnResume(kVoChn); });
    } else if (trick(s)) {
        unless_stopping([s] {
            state() = PLAY_STATE_PAUSE;
            if (s >= PLAY_STATE_BACKWARD1) HI_MPI_VO_SetFrameRate(kVoChn, 100);
        });
        wait_drained();
        sleep_ms(40);
        unsigned position = g_mp4_play_info.position;
        printf("seek ts:%d\n", int(position));
        {
            std::scoped_lock l(g_handle_lock);
            if (g_mp4_play_info.handle) MP4SeekFrame(g_mp4_play_info.handle, &position);
        }
        sleep_ms(40);
    }
    g_strTimer.flowing = 0;
    set_state(PLAY_STATE_PLAY);
    return 0;
}

int playpause() {
    if (trick(state())) {
        play();
        sleep_ms(2000);
    }
    unless_stopping([] {
        HI_MPI_VO_ChnPause(kVoChn);
        state() = PLAY_STATE_PAUSE;
    });
    return 0;
}

template <int kState, int kRate>
int trick_speed() {
    if (state() == PLAY_STATE_PAUSE && unless_stopping([] { HI_MPI_VO_ChnResume(kVoChn); })) sleep_ms(1000);
    unless_stopping([] {
        HI_MPI_VO_SetFrameRate(kVoChn, kRate);
        state() = kState;
    });
    return 0;
}

int stop() {
    fflush(stdout);
    set_stopped();
    return 0;
}

// ---- Player thread

void fill_control_table(Mp4PlayInfo& p) {
    p.control[0] = play;
    p.control[1] = playpause;
    p.control[2] = trick_speed<PLAY_STATE_FORWARD1, 40>;
    p.control[3] = trick_speed<PLAY_STATE_FORWARD2, 50>;
    p.control[4] = trick_speed<PLAY_STATE_FORWARD3, 60>;
    p.control[5] = trick_speed<PLAY_STATE_BACKWARD1, -40>;
    p.control[6] = trick_speed<PLAY_STATE_BACKWARD2, -50>;
    p.control[7] = trick_speed<PLAY_STATE_BACKWARD3, -60>;
    p.control[8] = stop;
}

// Filled once, before any thread runs: the table never changes afterwards.
[[maybe_unused]] const bool g_table_filled = (fill_control_table(g_mp4_play_info), true);

// The player's start: everything of the last file forgotten, a clock waiting for its first sound.
void reset_player() {
    Mp4PlayInfo& p = g_mp4_play_info;
    p.width = p.height = p.duration = p.frame_rate = p.frame30 = 0;
    p.position = 0;
    g_strTimer.waiting_first = 1;
    g_strTimer.latest_us = 0;
    g_strTimer.first_us = 0;
    g_strTimer.flowing = 0;
    announce([] {
        state() = PLAY_STATE_PLAY;
        reset_output();
        g_vdec_receiving = g_adec_made = false;
    });
}

// A file that cannot be played: the notice, and the page learns it from the flag.
void refuse(const char* why) {
    ReturnForUnablePlayMp4OrMp4PlayEnd();
    gReadInfoOkFlag = -1;
    gMP4IsPlaying = 0;
    printf("%s\n", why);
}

struct Worker {
    void* (*entry)(void*);
    const char* failure;
};
// In the order they start: the audio output first, so that the clock waits for sound.
constexpr Worker kWorkers[] = {{ao, "create thread ao failure!"},
                               {audio_decode, "create thread audio_thread failure!"},
                               {video_decode, "create thread video_decode failure!"},
                               {video2vo, "create thread video2vo failure!"}};
enum { kAo, kAudioRead, kVideoRead, kVideoOut, kWorkerCount };

// Starts the workers; on a failure, stops the ones already started. The started ones' ids.
int start_workers(pthread_t (&ids)[kWorkerCount], bool (&started)[kWorkerCount]) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    board_thread_attr_realtime(&attr, kWorkerPriority);
    int rc = 0;
    for (int i = 0; i < kWorkerCount && rc == 0; i++) {
        started[i] = pthread_create(&ids[i], &attr, kWorkers[i].entry, nullptr) == 0;
        if (!started[i]) {
            printf("%s\n", kWorkers[i].failure);
            set_stopped();
            rc = -1;
        }
    }
    pthread_attr_destroy(&attr);
    return rc;
}

// The decoder takes its parameter sets from the stream only: a file that keeps them in its header
// alone (remuxed or cut on a PC) would show nothing. The reader is back at the start afterwards.
bool first_frame_has_sps(MP4FileHandle handle) {
    MP4_Frame frame;
    if (MP4ReadVideoFrame(handle, &frame) != 0) return false;
    bool found = false;
    nal_reader_t nal;
    nal_reader_init(&nal, frame.pdata, frame.len);
    while (!found && LoadNal(&nal)) found = h264_nal_unit_type(nal.nal) == H264_NAL_SPS;
    unsigned start = 0;
    return MP4SeekFrame(handle, &start) == 0 && found;
}

void play_file(const char* name) {
    reset_player();
    gMP4IsPlaying = 1;
    printf("mp4 file:%s\n", name);
    Mp4PlayInfo& p = g_mp4_play_info;
    MP4FileHandle handle = nullptr;
    if (MP4CreateReader(&handle, name) != 0) {
        refuse("create mp4 read handle failure!!!");
        return;
    }
    MP4_INFORHEADER info{};
    if (MP4ReadInfo(handle, &info) != 0 || !first_frame_has_sps(handle)) {
        MP4DestroyReader(handle);
        refuse("read mp4 header info failure!!!");
        return;
    }
    printf("width:%d  height:%d  framerate:%d fps  duration:%d sec\n", int(info.picWidth),
           int(info.picHeight), int(info.frameRate), int(info.duration / 1000));
    {
        std::scoped_lock l(g_handle_lock);
        p.handle = handle;
    }
    p.width = info.picWidth;
    p.height = info.picHeight;
    p.duration = info.duration;
    p.frame_rate = info.frameRate == 25 ? 25 : 30;
    p.frame30 = info.frameRate == 25 ? 0 : 1;
    g_strTimer.flowing = 0;
    printf("read mp4 info ok!!!!1\n");
    Kel_Driver_SetLed_Flash(LED_ACTIVITY);
    gReadInfoOkFlag = 1;
    audio_inport(5);

    pthread_t ids[kWorkerCount];
    bool started[kWorkerCount] = {};
    start_workers(ids, started);
    if (started[kVideoOut]) {
        pthread_join(ids[kVideoOut], nullptr);
        printf("joined thread4!!!!\n");
    }
    // Wakes a video reader that waits for room in the stream buffer: the output takes no more.
    HI_MPI_VDEC_StopRecvStream(kVdecChn);
    if (started[kVideoRead]) {
        pthread_join(ids[kVideoRead], nullptr);
        printf("joined thread3!!!!\n");
    }
    // The audio workers end by themselves at state 8; the channels go only after they have.
    for (int i : {kAudioRead, kAo})
        if (started[i]) pthread_join(ids[i], nullptr);
    HI_MPI_VDEC_DestroyChn(kVdecChn);
    HI_MPI_ADEC_DestroyChn(kAdecChn);
    HI_MPI_AO_DisableChn(kAoDev, kAoChn);
    HI_MPI_AO_Disable(kAoDev);
    {
        std::scoped_lock l(g_handle_lock);
        p.handle = nullptr;
    }
    MP4DestroyReader(handle);

    suremp4playhasstopped = 1;
    gMP4IsPlaying = 0;
    gReadInfoOkFlag = 0;
    printf("%s play stop!\n", name);
    CheckNextPlayList();
    if (!(g_playback_flg == 1 && g_playback_stop_flg != 1)) {
        audio_inport(g_local_audio_chnl);
        printf("\n[Play_MP4] Set Audio Back Chnnle:%d\n", int(g_local_audio_chnl));
    }
    g_playback_flg = 0;
    g_playback_stop_flg = 0;
    Kel_Driver_SetLed_Light(LED_ACTIVITY);
}

}  // namespace

void* mp4_play(void* fileName) {
    Kel_PthreadMng_SetName("mp4 play");
    if (fileName) play_file(static_cast<const char*>(fileName));
    return nullptr;
}

namespace {

// One backward step: 4 s before the last one's target. A seek lands on the key frame at or after
// its time, which may be up to a group of pictures later: the step goes on back, 4 s at a time,
// until it lands before where the last step began, so that backward never shows a later picture.
// At the start of the file the steps stay at 0, so its first frames show again.
void step_back(MP4FileHandle h, Mp4TrickPlay* t) {
    t->until = t->landed;
    unsigned landed;
    do {
        t->target = t->target > kTrickStepMs ? t->target - kTrickStepMs : 0;
        landed = t->target;
        if (MP4SeekFrame(h, &landed) != 0) landed = t->until;
    } while (landed >= t->until && t->target > 0);
    if (landed < t->landed) t->landed = landed;
    t->skip = 0;
}

}  // namespace

int Mp4Play_VideoPass(MP4FileHandle h, int s, Mp4TrickPlay* t, uint32_t* position, MP4_Frame* frame) {
    const bool backward = s >= PLAY_STATE_BACKWARD1 && s <= PLAY_STATE_BACKWARD3;
    if (s >= PLAY_STATE_FORWARD1 && s <= PLAY_STATE_FORWARD3) {
        if (t->skip == 0) {
            unsigned target = *position + kTrickStepMs;
            MP4SeekFrame(h, &target);
        }
        t->backward = false;
    } else if (backward) {
        if (!t->backward) {  // the first step goes back at once from where the reader is
            t->backward = true;
            t->target = t->landed = *position;
            t->skip = 0;
        }
        if (t->skip == 0) step_back(h, t);
    } else {
        *t = Mp4TrickPlay{};  // a trick after play starts with its first seek
    }
    for (;;) {
        int rc = MP4ReadVideoFrame(h, frame);
        if (rc != 0) return rc;
        // A step that reaches the pictures of the step before it (or the picture backward began
        // from) ends there; at the start of the file the first frames repeat whole.
        if (!backward || t->target == 0 || frame->pts < t->until) break;
        step_back(h, t);
    }
    if (trick(s)) t->skip = t->skip > 0 ? t->skip - 1 : kTrickFrames[(s - PLAY_STATE_FORWARD1) % 3];
    *position = frame->pts;
    return 0;
}

int Mp4Play_PaceSleepUs(int64_t d) {
    if (d > 129999) return 50000;
    if (d > 100000) return 45000;
    if (d > 60000) return 42000;
    if (d > 40000) return 40000;
    if (d > 34000) return 36000;
    if (d >= 0) return 31000;
    if (d >= -50000) return 26000;
    if (d >= -100000) return 23000;
    if (d > -150000) return 20000;
    return 0;
}

int play_control(int n) {
    if (n < 0 || n >= kPlayControlCount) return -1;
    if (n == PLAY_STATE_STOP && state() == PLAY_STATE_PAUSE) {
        play();
        sleep_ms(10);
    }
    return g_mp4_play_info.control[n]();
}

int GetTheStatusOfTheMp4Player(int* s) {
    if (s) *s = state();
    return 0;
}

int ReadCurTimeOfMp4(int* seconds) {
    if (seconds) *seconds = int(g_mp4_play_info.position / 1000);
    return 0;
}

int ReadTotalTimeOfMp4(int* seconds) {
    if (seconds) *seconds = int(g_mp4_play_info.duration / 1000);
    return 0;
}
