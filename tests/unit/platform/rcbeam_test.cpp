// The rcbeam module, driven through its file operations on /dev/misc/irdev as dvsd drives it, with
// waveforms played on the receiver line and the transmitter's writes measured on the board's
// simulated time line, where both are exact to the microsecond.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_dev.h"
#include "chips/gpio_lines.h"
#include "devices/board_devices.h"
#include "devices/ir_remote.h"
#include "kernel/include/soc/gpio.h"
#include "kernel/kernel_sim.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "test_support.h"

// The platform's fixed I/O mapping, as the kernel stand-in simulates it.
extern "C" volatile unsigned int* __io_fixed(unsigned long addr);

namespace {

constexpr const char* kNode = "/dev/misc/irdev";
constexpr int kWait = 10000;  // ms: only catches a hang

using Stream = std::array<uint8_t, IR_STREAM_SIZE>;
using KeyRecord = std::array<uint8_t, IR_KEY_RECORD_SIZE>;

uint32_t word_at(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

KeyRecord record_of(const std::vector<uint32_t>& runs) {
    KeyRecord r{};
    for (size_t j = 0; j < runs.size(); j++)
        for (int b = 0; b < 4; b++) r[IR_KEY_RECORD_RUN(j + 1) + b] = uint8_t(runs[j] >> (8 * b));
    return r;
}

// A frame of the box's remote for `command`, as changes of the receiver; `runs` gets its bursts and
// pauses in us.
std::vector<LineChange> frame(uint8_t command, std::vector<uint32_t>& runs) {
    runs = ir_frame_runs(0x00, 0xED, command, uint8_t(~command));
    return ir_receiver_changes(runs);
}

class Rcbeam : public testing::Test {
  protected:
    static void SetUpTestSuite() { board_devices_start(); }

    void SetUp() override {
        fd_ = board_open(kNode, O_RDWR);
        ASSERT_GE(fd_, 0);
        gpio_take_writes(kIrTransmitterGroup, kIrTransmitterBit);
    }
    void TearDown() override {
        if (fd_ >= 0) board_close(fd_);
    }

    // Until whatever the interrupts and tasklets have to do is done.
    static void settle() {
        kernel_irq_enter();
        kernel_irq_leave();
    }

    ssize_t read_stream(Stream& s) { return board_read(fd_, s.data(), s.size()); }

    // One read on another thread as dvsd's receive thread makes it, with reception on around it.
    std::future<ssize_t> read_elsewhere(Stream& s) {
        return std::async(std::launch::async, [this, &s] {
            board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0);
            ssize_t n = read_stream(s);
            board_ioctl(fd_, IRDEV_IOCTL_RECV_OFF, 0);
            return n;
        });
    }

    std::vector<uint32_t> sent(const std::vector<uint32_t>& runs, ssize_t* rc = nullptr) {
        KeyRecord r = record_of(runs);
        ssize_t n = board_write(fd_, r.data(), r.size());
        if (rc) *rc = n < 0 ? -errno : n;
        settle();
        return ir_measured_runs(gpio_take_writes(kIrTransmitterGroup, kIrTransmitterBit));
    }

    int fd_ = -1;
};

TEST_F(Rcbeam, LoadSetsTheLinesAndPrintsItsBanner) {
    board_close(fd_);
    fd_ = -1;
    std::string out = CaptureOutput([] {
        ASSERT_EQ(kernel_rmmod("rcbeam"), 0);
        EXPECT_EQ(gpio_bank_maps(), 0);
        ASSERT_EQ(kernel_insmod("rcbeam", {}), 0);
    });
    EXPECT_EQ(out,
              "[kernel]ir driver P-V-D:DV07A5-0.3-15/12/11 18:24:58\n"
              "[kernel]ir dirver insmod succesul!\n");
    EXPECT_TRUE(gpio_interrupt_enabled(kResetKeyGroup, kResetKeyBit));
    EXPECT_FALSE(gpio_interrupt_enabled(kIrReceiverGroup, kIrReceiverBit));
    EXPECT_TRUE(gpio_is_output(kIrTransmitterGroup, kIrTransmitterBit));
    EXPECT_FALSE(gpio_is_output(kResetKeyGroup, kResetKeyBit));
    for (int bit : {4, 5, 7}) EXPECT_TRUE(gpio_is_output(5, bit) && gpio_readbit(5, bit)) << bit;
    EXPECT_EQ(*__io_fixed(0xFE1E0020) & 0x20000, 0x20000u);
}

// The key verb plays the box remote's frame to a reader, whose stamps are the frame's edges.
TEST_F(Rcbeam, AKeyFrameGivesItsEdgeStampsExactly) {
    std::vector<uint32_t> runs;
    frame(0x1A, runs);
    Stream s;
    s.fill(0xAA);
    auto read = read_elsewhere(s);
    std::string reply;
    EXPECT_EQ(board_control_call({"key", "RIGHT"}, reply), 0);
    EXPECT_EQ(reply, "key 26 sent\n");
    ASSERT_EQ(read.get(), 0);

    EXPECT_EQ(s[IR_STREAM_MODE], IR_MODE_KEY);
    auto stamp_us = [&](int k) {
        const uint8_t* p = &s[IR_STREAM_STAMP(k)];
        return uint64_t(word_at(p)) * 1000000 + word_at(p + 4);
    };
    // Falling edges start the bursts; the first is stamped after the 26 us glitch check.
    std::vector<uint64_t> edges;
    uint64_t t = 0;
    for (size_t i = 0; i < runs.size(); t += runs[i], i++)
        if (i % 2 == 0) edges.push_back(t);
    ASSERT_EQ(edges.size(), 34u);
    for (size_t k = 1; k < edges.size(); k++)
        EXPECT_EQ(stamp_us(int(k)) - stamp_us(0), edges[k] - 26u) << "stamp " << k;
    EXPECT_EQ(stamp_us(34), 0u);
}

TEST_F(Rcbeam, ALearnedFrameIsItsRunsEndedByZero) {
    std::vector<uint32_t> runs;
    auto changes = frame(0x0A, runs);
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_ON, 0), 0);
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0), 0);
    gpio_play(changes);
    Stream s;
    ASSERT_EQ(read_stream(s), 0);
    EXPECT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_OFF, 0), 0);

    EXPECT_EQ(s[IR_STREAM_MODE], IR_MODE_LEARNED);
    ASSERT_EQ(runs.size(), 67u);
    for (size_t j = 1; j <= runs.size(); j++) {
        double us = word_at(&s[IR_STREAM_RUN(j)]) * double(IR_SAMPLE_US);
        EXPECT_NEAR(us, double(runs[j - 1]), 0.15 * double(runs[j - 1])) << "run " << j;
    }
    EXPECT_EQ(word_at(&s[IR_STREAM_RUN(68)]), 0u);
    // Reception stays off after a capture until dvsd enables it again.
    EXPECT_FALSE(gpio_interrupt_enabled(kIrReceiverGroup, kIrReceiverBit));
}

