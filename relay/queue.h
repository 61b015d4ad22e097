// A ring queue of fixed-size records with a mutex of its own: each post and each take is atomic, so
// two takers never get the same record. num slots hold num - 1 records.
#pragma once

#include <cstddef>
#include <mutex>

struct que_t {
    size_t size;  // bytes per record
    size_t num;   // slots
    size_t rpos;  // next slot to take
    size_t wpos;  // next slot to fill
    unsigned char* pbuff;
    std::mutex mutex_que;  // guards rpos, wpos and the slots
};

// Allocates a queue of `num` slots of `size` bytes; 0, or -1 when memory runs out.
int que_init(que_t** queue, size_t size, size_t num);
// Copies one record in; 0, or -1 when the queue is full.
int que_post(const void* record, que_t* queue);
// Copies the oldest record out and removes it; 0, or -1 when the queue is empty.
int que_get(void* record, que_t* queue);
