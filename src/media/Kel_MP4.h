// MP4 writer and reader of the recordings: track 1 H.264 video (time scale 90000), track 2 AAC
// audio (time scale 32000), movie time scale 90000, on FFmpeg's libavformat.
//
// Writer: used by the recording thread. It takes Annex-B access units and ADTS frames and stores
// length-prefixed access units (the sequence and picture parameter sets also in the sample
// description) and raw AAC frames. Every access unit is written one call late, when the next one
// begins, with the duration of that next call; the last one when the writer is destroyed.
//
// Reader: the video and audio reads may run on two threads while a third seeks; one lock per
// track guards its position and one more every read of the file. Samples are read into buffers
// owned by the reader, video in Annex-B form and audio behind a fixed ADTS header, and stay valid
// until the next read of the same track. Times are milliseconds.
//
// Every call returns 0 on success and -1 on failure unless said otherwise. One writer and one
// reader are open at a time in this system; each handle owns all its state.
#pragma once

#include <cstdint>

struct MP4_INFORHEADER {
    uint32_t picWidth;
    uint32_t picHeight;
    uint32_t frameRate;
    uint32_t duration;  // ms
};

struct MP4_Frame {
    uint32_t pts;  // ms
    uint8_t flag;  // 1 for a sync sample
    uint32_t len;
    uint8_t* pdata;  // owned by the reader
};

struct Mp4File;
typedef Mp4File* MP4FileHandle;

// Creates (truncates) the file at once, so that a path that cannot be written fails here.
int MP4CreateWriter(MP4FileHandle* mp4Handle, const char* fileName);
// Sets up the video track from the first access unit, which must hold a sequence parameter set,
// and the picture size and frame rate in `info`; *trackId = 1. The audio track is declared here
// as well, for 32 kHz, and is left out of the file if it never gets a frame.
int MP4SetVideoParams(MP4FileHandle mp4Handle, unsigned int* trackId, char* framebuf, int len,
                      MP4_INFORHEADER* info);
// Adds one Annex-B access unit; `Dur` (90 kHz ticks) is the duration of the one before it.
int MP4WriteVideoFrame(MP4FileHandle mp4Handle, unsigned int trackId, char* framebuf, int len,
                       unsigned long long Dur);
// Sets up the audio track from the ADTS header at the start of `framebuf`; *trackId = 2.
int MP4SetAudioParams(MP4FileHandle handle, unsigned int* trackId, unsigned char* framebuf);
// Adds one raw AAC frame (ADTS header already removed) of 1024 samples.
int MP4WriteAudioFrame(MP4FileHandle handle, unsigned int trackId, unsigned char* framebuf, int len);
// Writes the pending access unit and closes the file; frees the handle. A file that got no sample
// at all is removed.
int MP4DestroyWriter(MP4FileHandle mp4Handle);

int MP4CreateReader(MP4FileHandle* mp4Handle, const char* fileName);
// Picture size, frame rate and duration of the video track; needed before the first read.
// -1 when track 1 is not an H.264 track or track 2 not an AAC track, or either has no samples.
int MP4ReadInfo(MP4FileHandle mp4Handle, MP4_INFORHEADER* pMp4Info);
// 0 with the next video sample, 1 at the end of the track, -1 on a read error. The last sample
// of a track is never returned; `pts` is the start time of the sample after the one returned.
int MP4ReadVideoFrame(MP4FileHandle mp4Handle, MP4_Frame* frame);
// The same for audio; the frame carries a 7-byte ADTS header.
int MP4ReadAudioFrame(MP4FileHandle mp4Handle, MP4_Frame* frame);
// Positions both tracks at *pts (ms), on the sample before the first sync sample at or after
// that time, and returns the time chosen in *pts.
int MP4SeekFrame(MP4FileHandle mp4Handle, unsigned int* pts);
// Closes the file and frees the handle; 0.
int MP4DestroyReader(MP4FileHandle mp4Handle);
