// Ring queue of fixed-size records.
#include "queue.h"

#include <cstring>
#include <new>

int que_init(que_t** queue, size_t size, size_t num) {
    // One slot always stays empty, so a single slot could hold nothing.
    if (size == 0 || num < 2) return -1;
    auto* q = new (std::nothrow) que_t{size, num, 0, 0, nullptr, {}};
    if (!q) return -1;
    q->pbuff = new (std::nothrow) unsigned char[size * num];
    if (!q->pbuff) {
        delete q;
        return -1;
    }
    *queue = q;
    // `*queue` is written on success only; a failure leaves the caller's pointer as it was.
    return 0;
}

int que_post(const void* record, que_t* queue) {
    std::scoped_lock l(queue->mutex_que);
    // With 4 slots, rpos 0 and wpos 3, the next position is 0: full with 3 records. Filling the
    // last slot would make the positions equal, which que_get reads as empty.
    if ((queue->wpos + 1) % queue->num == queue->rpos) return -1;
    memcpy(queue->pbuff + queue->wpos * queue->size, record, queue->size);
    queue->wpos = (queue->wpos + 1) % queue->num;
    return 0;
}

int que_get(void* record, que_t* queue) {
    std::scoped_lock l(queue->mutex_que);
    if (queue->rpos == queue->wpos) return -1;
    memcpy(record, queue->pbuff + queue->rpos * queue->size, queue->size);
    queue->rpos = (queue->rpos + 1) % queue->num;
    return 0;
}