// A glitch of one to four samples inside a burst is kept as a space of one sample: never a
// wrapped length, never a 0 that would end the code.
TEST_F(Rcbeam, AShortLearnedSpaceIsKeptAsOneSample) {
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_ON, 0), 0);
    for (uint64_t glitch_us : {15, 30, 45}) {
        ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0), 0);
        gpio_play({{0, kIrReceiverGroup, kIrReceiverBit, false},
                   {500, kIrReceiverGroup, kIrReceiverBit, true},
                   {500 + glitch_us, kIrReceiverGroup, kIrReceiverBit, false},
                   {1000, kIrReceiverGroup, kIrReceiverBit, true}});
        Stream s;
        ASSERT_EQ(read_stream(s), 0);
        EXPECT_EQ(word_at(&s[IR_STREAM_RUN(2)]), 1u) << glitch_us << " us";
        EXPECT_NE(word_at(&s[IR_STREAM_RUN(3)]), 0u) << glitch_us << " us";
    }
    EXPECT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_OFF, 0), 0);
}

TEST_F(Rcbeam, TheTransmitterSendsTheRunsItIsGiven) {
    const std::vector<std::vector<uint32_t>> cases = {
        {10, 20, 11, 5, 3},
        {692, 346, 43, 43, 43, 130, 43},
        {16600, 400},  // the longest record
        {1},
    };
    for (const auto& runs : cases) {
        ssize_t rc;
        EXPECT_EQ(sent(runs, &rc), runs) << runs.size() << " runs from " << runs[0];
        EXPECT_EQ(rc, IR_KEY_RECORD_SIZE);
        EXPECT_EQ(gpio_readbit(kIrTransmitterGroup, kIrTransmitterBit), 0);
    }
}

