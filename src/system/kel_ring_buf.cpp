// Record ring buffer.
#include "system/kel_ring_buf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "system/kel_debug.h"

static const char KEL_MODULE[] = "src/app/kel_ring_buf";

RingBuffer g_avdata_rb[3];

static uint64_t round4(uint64_t n) {
    return (n + 3) & ~uint64_t(3);
}

// Free bytes given both offsets; equal offsets mean an empty ring.
static uint32_t free_bytes(const RingBuffer* r, uint32_t w, uint32_t rd) {
    return w == rd ? r->size : (rd + r->size - w) % r->size;
}

static uint32_t used_bytes(const RingBuffer* r, uint32_t w, uint32_t rd) {
    return w == rd ? 0 : (w + r->size - rd) % r->size;
}

int Kel_RingBuf_Init(RingBuffer* ring, uint32_t size) {
    // Offsets stay multiples of 4 only when the size is one, and a record needs 8 bytes at least.
    if (size < 8 || size % 4 != 0) {
        KEL_ERROR("[RINGBUF]Init ring buffer invalied buffer length\n");
        return -1;
    }
    auto* storage = static_cast<uint8_t*>(calloc(size, 1));
    if (!storage) {
        KEL_ERROR("[RINGBUF]Init ring buffer, not enough memory\n");
        return -1;
    }
    free(ring->storage);
    ring->storage = storage;
    ring->size = size;
    ring->write.store(0, std::memory_order_relaxed);
    ring->read.store(0, std::memory_order_relaxed);
    return 0;
}

int Kel_RingBuf_MaxWSize(RingBuffer* ring, uint32_t* free_out) {
    if (!ring->storage) {
        KEL_ERROR("[RINGBUF]Ring buffer not init\n");
        return -1;
    }
    *free_out = free_bytes(ring, ring->write.load(std::memory_order_relaxed),
                           ring->read.load(std::memory_order_acquire));
    return 0;
}

int Kel_RingBuf_MaxRSize(RingBuffer* ring, uint32_t* used_out) {
    if (!ring->storage) {
        KEL_ERROR("[RINGBUF]Ring buffer not init\n");
        return -1;
    }
    *used_out = used_bytes(ring, ring->write.load(std::memory_order_acquire),
                           ring->read.load(std::memory_order_relaxed));
    return 0;
}

int Kel_RingBuf_Write(RingBuffer* ring, const void* data, uint32_t length) {
    uint32_t space;
    if (Kel_RingBuf_MaxWSize(ring, &space) != 0) {
        KEL_ERROR("[RINGBUF]Get max write size error\n");
        return -1;
    }
    uint64_t need = round4(length) + 4;  // 64 bits: a length near 4 GiB must not wrap
    if (need >= space) {
        Kel_Printf(LOG_INFO, "[RINGBUF]Buffer full\n");
        return -1;
    }
    uint32_t w = ring->write.load(std::memory_order_relaxed);
    memcpy(ring->storage + w, &length, 4);
    const auto* src = static_cast<const uint8_t*>(data);
    uint32_t next;
    if (w + need < ring->size) {
        memcpy(ring->storage + w + 4, src, length);
        next = w + uint32_t(need);
    } else {
        uint32_t tail = ring->size - w;  // at least 4: offsets and size are multiples of 4
        uint32_t first = tail - 4 < length ? tail - 4 : length;
        memcpy(ring->storage + w + 4, src, first);
        memcpy(ring->storage, src + first, length - first);
        next = uint32_t(need) - tail;
    }
    // Sequentially consistent with the reader's flag and look in Kel_RingBuf_WaitData: either the
    // writer sees the reader waiting, or the reader sees the new offset before it sleeps.
    ring->write.store(next, std::memory_order_seq_cst);
    if (ring->reader_waiting.load(std::memory_order_seq_cst)) {
        // Through the lock: the reader is either asleep in the wait or has not yet looked.
        { std::scoped_lock l(ring->wait_lock); }
        ring->changed.notify_one();
    }
    return 0;
}

