// Recording feed and recording thread.
#include "media/kel_encode_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_disk.h"
#include "devices/kel_led.h"
#include "media/Kel_MP4.h"
#include "media/kel_mppavenc_init.h"
#include "mpp/mpp_venc.h"
#include "net/kel_server_state.h"
#include "osd/kel_osd.h"
#include "system/kel_board_tick.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_ring_buf.h"

static const char KEL_MODULE[] = "src/app/kel_encode_save";

static RingBuffer& record_ring() {
    return g_avdata_rb[2];
}

static uint32_t get_le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
static void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

AVEncCallback* AVEnc_CB_Reg_Save(int channel) {
    void* memory = calloc(1, sizeof(RecordFeedState));
    if (!memory) {
        KEL_ERROR("[AVSAVE] not enough memory\n");
        return nullptr;
    }
    new (memory) RecordFeedState{};
    AVEncCallback* cb = AVEnc_CB_Reg(channel, AVENC_CB_SAVE, memory, 1);
    if (!cb) {
        free(memory);
        return nullptr;
    }
    cb->chn_id = channel;
    cb->stream = av_save_file;
    cb->active = 0;
    return cb;
}

// The channel's feed record, or null after the message of an empty slot.
static AVEncCallback* save_callback(int channel) {
    AVEncCallback* cb = AVEnc_CB_Get(channel, AVENC_CB_SAVE);
    if (!cb) printf("Callback save function is NULL\n");
    return cb;
}

int AVEnc_CB_Save_Begin(int channel) {
    AVEncCallback* cb = save_callback(channel);
    if (!cb) return -1;
    cb->active = 1;
    return 0;
}

int AVEnc_CB_Save_Stop(int channel) {
    AVEncCallback* cb = save_callback(channel);
    if (!cb) return -1;
    cb->active = 0;
    // A stream thread hands out each pair under the registry lock: once the lock has been taken
    // again, no feed call that saw the flag still set is running, and the ring has no writer.
    AVEnc_CB_Get(channel, AVENC_CB_SAVE);
    static_cast<RecordFeedState*>(cb->user)->started = 0;
    return 0;
}

// The NAL type of the unit behind a 3- or 4-byte start code at `p`, or -1.
static int nal_type(const uint8_t* p, uint32_t len) {
    if (len >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return p[4] & 0x1f;
    if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1) return p[3] & 0x1f;
    return -1;
}

int av_save_file(int, AVENC_STREAM_S* pair, int, void* user) {
    auto* state = static_cast<RecordFeedState*>(user);
    if (!state || !pair) {
        printf("[AVLIVE] av save args is NULL\n");
        return -1;
    }
    // One record buffer per stream thread: the feed must not allocate per frame.
    thread_local std::vector<uint8_t> record(RECORD_FRAME_MAX);
    for (uint32_t f = 0; f < pair->video_count; f++) {
        const VENC_STREAM_S& frame = pair->video[f];
        if (!state->started && frame.pack_count > 0 &&
            nal_type(frame.packs[0].addr[0], frame.packs[0].len[0]) == 7)
            state->started = 1;
        uint32_t length = 0;
        bool fits = true;
        for (uint32_t k = 0; k < frame.pack_count && fits; k++) {
            for (int seg = 0; seg < 2; seg++) {
                uint32_t n = frame.packs[k].len[seg];
                if (n == 0) continue;
                if (5 + length + n > RECORD_FRAME_MAX) {
                    fits = false;
                    break;
                }
                memcpy(&record[5 + length], frame.packs[k].addr[seg], n);
                length += n;
            }
        }
        if (!fits || !state->started) continue;
        record[0] = RECORD_FRAME_VIDEO;
        put_le32(&record[1], length);
        Kel_RingBuf_Write(&record_ring(), record.data(), 5 + length);
    }
    for (uint32_t f = 0; f < pair->audio_count && state->started; f++) {
        const AUDIO_STREAM_S& frame = pair->audio[f];
        if (5 + frame.len > RECORD_FRAME_MAX) continue;
        record[0] = RECORD_FRAME_AUDIO;
        put_le32(&record[1], frame.len);
        memcpy(&record[5], frame.stream, frame.len);
        Kel_RingBuf_Write(&record_ring(), record.data(), 5 + frame.len);
    }
    return 0;
}

int check_diskspace(int disk) {
    uint64_t free_bytes = 0;
    if (board_free_space(Kel_Disk_RecordFolder(disk), &free_bytes) != 0) return 1;
    return (free_bytes >> 20) < 100 ? 1 : 0;
}

int create_record_folder(int disk) {
    if (kel_check_storage_exist() != 1) return -1;
    std::string mount = board_path(Kel_Disk_Mount(disk));
    if (access(mount.c_str(), R_OK | W_OK) != 0) return -1;
    bool made = mkdir((mount + "/record/").c_str(), 0777) == 0;
    if (!made && errno != EEXIST) {
        perror("mkdir:");
        return -1;
    }
    // A `record` that is a link (or a file) is no record folder: no recording goes through it.
    int folder = Kel_Disk_OpenRecordFolder(disk);
    if (folder < 0) {
        perror("record folder");
        return -1;
    }
    close(folder);
    printf(made ? "create record folder success!\n" : "record folder exist!\n");
    return 0;
}

