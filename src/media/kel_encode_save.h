// Recording feed and recording thread: the consumer in slot AVENC_CB_SAVE of the recorded AV
// channel copies every encoded frame of that channel into ring 2 of g_avdata_rb, from the first
// frame that carries a sequence parameter set on; the recording thread reads ring 2 and writes the
// frames into MP4 parts of at most 30 minutes, /mnt/disk_N/record/<prefix>_NNN.mp4.
//
// Threads: av_save_file runs on the channel's stream thread (the ring's one writer); record_process
// is the body of the recording thread that the record scheduler starts for one task (the ring's one
// reader). The feed calls come from the scheduler, the recording thread and the resume of a paused
// recording. Owns the feed's state (freed with its consumer record) and the part files.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "media/kel_avenc_cb.h"
#include "media/record_task.h"

constexpr uint32_t RECORD_FRAME_MAX = 829440;  // one ring-2 record, its 5 header bytes included
enum RecordFrameType { RECORD_FRAME_AUDIO = 10, RECORD_FRAME_VIDEO = 15 };

// The feed's user data: set by the first video frame that begins with a sequence parameter set,
// cleared at registration and by every stop.
struct RecordFeedState {
    std::atomic<int> started;
};

// What the recording thread gets from the scheduler: its own copy of the task.
struct RecordJob {
    RecordTask task;
    int kind;  // RecordTaskKind
    time_t start, end;
    int channel;  // the AV channel recorded, 0 or 1
};

AVEncCallback* AVEnc_CB_Reg_Save(int channel);
int AVEnc_CB_Save_Begin(int channel);
// Returns only when no feed call of the channel is still running, so ring 2 may be cleared after it.
int AVEnc_CB_Save_Stop(int channel);
int av_save_file(int channel, AVENC_STREAM_S* pair, int flag, void* state);

// The recording of one task; returns 0 when it has ended (recorder state 0).
int record_process(RecordJob job);
// 1 when /mnt/disk_N/record has less than 100 MiB free or cannot be asked, else 0.
int check_diskspace(int disk);
// 0 when /mnt/disk_N/record exists or was made; -1 without a USB disk or a usable /mnt/disk_N.
int create_record_folder(int disk);
