// Ring buffer throughput: one write and one read of each record, against a plain memcpy of the
// same bytes in the same run. Prints MB/s of both and their ratio (ring time / memcpy time).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/kel_ring_buf.h"

using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int main() {
    const uint32_t kRingSize = 1048576;
    const double kBytesPerCase = 2e9;
    static RingBuffer ring;
    if (Kel_RingBuf_Init(&ring, kRingSize) != 0) return 1;
    printf("%-10s %12s %12s %8s\n", "record", "ring MB/s", "memcpy MB/s", "ratio");
    for (uint32_t size : {64u, 1024u, 65536u}) {
        std::vector<uint8_t> src(size, 0x5a), dst(size + 4), copy(size + 4);
        size_t rounds = size_t(kBytesPerCase / size);
        uint32_t length = 0;

        auto t0 = Clock::now();
        for (size_t i = 0; i < rounds; i++) {
            Kel_RingBuf_Write(&ring, src.data(), size);
            Kel_RingBuf_Read(&ring, dst.data(), uint32_t(dst.size()), &length);
        }
        double ring_s = seconds_since(t0);

        // Two copies per round, as the ring copies in and out.
        t0 = Clock::now();
        for (size_t i = 0; i < rounds; i++) {
            memcpy(copy.data(), src.data(), size);
            asm volatile("" ::"r"(copy.data()) : "memory");
            memcpy(dst.data(), copy.data(), size);
            asm volatile("" ::"r"(dst.data()) : "memory");
        }
        double copy_s = seconds_since(t0);
        printf("%-10u %12.0f %12.0f %8.2f\n", size, kBytesPerCase / ring_s / 1e6,
               kBytesPerCase / copy_s / 1e6, ring_s / copy_s);
    }
    return 0;
}