// Flushes the disk of the recording: its file system only, not every disk of the host.
static void sync_disk(int disk) {
    int fd = open(board_path(Kel_Disk_Mount(disk)).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

static void request_idr(int channel) {
    if (channel == 0 || channel == 1) HI_MPI_VENC_RequestIDR(gAllChnConf.chn[channel].venc_chn);
}

namespace {

// One recording: the part being written and the clocks of its timeline.
class Recorder {
  public:
    explicit Recorder(const RecordJob& job) : job_(job), part_start_(job.start) {}

    int run() {
        std::vector<uint8_t> buf(RECORD_FRAME_MAX);
        bool pending = false;  // buf holds a record still to be handled
        uint32_t length = 0;
        for (;;) {
            int state = publish();
            if (state == kRecStop) break;
            if (state == kRecPaused) {
                pause();
                pending = false;
                continue;
            }
            if (stage_ == kRecSplit) split();
            if (!pending) {
                if (Kel_RingBuf_Read(&record_ring(), buf.data(), RECORD_FRAME_MAX, &length) < 0) {
                    // The feed may stop delivering (a channel that fails to reopen): the end of
                    // the task must not depend on the next record.
                    if (board_time() >= job_.end)
                        g_record_info.state.compare_exchange_strong(state, kRecStop);
                    // A tick at most, so a stop, pause or split request is seen as on the board.
                    Kel_RingBuf_WaitData(&record_ring(), kBoardTick);
                    continue;
                }
                if (length < 5 || get_le32(&buf[1]) > length - 5) continue;
                pending = true;
            }
            pending = handle(buf[0], &buf[5], get_le32(&buf[1]));
        }
        finish();
        return 0;
    }

  private:
    // Handles one record; true when it must be handled again (in the next part).
    bool handle(uint8_t type, uint8_t* data, uint32_t len) {
        bool video = type == RECORD_FRAME_VIDEO;
        bool key = video && nal_type(data, len) == 7;
        if (stage_ == kRecOpenPart && !open_part()) return false;
        if (stage_ == kRecWaitVideo) {
            if (!key) {
                printf("wait for i frame...\n");
                return false;
            }
            // A whole configuration: a rebuild meanwhile (a country change) must not give a 0x0 header.
            VENC_ATTR_H264_S h264 = Kel_AvChn_H264(channel());
            MP4_INFORHEADER info = {h264.width, h264.height, h264.vi_framerate, 0};
            printf("w:%d  h:%d  f:%d\n", int(info.picWidth), int(info.picHeight), int(info.frameRate));
            if (!track_set("Video", MP4SetVideoParams(mp4_, &video_track_, reinterpret_cast<char*>(data),
                                                      int(len), &info))) {
                // No later frame brings a frame rate: the part would hold nothing until the task's end.
                if (info.frameRate == 0) g_record_info.state = kRecStop;
                return false;
            }
            advance(kRecWaitAudio);
            write(type, data, len);
        } else if (stage_ == kRecWaitAudio) {
            if (type == RECORD_FRAME_AUDIO) {
                if (!track_set("Audio", MP4SetAudioParams(mp4_, &audio_track_, data))) return false;
                advance(kRecWriting);
            }
            write(type, data, len);
        } else if (stage_ == kRecWriting) {
            write(type, data, len);
        } else {
            return false;
        }
        return after_record(key);
    }

    // A failed track set-up waits for the next suitable frame.
    static bool track_set(const char* track, int rc) {
        printf("Set MP4 %s Params %s\n", track, rc == 0 ? "success!" : "failure!!!");
        return rc == 0;
    }

    // Step after each record of states 3 and 4: the disk, the end of the task, the 30-minute split.
    bool after_record(bool key) {
        if (++count_ % 3000 == 0 && check_diskspace(job_.task.disk_id)) {
            g_record_info.state = kRecStop;
            DispRecordError(1, job_.kind);
            return false;
        }
        time_t now = board_time();
        if (now >= job_.end) {
            advance(kRecStop);
            return false;
        }
        // A clock set back before the part's start measures the part again from now, or the part
        // would not split until the clock is back where it was.
        if (now < part_start_) part_start_ = now;
        if (now - part_start_ > 1799 && key) {
            part_start_ = now;
            advance(kRecSplit);
            return true;
        }
        return false;
    }

    void write(uint8_t type, uint8_t* data, uint32_t len) {
        int failed = 0;
        if (type == RECORD_FRAME_AUDIO && len > 7) {
            failed = MP4WriteAudioFrame(mp4_, audio_track_, data + 7, int(len - 7));
            if (failed) printf("MP4 Write Audio Frame failure!!!\n");
            audio_ms_ += 32;
        } else if (type == RECORD_FRAME_VIDEO) {
            failed = MP4WriteVideoFrame(mp4_, video_track_, reinterpret_cast<char*>(data), int(len),
                                        (audio_ms_ - video_ms_) * 90);
            if (failed) printf("MP4 Write Video Frame failure!!!\n");
            video_ms_ = audio_ms_;
        }
        if (failed) g_record_info.state = kRecStop;
    }

    // A part never replaces a file (the writer truncates): a part of an earlier recording under the
    // same prefix, as a repeating task whose name could not take the new date leaves, is kept, and
    // this part takes the next free number. The recorder is the only writer of its folder, so a
    // name found free stays free until the writer creates it.
    bool open_part() {
        const std::string folder = Kel_Disk_RecordFolder(job_.task.disk_id);
        char path[160];
        struct stat st;
        for (;; part_++) {
            snprintf(path, sizeof path, "%s/%s_%03d.mp4", folder.c_str(), job_.task.filename, part_);
            if (lstat(board_path(path).c_str(), &st) != 0) break;
        }
        printf("filename:%s\n", path);
        if (MP4CreateWriter(&mp4_, board_path(path).c_str()) != 0) {
            mp4_ = nullptr;
            printf("Create MP4 file writer handle failure!!!\n");
            g_record_info.state = kRecStop;
            return false;
        }
        g_dvs_server.recording = 1;
        if (job_.kind == RECORD_RESERVED) Kel_Driver_SetLed_Flash(LED_ACTIVITY);
        if (first_part_ && job_.kind == RECORD_IMMEDIATE) Record_Timer_thread_creat(0);
        first_part_ = false;
        audio_ms_ = video_ms_ = 0;
        printf("Create MP4 file writer handle success!\n");
        advance(kRecWaitVideo);
        return true;
    }

    void close_part() {
        if (!mp4_) return;
        MP4DestroyWriter(mp4_);
        mp4_ = nullptr;
    }

    void split() {
        close_part();
        printf("MP4 record stop!\n");
        request_idr(channel());
        part_++;
        advance(kRecOpenPart);
    }

    // The feed stops for the pause, so the part gets no frames of the paused time; the audio clock
    // stands still meanwhile and the timeline goes on without a gap after the resume. The resume
    // only sets the state: the feed begins again here, once ring 2 has been cleared, so that
    // clearing it cannot take the key frame the resume asks for.
    void pause() {
        AVEnc_CB_Save_Stop(channel());
        sync_disk(job_.task.disk_id);
        Kel_RingBuf_Clear(&record_ring());
        g_dvs_server.recording = 0;
        if (g_record_info.state.wait([](int state) { return state != kRecPaused; }) == kRecStop) return;
        g_dvs_server.recording = 1;
        request_idr(channel());
        AVEnc_CB_Save_Begin(channel());
    }

    void finish() {
        close_part();
        if (job_.kind == RECORD_RESERVED) update_record_task(&job_.task);
        int chn = channel();
        g_dvs_server.recording = 0;
        AVEnc_CB_Save_Stop(chn);
        AVEnc_CB_Remove(chn, AVENC_CB_SAVE);
        g_record_info.channel = -1;
        sync_disk(job_.task.disk_id);
        Kel_RingBuf_Clear(&record_ring());
        if (job_.kind == RECORD_RESERVED) Kel_Driver_SetLed_Light(LED_ACTIVITY);
        printf("Record End...\n");
        // Last, so that whoever waits for the recorder to be idle finds everything released.
        g_record_info.state = kRecIdle;
        Record_Timer_Join();
    }

    // The part's own stage (kRecOpenPart..kRecStop) is what the thread acts on; the state word
    // shows it, except while a stop or a pause that another thread set is pending, which it keeps.
    void advance(int to) {
        stage_ = to;
        publish();
    }

    // Shows the stage in the state word again where a pause left the word behind it: the resume
    // puts back the state it interrupted, which may lag the part (opened, or its tracks set, while
    // the pause came). Returns the state word.
    int publish() {
        int state = g_record_info.state;
        while (state != kRecStop && state != kRecPaused && state != stage_)
            if (g_record_info.state.compare_exchange_strong(state, stage_)) state = stage_;
        return state;
    }

    int channel() const { return job_.channel; }

    RecordJob job_;
    MP4FileHandle mp4_ = nullptr;
    unsigned video_track_ = 0, audio_track_ = 0;
    int stage_ = kRecOpenPart;  // the scheduler starts the thread in that state
    int part_ = 0;
    bool first_part_ = true;
    time_t part_start_;
    uint64_t audio_ms_ = 0, video_ms_ = 0, count_ = 0;
};

}  // namespace

int record_process(RecordJob job) {
    Kel_PthreadMng_SetName("record_process");
    Recorder recorder(job);
    return recorder.run();
}
