// Record ring buffer: length-prefixed records between exactly one writer and one reader thread.
// No lock: each side stores only its own offset, published with release order after the bytes it
// covers and read with acquire order by the other side.
//
// Record layout in the storage: 4-byte length (host order, little-endian on the board), the data,
// 0..3 padding bytes so the next record starts at a multiple of 4. The length field is never split
// across the end of the storage; the data may wrap to the start. Equal offsets mean empty, and the
// writer always leaves at least 4 bytes free so a full ring is never taken for an empty one.
//
// A reader with nothing to read waits in Kel_RingBuf_WaitData. The writer takes the wait lock only
// when the reader sleeps there, so writes stay lock-free while the reader keeps up. The other way
// round, a writer that must not lose a record waits for room in Kel_RingBuf_WaitRoom, and the
// reader takes the lock only when the writer sleeps there and the room it waits for is free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct RingBuffer {
    std::atomic<int> working;           // set by whoever starts a producer, cleared when it stops
    uint8_t* storage;                   // set once by Kel_RingBuf_Init
    std::atomic<uint32_t> write;        // stored by the writer only
    std::atomic<uint32_t> read;         // stored by the reader only
    uint32_t size;                      // bytes, a multiple of 4
    std::atomic<bool> reader_waiting;   // the reader is in Kel_RingBuf_WaitData
    std::mutex wait_lock;               // guards wakes; held by the reader while it looks for data
    std::condition_variable changed;    // a record came, or the ring was stopped or cleared
    unsigned wakes;                     // under wait_lock: counts stops and clears
    std::atomic<bool> writer_waiting;   // the writer is in Kel_RingBuf_WaitRoom
    std::atomic<uint32_t> writer_need;  // set by the writer before it waits: the free bytes it waits for
    std::condition_variable room;       // the reader took a record while the writer waited
};

// The three rings: 0 and 1 feed the live client of AV channel 0 and 1, 2 is the recording feed.
extern RingBuffer g_avdata_rb[3];

// Allocates `size` zeroed bytes (a multiple of 4, at least 8) and empties the ring; 0 or -1.
int Kel_RingBuf_Init(RingBuffer* ring, uint32_t size);
// Appends one record; 0, or -1 when the ring is not set up or the record does not fit.
int Kel_RingBuf_Write(RingBuffer* ring, const void* data, uint32_t length);
// Removes the next record into `buffer`, which receives the length rounded up to 4 bytes.
// REQUIRES: capacity >= the largest record the producer writes, rounded up to 4.
// Returns the length (also stored through `length_out`), or -1 when no whole record waits, the
// ring is not set up, or the record would not fit `capacity` (that record is then dropped).
int Kel_RingBuf_Read(RingBuffer* ring, void* buffer, uint32_t capacity, uint32_t* length_out);
// Waits until bytes wait to be read, the ring is stopped or cleared, or `timeout` has passed.
// 1 when bytes wait, 0 after the time-out, -1 when woken by a stop or a clear or the ring is not set
// up. For the ring's one reader; the caller looks at its own stop flags after each return.
int Kel_RingBuf_WaitData(RingBuffer* ring, std::chrono::milliseconds timeout);
// Waits until a record of `length` bytes fits or `timeout` has passed: 1 when it fits, 0 after the
// time-out, -1 when the ring is not set up. For the ring's one writer.
int Kel_RingBuf_WaitRoom(RingBuffer* ring, uint32_t length, std::chrono::milliseconds timeout);
// Empties the ring and wakes a waiting reader. Only while neither side reads or writes.
int Kel_RingBuf_Clear(RingBuffer* ring);
int Kel_RingBuf_MaxWSize(RingBuffer* ring, uint32_t* free_out);
int Kel_RingBuf_MaxRSize(RingBuffer* ring, uint32_t* used_out);
// Clears the working flag and wakes a waiting reader.
int Kel_RingBuf_WriteStop(RingBuffer* ring);
