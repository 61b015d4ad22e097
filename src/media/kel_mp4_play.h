// MP4 playback engine: plays one recorded file on the TV output with its sound, with pause and
// three speeds of fast forward and of fast backward.
//
// The playback page starts `mp4_play` as a thread with the file's path. The player reads the file
// through the MP4 reader and runs four workers: the video reader (reads, seeks for trick play and
// feeds the H.264 decoder), the video output (hands decoded pictures to output channel 0, paced
// against the audio clock), the audio reader (feeds the AAC decoder) and the audio output (plays
// the decoded sound on audio output device 0 and keeps the audio clock). It ends when its state
// reaches 8 (stop, end of the file, read error) and every worker has ended; only then are the
// platform's channels and the reader taken down. Only one player runs at a time; the local
// output has given up the screen and its sound before it starts.
//
// Threads: the player and its workers; the control operations run on the menu thread, the page's
// control thread and the record scheduler. Every word shared between them is atomic; the reader's
// positions are moved by the two readers and by `play`'s seek, each under the reader's own locks.
// Waits are bounded (a platform call gives up, a poll looks at the state), so a stop always ends
// the workers without cancelling any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/Kel_MP4.h"

enum PlayState {
    PLAY_STATE_PLAY = 0,
    PLAY_STATE_PAUSE = 1,  // also held by `play` while it re-synchronises
    PLAY_STATE_FORWARD1 = 2,
    PLAY_STATE_FORWARD2 = 3,
    PLAY_STATE_FORWARD3 = 4,
    PLAY_STATE_BACKWARD1 = 5,
    PLAY_STATE_BACKWARD2 = 6,
    PLAY_STATE_BACKWARD3 = 7,
    PLAY_STATE_STOP = 8,  // final: no control operation but stop changes it any more
};
constexpr int kPlayControlCount = 9;

struct Mp4PlayInfo {
    // Written by the player thread before its workers start, then only read:
    MP4FileHandle handle;
    uint32_t width, height;
    uint32_t duration;    // ms
    uint32_t frame_rate;  // 25 when the file says 25, else 30
    uint32_t frame30;     // 0 for 25, 1 otherwise
    // The time stamp (ms) of the last video frame sent to the decoder: the video reader writes it,
    // `play` and the page's position display read it.
    std::atomic<uint32_t> position;
    std::atomic<int> state;  // PlayState
    int (*control[kPlayControlCount])();
};
extern Mp4PlayInfo g_mp4_play_info;

// Written by the audio output, read by the video output; `flowing` also by the audio reader and `play`.
struct AudioClock {
    std::atomic<uint8_t> waiting_first;  // 1 until the first frame has been played
    std::atomic<uint64_t> latest_us;     // time stamp of the latest frame played
    std::atomic<uint64_t> first_us;      // time stamp of the first frame played
    std::atomic<uint8_t> flowing;        // set by the audio reader at every frame, cleared by `play`
};
extern AudioClock g_strTimer;

// Shared with the pages and the recorder.
extern std::atomic<int> gMP4IsPlaying;          // 1 while a player runs
extern std::atomic<int> gReadInfoOkFlag;        // 1 header read, -1 it could not be, 0 after the end
extern std::atomic<int> suremp4playhasstopped;  // set to 1 by the player at its end
// Set by whoever stops the playback from outside (the desktop's power-off, the recorder) before
// play_control(8); the page's control thread answers 2.
extern std::atomic<int> mp4playpthreadstop;

// The player thread's body; `fileName` is a char* that stays valid until the thread has ended.
void* mp4_play(void* fileName);

// Runs control operation n: 0 play, 1 pause, 2..4 forward at speed 1..3, 5..7 backward at speed
// 1..3, 8 stop (while paused, play runs first). 0, or -1 for n outside 0..8, which changes nothing.
int play_control(int n);
int GetTheStatusOfTheMp4Player(int* state);
// The position and the duration in whole seconds.
int ReadCurTimeOfMp4(int* seconds);
int ReadTotalTimeOfMp4(int* seconds);

// The video output's sleep (µs) for a picture `lead_us` ahead of the audio clock (negative: behind).
int Mp4Play_PaceSleepUs(int64_t lead_us);

// The trick-play counters of the video reader.
struct Mp4TrickPlay {
    uint32_t skip = 0;      // frames still to show before the next seek
    bool backward = false;  // a backward step has been taken since the last other state
    uint32_t target = 0;    // ms, the last backward seek's target
    uint32_t landed = 0;    // ms, where the last backward step began (at first, where backward began)
    uint32_t until = 0;     // ms, the backward step shows only frames before this
};
// One pass of the video reader in `state`: the seek a trick state asks for, then the next frame
// into *frame and *position := its time stamp. What the reader worker loops on, and what the fuzz
// target drives on one thread. 0 with a frame, 1 at the end of the file, -1 on a read error.
int Mp4Play_VideoPass(MP4FileHandle h, int state, Mp4TrickPlay* trick, uint32_t* position, MP4_Frame* frame);
