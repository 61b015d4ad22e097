// Record scheduler and recording control: one scheduler thread works through the task queue,
// prepares each reserved task from 180 s before its start (conflicts, an AV channel, the feed),
// starts the recording thread at the start and waits for it; an immediate task starts at once on
// the channel of the TV output and runs while the scheduler goes on.
//
// Threads: Dvs_Record starts the scheduler at start-up. The control operations run on the menu or
// control-protocol thread and only set the recorder's state words (g_record_info), which the
// recording thread acts on at its next record. Owns the recording thread (joined by the scheduler).
#pragma once

#include <atomic>

#include "media/record_task.h"

// ReleaseAnswer words, one a question to the viewer: 0 no answer yet, 1 keep the activity (the task
// is given up), 2 release it. recConflict is written by caution page 90 (a recording in the way),
// recTryGetChn by page 91 (the TV output holds the task's channel); the scheduler clears each before
// its question and reads it.
extern std::atomic<int> recConflict;
extern std::atomic<int> recTryGetChn;

// Starts the scheduler thread; 0, or -1 when it cannot be created (start-up goes on).
int Dvs_Record();
// RecordStatus; *taskNo gets the number of the task being recorded (0 when none).
int Kel_is_recording(int* reserved, int* taskNo);
int immediate_record_stop();
int Reserve_record_stop();
int immediate_record_pending();
int immediate_record_restart();
// dvsd is asked to stop: ends a running recording and waits (up to 10 s) until its part is closed.
void record_shutdown();
// Registers the recording feed on AV channel `channel` when the channel is the task's to take: free
// for a reserved task, on the TV output for an immediate one (`kind`, RecordTaskKind). The look and
// the registration are one step under the channel lock, so no login, source change or key takes
// the channel in between. 0, or -1 with nothing registered.
int record_claim_channel(int channel, int kind);
// Naps of the scheduler, on the board clock: n seconds, ending after the first second in which
// record_flag is 1, and when the board clock is moved past the end or set back.
void record_sleep(int n);
// Waits n seconds as record_sleep measures them; -1 (and the flag cleared) when the cancel flag is
// set meanwhile, else 0.
int waitRecTaskCanCancel(int n);