// Sequentially consistent with the writer's flag and look in Kel_RingBuf_WaitRoom: either the
// reader sees the writer waiting, or the writer sees the new offset before it sleeps. The writer
// is woken only once the room it waits for is there, not for every record taken before.
static void advance_reader(RingBuffer* ring, uint32_t next) {
    ring->read.store(next, std::memory_order_seq_cst);
    if (ring->writer_waiting.load(std::memory_order_seq_cst) &&
        ring->writer_need.load(std::memory_order_relaxed) <
            free_bytes(ring, ring->write.load(std::memory_order_relaxed), next)) {
        { std::scoped_lock l(ring->wait_lock); }
        ring->room.notify_one();
    }
}

int Kel_RingBuf_Read(RingBuffer* ring, void* buffer, uint32_t capacity, uint32_t* length_out) {
    uint32_t waiting;
    if (Kel_RingBuf_MaxRSize(ring, &waiting) != 0) {
        KEL_ERROR("[RINGBUF]Get max read size error\n");
        return -1;
    }
    if (waiting == 0) return -1;
    uint32_t rd = ring->read.load(std::memory_order_relaxed);
    uint32_t length;
    memcpy(&length, ring->storage + rd, 4);
    *length_out = length;
    uint64_t n = round4(length) + 4;
    if (n > ring->size || n > waiting) return -1;
    uint32_t next = uint32_t(rd + n) % ring->size;
    if (round4(length) > capacity) {
        KEL_ERROR("[RINGBUF]Record of %u bytes exceeds the reader's %u, dropped\n", length, capacity);
        advance_reader(ring, next);
        return -1;
    }
    auto* dst = static_cast<uint8_t*>(buffer);
    uint32_t body = uint32_t(round4(length));
    if (rd + n < ring->size) {
        memcpy(dst, ring->storage + rd + 4, body);
    } else {
        uint32_t tail = ring->size - rd;
        memcpy(dst, ring->storage + rd + 4, tail - 4);
        memcpy(dst + tail - 4, ring->storage, body - (tail - 4));
    }
    advance_reader(ring, next);
    return int(length);
}

// Wakes the reader from Kel_RingBuf_WaitData whether or not bytes wait.
static void wake_reader(RingBuffer* ring) {
    {
        std::scoped_lock l(ring->wait_lock);
        ring->wakes++;
    }
    ring->changed.notify_one();
}

int Kel_RingBuf_WaitData(RingBuffer* ring, std::chrono::milliseconds timeout) {
    if (!ring->storage) return -1;
    auto has_data = [ring] {
        return ring->write.load(std::memory_order_seq_cst) != ring->read.load(std::memory_order_relaxed);
    };
    if (has_data()) return 1;  // no lock while the writer keeps ahead
    std::unique_lock l(ring->wait_lock);
    const unsigned wakes = ring->wakes;
    ring->reader_waiting.store(true, std::memory_order_seq_cst);
    ring->changed.wait_for(l, timeout, [&] { return has_data() || ring->wakes != wakes; });
    ring->reader_waiting.store(false, std::memory_order_relaxed);
    if (has_data()) return 1;
    return ring->wakes != wakes ? -1 : 0;
}

int Kel_RingBuf_WaitRoom(RingBuffer* ring, uint32_t length, std::chrono::milliseconds timeout) {
    if (!ring->storage) return -1;
    const uint64_t need = round4(length) + 4;
    auto fits = [ring, need] {
        return need < free_bytes(ring, ring->write.load(std::memory_order_relaxed),
                                 ring->read.load(std::memory_order_seq_cst));
    };
    if (fits()) return 1;  // no lock while the reader keeps ahead
    std::unique_lock l(ring->wait_lock);
    ring->writer_need.store(uint32_t(std::min<uint64_t>(need, ring->size)), std::memory_order_relaxed);
    ring->writer_waiting.store(true, std::memory_order_seq_cst);
    ring->room.wait_for(l, timeout, fits);
    ring->writer_waiting.store(false, std::memory_order_relaxed);
    return fits() ? 1 : 0;
}

int Kel_RingBuf_Clear(RingBuffer* ring) {
    ring->write.store(0, std::memory_order_relaxed);
    ring->read.store(0, std::memory_order_relaxed);
    wake_reader(ring);
    return 0;
}

int Kel_RingBuf_WriteStop(RingBuffer* ring) {
    if (ring->working.exchange(0) == 0) KEL_ERROR("Ringbuf already stop working\n");
    wake_reader(ring);
    return 0;
}
