/*
 * Exercises a ring buffer that carries length-prefixed records from one writer to one reader. A
 * record takes a 4-byte length field plus its data rounded up to a multiple of 4; the data may
 * wrap at the end of the storage, and a write must need less than the free space. The
 * single-threaded tests check offsets, refusals and reports. The threaded ones check that a side
 * asleep in Kel_RingBuf_WaitData or Kel_RingBuf_WaitRoom is woken by the other side and not by its
 * time-out.
 */
#include "system/kel_ring_buf.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {
// Owns one ring for the length of a test: the constructor sets up the storage and the destructor
// frees it.
struct Ring {
    RingBuffer rb{};
    explicit Ring(uint32_t size) { EXPECT_EQ(Kel_RingBuf_Init(&rb, size), 0); }
    ~Ring() { free(rb.storage); }
    int write(const std::string& s) { return Kel_RingBuf_Write(&rb, s.data(), uint32_t(s.size())); }
    // Reads one record; nullopt-like "<none>" when the read fails.
    std::string read() {
        std::vector<char> buf(rb.size);
        uint32_t len = 0;
        int n = Kel_RingBuf_Read(&rb, buf.data(), uint32_t(buf.size()), &len);
        if (n < 0) return "<none>";
        EXPECT_EQ(uint32_t(n), len);
        return std::string(buf.data(), len);
    }
    uint32_t free_bytes() {
        uint32_t n = 0;
        Kel_RingBuf_MaxWSize(&rb, &n);
        return n;
    }
    uint32_t stored_length_at(uint32_t offset) {
        uint32_t len;
        memcpy(&len, rb.storage + offset, 4);
        return len;
    }
};

// A wait for data that only a wake-up should end: its time-out is far beyond any wake-up's delay.
struct Woken {
    int result;
    bool before_time_out;
};
// Measures the time as well as the result, because a wait that slept through its wake-up could
// still find the data at the time-out and return success.
Woken WaitForWakeUp(RingBuffer& rb) {
    constexpr auto kLimit = std::chrono::seconds(60);
    auto start = std::chrono::steady_clock::now();
    int result = Kel_RingBuf_WaitData(&rb, kLimit);
    return {result, std::chrono::steady_clock::now() - start < kLimit};
}
}  // namespace

TEST(RingBuf, SecondFiveByteRecordInASixteenByteRingIsRefused) {
    Ring r(16);
    EXPECT_EQ(r.write("abcde"), 0);  // needs 12 of 16
    EXPECT_EQ(r.free_bytes(), 4u);
    std::string out = CaptureOutput([&] { EXPECT_EQ(r.write("fghij"), -1); });
    EXPECT_EQ(out, ">Info     : [RINGBUF]Buffer full\n");
    EXPECT_EQ(r.read(), "abcde");  // the earlier record is intact
    EXPECT_EQ(r.read(), "<none>");
}

// The need must be strictly less than the free space: filling the ring completely would bring the
// write offset round to the read offset, which is how an empty ring looks. 12 bytes of data need
// 16 and are refused in 16; 8 need 12 and fit.
TEST(RingBuf, ARecordNeedingExactlyTheFreeSpaceIsRefused) {
    Ring r(16);
    CaptureOutput([&] { EXPECT_EQ(r.write(std::string(12, 'x')), -1); });  // needs 16 of 16
    EXPECT_EQ(r.write(std::string(8, 'x')), 0);                            // needs 12
}

TEST(RingBuf, LengthFieldOnTheLastFourBytesPutsAllDataAtTheStart) {
    Ring r(32);
    ASSERT_EQ(r.write(std::string(24, 'a')), 0);  // occupies 0..27, write offset 28
    ASSERT_EQ(r.read(), std::string(24, 'a'));    // read offset 28
    ASSERT_EQ(r.write("wrap!"), 0);               // length at 28..31, data at 0..4
    EXPECT_EQ(r.stored_length_at(28), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.rb.storage), 5), "wrap!");
    // 5 bytes round up to 8, so the next record starts at 8 and not at 5.
    EXPECT_EQ(r.rb.write.load(), 8u);
    EXPECT_EQ(r.read(), "wrap!");
}

