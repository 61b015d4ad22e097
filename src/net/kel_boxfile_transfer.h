// Exact-count reads and writes for bulk data on a control connection (firmware upload, infrared
// tables). They run on the caller's thread and wait on the connection, which is why the network
// loop bounds each wait on a control connection with a receive and send time-out.
//
// Also the recorded files as clients see them (the list, the path rule, deletion) and the one
// transfer of a recorded file to a client (a download) with its thread "Kel_BoxFile_Transfer".
//
// Threads: the list, the path rule, the request, begin and end of a transfer run on the "INTRANET"
// thread; the download thread writes the owner's ring while the owner's live consumer is paused.
// A file name from a client never reaches outside /mnt/disk_N/record: it must be a recording name
// without "/", and no symbolic link is followed, neither the file nor the record folder.
#pragma once

#include <atomic>
#include <cstdint>

struct ClientSession;
struct RingBuffer;

// TranFileState: 0 idle, 1 requested, 2 transferring, 3 finished or cancelled. At most one transfer
// runs in the device. Written by the "INTRANET" thread and the transfer thread; read by the recorder
// and the menu.
extern std::atomic<int> g_tranfile_stats;
enum TranFileState { TRAN_IDLE = 0, TRAN_REQUESTED = 1, TRAN_SENDING = 2, TRAN_FINISHED = 3 };

// One recorded file as the list and the requests carry it; 38 bytes packed, little-endian:
// name[33] NUL-terminated and zero-padded @0, segment number u16 @33, segment count u16 @35, disk u8 @37.
constexpr uint32_t kRecEntrySize = 38, kRecNameSize = 33;
struct RecordFileEntry {
    char name[kRecNameSize];
    uint16_t segment;
    uint16_t count;
    uint8_t disk;
};
void RecordFileEntry_Encode(const RecordFileEntry& entry, uint8_t* out);
// The name is copied as sent: its 33 bytes may lack the NUL, which the path rule then refuses.
void RecordFileEntry_Decode(const uint8_t* in, RecordFileEntry* entry);

// TransferInfo, the 42-byte payload of a transfer's begin and end records: type u8 @0, name[33] @1,
// file size u32 @34, bytes sent u32 @38.
constexpr uint32_t kTransferInfoSize = 42;
void TransferInfo_Encode(uint8_t type, const char* name, uint32_t size, uint32_t sent, uint8_t* out);

// 0 for a recording-file name (8..32 characters, ending in three digits and ".mp4"), else -1.
int check_recfilename(const char* name);
// The file list: u8 11, u32 count n, then n entries; disks by number, names in byte order. An entry's
// segment count is that of its group: a name starts a group unless it equals the name that began the
// current one over the longer length but 7 (across disks too); the group counts the files of its
// starting folder named as that name but its last 7 characters. One read of each record folder. From
// malloc, freed by the caller; null when there is no recording (or no /mnt).
char* Kel_Box_GetFileName();
// The list's length in bytes for its count.
constexpr uint32_t Kel_Box_ListSize(uint32_t count) {
    return 5 + kRecEntrySize * count;
}

// Deletes the recording that `entry` names (a regular file only, never through a link); 0 or -1.
int Kel_Box_FileDel(RecordFileEntry* entry);

// Opens the recording that `entry` names for reading, by the path rule and as a regular file only;
// the descriptor, or -1 (bad name or disk, no such regular file, 4 GiB or more).
int Kel_Box_OpenRecording(const RecordFileEntry& entry);
// Checks the file a client asks for and opens it for the transfer, then pauses the client's live
// consumer. The file size, or -1 (bad name or disk, no such regular file, 4 GiB or more).
int kel_tranfile_recv_requ(RecordFileEntry* entry, ClientSession* session);
// Pause and resume the session's live consumer (slot 2 for a phone client, else 0); 0.
int kel_stoplive_tranfile(ClientSession* session);
int Kel_Live_Resume(ClientSession* session);
enum TransferKind { TRANSFER_DOWNLOAD = 1, TRANSFER_VOD = 2 };
// Accepts the request just checked for `session`: transfer state 0 -> 1, the session owns it. -1
// (with the opened file closed and the live stream resumed) when another transfer came first.
int Kel_FileTran_Accept(ClientSession* session, int kind);
// True when `session` owns an accepted request of `kind` not yet begun.
bool Kel_Transfer_IsRequested(const ClientSession* session, int kind);
// True when `session` owns an accepted download of `entry` (name and disk) not yet begun.
bool Kel_FileTran_IsRequested(const ClientSession* session, const RecordFileEntry& entry);
// Starts the download thread for the accepted request; 0 or -1.
int Kel_FileTran_Begin(ClientSession* session);
// For the transfer threads. A thread is started with its session's transfer accepted; it moves the
// state 1 -> 2 by a compare-and-swap (a cancel may have come first) and calls
// Kel_Transfer_ThreadEnd as its last step, after which it touches nothing of the session.
int Kel_Transfer_StartThread(const char* name, void* (*entry)(void*), void* arg);
void Kel_Transfer_ThreadEnd(ClientSession* session);
bool Kel_Transfer_RingHasRoom(RingBuffer* ring, uint32_t length);
// Waits until the ring takes a record of `length` bytes: true; false when the thread is to stop, or
// `go_on` (when given) turns false, first.
bool Kel_Transfer_WaitRoom(RingBuffer* ring, uint32_t length, bool (*go_on)() = nullptr);
// One board tick's wait, ended early by Kel_Transfer_Wake or a stop; false when the thread is to stop.
bool Kel_Transfer_Nap();
void Kel_Transfer_Wake();
bool Kel_Transfer_Stopping();
// Ends the session's transfer: stops the thread and waits for its end, closes the file, resumes
// the live consumer when `resume_live`, transfer state 0. Also for a request never begun. 0.
int Kel_FileTran_End(ClientSession* session, bool resume_live);

// One receive of up to `size` bytes, repeated when a signal interrupts it: the count, 0 at the end
// of the stream, -1 on an error (a time-out included).
int vs_read(int socket, void* buffer, int size);
// One write, repeated when a signal interrupts it: the count or -1.
int vs_write(int fd, const void* data, int length);
// Reads until `size` bytes have arrived and returns `size`; at the end of the stream the count so
// far; -1 on an error.
int vs_read_loop(int socket, char* buffer, unsigned size);
// Writes until `length` bytes went out; as vs_read_loop.
int vs_write_loop(int fd, const char* data, unsigned length);