TEST_F(Rcbeam, ARecordThatWouldKeepInterruptsOffTooLongIsRefused) {
    const std::vector<std::vector<uint32_t>> cases = {
        {16601},
        {9000, 8001},
        {43, 0xFFFFFFFF, 43},
    };
    for (const auto& runs : cases) {
        ssize_t rc;
        EXPECT_EQ(sent(runs, &rc), std::vector<uint32_t>{}) << runs[1];
        EXPECT_EQ(rc, -EINVAL);
    }
    // A record whose first run is 0 is taken and sends nothing.
    ssize_t rc;
    EXPECT_EQ(sent({0, 43}, &rc), std::vector<uint32_t>{});
    EXPECT_EQ(rc, IR_KEY_RECORD_SIZE);
    EXPECT_EQ(gpio_readbit(kIrTransmitterGroup, kIrTransmitterBit), 0);
}

TEST_F(Rcbeam, ShortCountsAndFailedCopiesAreRefused) {
    Stream s;
    KeyRecord r = record_of({43, 43, 43});
    EXPECT_EQ(board_read(fd_, s.data(), IR_STREAM_SIZE - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(board_write(fd_, r.data(), IR_KEY_RECORD_SIZE - 1), -1);
    EXPECT_EQ(errno, EINVAL);

    kernel_fail_next_copy(UserCopy::FromUser);
    EXPECT_EQ(board_write(fd_, r.data(), r.size()), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(board_write(fd_, reinterpret_cast<void*>(16), r.size()), -1);
    EXPECT_EQ(errno, EFAULT);
    settle();
    EXPECT_TRUE(gpio_take_writes(kIrTransmitterGroup, kIrTransmitterBit).empty());

    std::vector<uint32_t> runs;
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0), 0);
    gpio_play(frame(0, runs));
    kernel_fail_next_copy(UserCopy::ToUser);
    EXPECT_EQ(read_stream(s), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Rcbeam, ASignalEndsAWaitingRead) {
    auto reader = std::async(std::launch::async, [this] {
        Stream s;
        return read_stream(s) < 0 ? errno : 0;
    });
    while (reader.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        kernel_signal_sleepers();
    EXPECT_EQ(reader.get(), EINTR);
}

// The clean stop of the sanitizer builds: once the process is going down a read ends at once with
// EINTR instead of waiting its 20 s for a frame. In a child, since the stop lasts for the rest of
// the process.
TEST_F(Rcbeam, AReadAfterTheDeviceWaitsEndedEndsAtOnce) {
    EXPECT_EXIT(
        {
            board_end_device_waits();
            Stream s;
            auto start = std::chrono::steady_clock::now();
            bool interrupted = read_stream(s) < 0 && errno == EINTR;
            _exit(interrupted && std::chrono::steady_clock::now() - start < std::chrono::seconds(10) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A press of the reset key that comes with a frame's first edge loses neither.
TEST_F(Rcbeam, AKeyPressWithAFramesFirstEdgeLosesNeither) {
    std::vector<uint32_t> runs;
    auto changes = frame(0, runs);
    changes.push_back({0, kResetKeyGroup, kResetKeyBit, false});
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0), 0);
    gpio_play(changes);
    EXPECT_FALSE(gpio_interrupt_enabled(kResetKeyGroup, kResetKeyBit));  // the press was taken
    gpio_set_input(kResetKeyGroup, kResetKeyBit, true);
    Stream s;
    ASSERT_EQ(read_stream(s), 0);
    EXPECT_NE(word_at(&s[IR_STREAM_STAMP(33)]), 0u);
    EXPECT_EQ(word_at(&s[IR_STREAM_STAMP(34)]), 0u);
    EXPECT_TRUE(gpio_wait_interrupt_enabled(kResetKeyGroup, kResetKeyBit, true, kWait));
}

// dvsd sends with a node of its own while its receive thread waits for a frame: the other opener's
// open and close, in the middle of a frame or after its end before it is read, lose no edge of it.
TEST_F(Rcbeam, ASendDuringAFrameLosesNoneOfItsEdges) {
    std::vector<uint32_t> runs;
    const auto changes = frame(0x1A, runs);
    auto send_elsewhere = [] {
        int sender = board_open(kNode, O_RDWR);
        ASSERT_GE(sender, 0);
        KeyRecord r = record_of({10, 20});
        EXPECT_EQ(board_write(sender, r.data(), r.size()), IR_KEY_RECORD_SIZE);
        board_close(sender);
    };
    for (bool mid_frame : {true, false}) {
        SCOPED_TRACE(mid_frame);
        ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_ON, 0), 0);
        const size_t half = mid_frame ? changes.size() / 2 : changes.size();
        gpio_play({changes.begin(), changes.begin() + long(half)});
        send_elsewhere();
        std::vector<LineChange> rest(changes.begin() + long(half), changes.end());
        for (LineChange& c : rest) c.at_us -= changes[half - 1].at_us;
        gpio_play(rest);
        Stream s;
        ASSERT_EQ(read_stream(s), 0);
        ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_RECV_OFF, 0), 0);
        for (int k = 0; k < 34; k++) EXPECT_NE(word_at(&s[IR_STREAM_STAMP(k)]), 0u) << k;
        EXPECT_EQ(word_at(&s[IR_STREAM_STAMP(34)]), 0u);
    }
}

// The reset key is held down for a time through the board's verb; a hold of about two seconds
// signals the files that asked for SIGIO, and the key's interrupt comes back on either way. The
// long holds leave the driver's checks, which a late timer thread delays, half a second to spare.
TEST_F(Rcbeam, HoldingTheResetKeySignalsALongPress) {
    struct Case {
        const char* seconds;
        bool listen;
        bool close_first;  // the listener closes before the press
        const char* reply;
        unsigned long signals;
    };
    const Case cases[] = {
        {"1.5", true, false, "reset key held 1.5 s: short press\n", 0},
        {"2.5", true, false, "reset key held 2.5 s: long press, SIGIO to 1 listeners\n", 1},
        {"2.5", false, false, "reset key held 2.5 s: long press, SIGIO to 0 listeners\n", 0},
        {"2.5", true, true, "reset key held 2.5 s: long press, SIGIO to 0 listeners\n", 0},
    };
    for (const Case& c : cases) {
        int listener = board_open(kNode, O_RDWR);
        ASSERT_GE(listener, 0);
        if (c.listen) {
            ASSERT_EQ(board_fcntl(listener, F_SETFL, O_ASYNC), 0);
        }
        if (c.close_first) board_close(listener);
        unsigned long before = kernel_signals_sent();
        std::string reply;
        EXPECT_EQ(board_control_call({"reset-key", c.seconds}, reply), 0);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(kernel_signals_sent() - before, c.signals) << c.seconds;
        EXPECT_TRUE(gpio_interrupt_enabled(kResetKeyGroup, kResetKeyBit)) << c.seconds;
        if (!c.close_first) board_close(listener);
    }
}

// Pulse/space text as LIRC's tools write it plays on the receiver; anything else is refused.
TEST_F(Rcbeam, ForeignKeyPlaysPulseSpaceFiles) {
    TempBoardRoot root;
    auto file_of = [&](const std::string& text) {
        root.write("/keys.txt", text);
        return root.path("/keys.txt");
    };
    std::string many;
    for (int i = 0; i < 257; i++) many += "pulse 100\nspace 100\n";
    const std::string frame = "space 100000\npulse 9000\nspace 4500\npulse 560\n";
    const std::pair<std::string, std::string> cases[] = {
        {frame, "the infrared receiver is off: dvsd has not read it for 2 s\n"},  // nobody reads it
        {"pulse 9000\npulse 560\n", "usage: "},
        {"pulse 9000\nspace x\n", "usage: "},
        {many, "usage: "},
        {"pulse 1000000\nspace 1000000\npulse 1\n", "usage: "},
    };
    for (const auto& [text, answer] : cases) {
        std::string reply;
        EXPECT_EQ(board_control_call({"foreign-key", "--file", file_of(text)}, reply), 1)
            << text.substr(0, 40);
        EXPECT_EQ(reply.substr(0, answer.size()), answer);
    }
    // In learn mode the file's bursts are what the capture keeps.
    ASSERT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_ON, 0), 0);
    Stream s;
    auto read = read_elsewhere(s);
    std::string reply;
    ASSERT_EQ(board_control_call({"foreign-key", "--file", file_of(frame)}, reply), 0);
    EXPECT_EQ(reply, "played 3 runs\n");
    ASSERT_EQ(read.get(), 0);
    EXPECT_EQ(board_ioctl(fd_, IRDEV_IOCTL_LEARN_OFF, 0), 0);
    EXPECT_NEAR(word_at(&s[IR_STREAM_RUN(1)]) * 13.0, 9000, 900);
    EXPECT_NEAR(word_at(&s[IR_STREAM_RUN(2)]) * 13.0, 4500, 450);
    EXPECT_NE(word_at(&s[IR_STREAM_RUN(3)]), 0u);
    EXPECT_EQ(word_at(&s[IR_STREAM_RUN(4)]), 0u);
}