TEST(RingBuf, DataSplitAcrossTheEndIsReassembled) {
    Ring r(32);
    ASSERT_EQ(r.write(std::string(16, 'a')), 0);  // write offset 20
    ASSERT_EQ(r.read().size(), 16u);
    ASSERT_EQ(r.write("0123456789AB"), 0);  // length at 20, 8 bytes to the end, 4 at the start
    EXPECT_EQ(r.read(), "0123456789AB");
    // 20 + 4 for the length + 12 of data is 36, and 36 - 32 leaves 4.
    EXPECT_EQ(r.rb.read.load(), 4u);
}

TEST(RingBuf, RecordEndingExactlyAtTheEndLeavesTheOffsetAtZero) {
    Ring r(32);
    ASSERT_EQ(r.write(std::string(12, 'a')), 0);  // 0..15
    // Without this read only 16 bytes would be free, and the second record needs exactly 16, so it
    // would be refused.
    ASSERT_EQ(r.read().size(), 12u);
    ASSERT_EQ(r.write(std::string(12, 'b')), 0);  // 16..31
    EXPECT_EQ(r.rb.write.load(), 0u);
    EXPECT_EQ(r.read(), std::string(12, 'b'));
    EXPECT_EQ(r.rb.read.load(), 0u);
}

TEST(RingBuf, OneByteRecordFillsFourBytesOfTheDestination) {
    Ring r(64);
    ASSERT_EQ(r.write("z"), 0);
    char buf[8];
    memset(buf, '#', sizeof buf);
    uint32_t len = 0;
    EXPECT_EQ(Kel_RingBuf_Read(&r.rb, buf, 4, &len), 1);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(buf[4], '#');  // nothing beyond the rounded-up length
}

TEST(RingBuf, ReadOfAnEmptyRingFails) {
    Ring r(64);
    EXPECT_EQ(r.read(), "<none>");
}

TEST(RingBuf, ARecordLargerThanTheReadersBufferIsDroppedNotOverrun) {
    Ring r(64);
    ASSERT_EQ(r.write(std::string(20, 'a')), 0);
    ASSERT_EQ(r.write("next"), 0);
    char buf[16];
    uint32_t len;
    // The failed read still moves past the 20-byte record; otherwise the reader would meet it
    // again on the next call and not reach "next".
    CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_Read(&r.rb, buf, sizeof buf, &len), -1); });
    EXPECT_EQ(r.read(), "next");
}

TEST(RingBuf, InitRefusesSizesTheRecordLayoutCannotUse) {
    // 0 and 4 leave no room for data behind a length field; 18 and 1023 are not multiples of 4.
    for (uint32_t size : {0u, 4u, 18u, 1023u}) {
        RingBuffer rb{};
        CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_Init(&rb, size), -1) << size; });
        EXPECT_EQ(rb.storage, nullptr);
    }
}

TEST(RingBuf, OperationsOnARingWithoutStorageFailWithTheNotInitReport) {
    RingBuffer rb{};
    char buf[8];
    uint32_t len;
    // Write asks Kel_RingBuf_MaxWSize first, so one failed write leaves two reports, the inner one
    // and its own.
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_Write(&rb, "x", 1), -1); });
    EXPECT_NE(out.find(">Function : Kel_RingBuf_MaxWSize\n"), std::string::npos);
    EXPECT_NE(out.find("[RINGBUF]Ring buffer not init\n"), std::string::npos);
    EXPECT_NE(out.find(">Function : Kel_RingBuf_Write\n"), std::string::npos);
    EXPECT_NE(out.find("[RINGBUF]Get max write size error\n"), std::string::npos);
    out = CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_Read(&rb, buf, sizeof buf, &len), -1); });
    EXPECT_NE(out.find("[RINGBUF]Get max read size error\n"), std::string::npos);
}

