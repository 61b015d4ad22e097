// Video on demand of a recorded file: the file's video and audio samples, read through the MP4
// reader, go into the client's ring as records (PC-type clients) or packets (phone clients) on the
// thread "Kel_RecLive_Start", one video sample and then the audio samples up to its time, as fast
// as the ring takes them. At the end of the file the thread sends the end record and waits for a
// seek or the end of the transfer.
//
// Threads: the request, the begin and the seek run on the "INTRANET" thread; the seek fields pass to
// the stream thread under the manager's lock. The transfer state and the thread's stop are
// kel_boxfile_transfer's. The reader is the manager's: opened by the request, closed by the thread at
// its end or, when no thread took it, by Kel_RecLive_CloseReader.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/Kel_MP4.h"
#include "net/kel_boxfile_transfer.h"

struct ClientSession;

// Parameter block of the request 7.1 (and the seek 7.4 and begin 7.2).
enum RecLiveParamAt {
    RECLIVE_ENTRY = 0,    // RecordFileEntry
    RECLIVE_SIZE = 38,    // reply: the file size, u32
    RECLIVE_INFO = 54,    // reply: width, height, frame rate, duration in ms, u32 each
    RECLIVE_SEEK = 70,    // seek target in ms, i32
    RECLIVE_ANSWER = 74,  // recording answer, as for downloads
};

enum VodRecordType : uint8_t { VOD_BEGIN = 27, VOD_AUDIO = 26, VOD_END = 30, VOD_VIDEO = 31 };
enum VodPhoneCode : uint32_t { VOD_PHONE_VIDEO = 220, VOD_PHONE_AUDIO = 221 };

struct RecLiveManager {
    std::atomic<uint32_t> active;  // 1 while a stream thread runs
    char name[kRecNameSize];       // "INTRANET": the accepted request's file
    char path[72];
    MP4_INFORHEADER info;
    MP4FileHandle reader;  // "INTRANET" until the thread starts, then the thread's
    uint32_t size;
    std::mutex lock;  // guards the two seek fields
    uint32_t seek_pending;
    uint32_t seek_target;  // ms
};
extern RecLiveManager gRecLiveMng;

// Checks and opens the requested file, fills the reply fields and the manager, pauses the client's
// live consumer; 0 or -1.
int Kel_RecLive_ReqProc(uint8_t* param, ClientSession* session);
// Clears a seek left from an earlier stream; for an accepted request.
void Kel_RecLive_Accepted();
// True when the entry names the accepted request's file and its reader is open.
bool Kel_RecLive_IsRequested(const RecordFileEntry& entry);
// Starts the stream thread for the client's type; 0 or -1.
int Kel_RecLive_Start(ClientSession* session);
// A seek to `ms`, carried out by the thread at its next pass: 0, or -1 outside 0..duration.
int Kel_RecLive_SeekTo(int32_t ms);
// Closes a reader no thread has taken (after the thread's end, or a request never begun).
void Kel_RecLive_CloseReader();

// 1 when the ring takes a record of `size` bytes, waiting while the transfer state stays 2; else 0.
int Wait_Data_Send(RingBuffer* ring, int size);
// The thread bodies; the argument is the session.
void* Kel_RecLive_Transfer(void* session);
void* Kel_RecLive_TransferForPhone(void* session);