// Each write's transmission is a line of its own, however closely the next follows on the time
// line, named by the key whose frame it is within 15 % a run; stb digits sent in a row are dialled
// as one channel, and a transmission comes back as pulse/space text.
TEST_F(Rcbeam, IrSentListsEachTransmissionByItsKey) {
    auto units = [](const std::vector<uint32_t>& us, double leader_scale = 1) {
        std::vector<uint32_t> u;
        for (uint32_t r : us) u.push_back(uint32_t((r + 6) / 13));
        u[0] = uint32_t(u[0] * leader_scale);
        return u;
    };
    auto stb = [](uint8_t c) { return ir_frame_runs(0x08, 0xF7, c, uint8_t(~c)); };
    const std::pair<std::vector<uint32_t>, std::string> cases[] = {
        {units(stb(0x0A), 1.14), "stb:POWER"},
        {units(stb(1)), "stb:1"},
        {units(stb(0)), "stb:0"},
        {units(stb(5)), "stb:5"},
        {units(ir_frame_runs(0x00, 0xED, 16, uint8_t(~16))), "box:OK"},
        {units(stb(0x0A), 1.16), "-"},
        {{10, 20, 11, 5, 3}, "-"},
    };
    std::string reply;
    ASSERT_EQ(board_control_call({"ir-sent", "clear"}, reply), 0);
    time_t first = board_time();
    std::string expected;
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& [runs, key] = cases[i];
        ASSERT_EQ(sent(runs), runs) << key;
        expected += std::to_string(i + 1) + " S " + key + " units ";
        for (size_t j = 0; j < runs.size(); j++) expected += (j ? "," : "") + std::to_string(runs[j]);
        expected += "\n";
        if (key == "stb:5") expected += "channel 105\n";
    }
    time_t last = board_time();
    ASSERT_EQ(board_control_call({"ir-sent"}, reply), 0);
    // The seconds on the board clock, checked apart.
    std::smatch m;
    std::string rest = reply;
    while (std::regex_search(rest, m, std::regex("^\\d+ (\\d+) ", std::regex::multiline))) {
        time_t at = std::stol(m[1]);
        EXPECT_TRUE(at >= first && at <= last) << at;
        rest = m.suffix();
    }
    EXPECT_EQ(std::regex_replace(reply, std::regex("^(\\d+) \\d+ ", std::regex::multiline), "$1 S "),
              expected);

    ASSERT_EQ(board_control_call({"ir-sent", "--mode2", "7"}, reply), 0);
    EXPECT_EQ(reply, "space 100000\npulse 130\nspace 260\npulse 143\nspace 65\npulse 39\nspace 100000\n");
    for (const char* n : {"0", "8", "x"})
        EXPECT_EQ(board_control_call({"ir-sent", "--mode2", n}, reply), 1) << n;
    ASSERT_EQ(board_control_call({"ir-sent", "clear"}, reply), 0);
    ASSERT_EQ(board_control_call({"ir-sent"}, reply), 0);
    EXPECT_EQ(reply, "");
}

}  // namespace