TEST(RingBuf, AHugeLengthDoesNotWrapTheSpaceCheck) {
    Ring r(64);
    // In 32 bits 0xFFFFFFFE + 3 wraps to 1, which rounds down to 0 and with the length field gives
    // 4, a size that would seem to fit in 64.
    CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_Write(&r.rb, "x", 0xFFFFFFFEu), -1); });
}

TEST(RingBuf, WriteStopClearsTheFlagAndReportsASecondStop) {
    Ring r(16);
    r.rb.working = 1;
    EXPECT_EQ(Kel_RingBuf_WriteStop(&r.rb), 0);
    EXPECT_EQ(r.rb.working.load(), 0);
    std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_RingBuf_WriteStop(&r.rb), 0); });
    EXPECT_NE(out.find("Ringbuf already stop working\n"), std::string::npos);
}

// Random record sizes against a queue model, through many wraps of a small ring.
TEST(RingBuf, MatchesAQueueModelThroughManyWraps) {
    Ring r(256);
    std::deque<std::string> model;
    std::mt19937 rng(7);
    CaptureOutput([&] {
        for (int step = 0; step < 20000; step++) {
            if (rng() % 2) {
                std::string rec(rng() % 120, char('a' + step % 26));
                // A refused write must leave the ring as it was, so only accepted records enter
                // the model.
                if (r.write(rec) == 0) model.push_back(rec);
            } else {
                std::string got = r.read();
                if (model.empty()) {
                    ASSERT_EQ(got, "<none>");
                } else {
                    ASSERT_EQ(got, model.front()) << step;
                    model.pop_front();
                }
            }
        }
    });
}

// One writer and one reader thread, as the live and recording feeds run.
// The reader sleeps in the wait whenever it has caught up; the writer never stops before the reader
// has every record, so each wait must end with data, never by its time-out (a lost wake-up).
TEST(RingBuf, OneWriterAndOneReaderThreadSeeEveryRecordInOrder) {
    Ring r(4096);
    const int kRecords = 100000;
    // Ends the writer when the reader leaves early; otherwise it would retry on a full ring for
    // good and the join would hang.
    std::atomic<bool> reader_gave_up{false};
    std::thread writer([&] {
        for (int i = 0; i < kRecords && !reader_gave_up;) {
            std::string rec(size_t(i % 97), char(i));
            rec.append(reinterpret_cast<const char*>(&i), sizeof i);
            uint32_t space = 0;
            Kel_RingBuf_MaxWSize(&r.rb, &space);
            // Repeats the ring's own size rule, so the writer retries quietly instead of producing
            // a buffer-full report each time. For i = 1 the record is 5 bytes and needs 12, so
            // more than 12 must be free.
            if (space > ((rec.size() + 3) & ~size_t(3)) + 4 && r.write(rec) == 0) i++;
        }
    });
    std::vector<char> buf(4096);
    bool in_order = true;
    for (int expected = 0; expected < kRecords && in_order;) {
        uint32_t len;
        if (Kel_RingBuf_Read(&r.rb, buf.data(), uint32_t(buf.size()), &len) < 0) {
            Woken woken = WaitForWakeUp(r.rb);
            EXPECT_TRUE(woken.result == 1 && woken.before_time_out) << "record " << expected;
            if (!woken.before_time_out) break;
            continue;
        }
        int seq = -1;
        // The sequence number sits in the last 4 bytes; for a record too short to hold it, seq
        // stays -1 and the order check fails.
        if (len >= sizeof seq) memcpy(&seq, buf.data() + len - sizeof seq, sizeof seq);
        in_order = len == size_t(expected % 97) + sizeof(int) && seq == expected;
        for (uint32_t k = 0; in_order && k + sizeof(int) < len; k++) in_order = buf[k] == char(expected);
        EXPECT_TRUE(in_order) << "record " << expected;
        expected++;
    }
    reader_gave_up = true;
    writer.join();
}

TEST(RingBuf, AWaitForDataEndsAtOnceWhenARecordWaitsAndOtherwiseAfterItsTimeOut) {
    Ring r(64);
    EXPECT_EQ(Kel_RingBuf_WaitData(&r.rb, std::chrono::milliseconds(10)), 0);
    ASSERT_EQ(r.write("x"), 0);
    EXPECT_EQ(Kel_RingBuf_WaitData(&r.rb, std::chrono::hours(1)), 1);
    EXPECT_EQ(r.read(), "x");
    EXPECT_EQ(Kel_RingBuf_WaitData(&r.rb, std::chrono::milliseconds(10)), 0);
}

TEST(RingBuf, AReaderAsleepInTheWaitWakesOnAWriteAStopAndAClear) {
    struct Case {
        const char* what;
        void (*act)(Ring&);
        int result;
    };
    const Case cases[] = {
        {"write", [](Ring& r) { EXPECT_EQ(r.write("x"), 0); }, 1},
        {"stop", [](Ring& r) { Kel_RingBuf_WriteStop(&r.rb); }, -1},
        {"clear", [](Ring& r) { Kel_RingBuf_Clear(&r.rb); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ring r(64);
        r.rb.working = 1;
        Woken woken{};
        std::thread reader([&] { woken = WaitForWakeUp(r.rb); });
        while (!r.rb.reader_waiting.load()) std::this_thread::yield();
        c.act(r);
        reader.join();
        EXPECT_EQ(woken.result, c.result);
        EXPECT_TRUE(woken.before_time_out);
    }
}

// A writer that waits for room must be woken by the reader's read, never left to its time-out: once
// for a full ring, then for every record of a long stream in which the reader does not wait.
TEST(RingBuf, AWriterWaitingForRoomWakesWhenTheReaderTakesARecord) {
    constexpr auto kLimit = std::chrono::seconds(60);
    auto wait_room = [&](RingBuffer& rb, uint32_t length) {
        auto start = std::chrono::steady_clock::now();
        int result = Kel_RingBuf_WaitRoom(&rb, length, kLimit);
        return Woken{result, std::chrono::steady_clock::now() - start < kLimit};
    };
    Ring r(64);
    EXPECT_EQ(Kel_RingBuf_WaitRoom(&r.rb, 8, std::chrono::milliseconds(0)), 1);
    // Each record needs 12 bytes: free space goes 64, 52, 40, 28, 16, 4, and the sixth write is
    // refused.
    while (r.write("12345678") == 0) {
    }
    EXPECT_EQ(Kel_RingBuf_WaitRoom(&r.rb, 8, std::chrono::milliseconds(10)), 0);
    Woken woken{};
    std::thread writer([&] { woken = wait_room(r.rb, 8); });
    while (!r.rb.writer_waiting.load()) std::this_thread::yield();
    // Frees 12 bytes, which makes 16 free, more than the 12 the waiting writer needs.
    EXPECT_EQ(r.read(), "12345678");
    writer.join();
    EXPECT_EQ(woken.result, 1);
    EXPECT_TRUE(woken.before_time_out);

    Ring s(256);
    const int kRecords = 20000;
    std::atomic<bool> late{false};
    std::thread stream([&] {
        for (int i = 0; i < kRecords && !late; i++) {
            Woken w = wait_room(s.rb, sizeof i);
            // Set when a wait fails or runs to its limit; it ends both loops, so the join below
            // can return.
            late = !(w.result == 1 && w.before_time_out);
            EXPECT_EQ(Kel_RingBuf_Write(&s.rb, &i, sizeof i), 0);
        }
    });
    for (int expected = 0; expected < kRecords && !late;) {
        int got = -1;
        uint32_t len = 0;
        if (Kel_RingBuf_Read(&s.rb, &got, sizeof got, &len) < 0) {
            // The result does not matter here, as the loop reads again either way; the short limit
            // lets it notice when late is set.
            Kel_RingBuf_WaitData(&s.rb, std::chrono::milliseconds(10));
            continue;
        }
        ASSERT_EQ(got, expected++);
    }
    stream.join();
    EXPECT_FALSE(late);
}
