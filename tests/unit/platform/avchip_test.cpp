// The avchip module, driven through its file operations on /dev/misc/avchipdev as dvsd drives it,
// with the decoder chip's registers read back from the chip model.
#include <fcntl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "avchip/avchip_ioctl.h"
#include "board/board.h"
#include "board/board_dev.h"
#include "chips/decoder_chip.h"
#include "devices/board_devices.h"
#include "kernel/kernel_sim.h"
#include "test_support.h"

namespace {

// The helpers below open this path anew for each command, so a command sent while the module is
// unloaded fails at the open with ENOENT and does not reach the ioctl.
constexpr const char* kNode = "/dev/misc/avchipdev";

// The pairs of one input's block in each mode, registers 1..B (what a change of standard writes).
constexpr std::array<std::pair<int, int>, 11> kNtscBlock = {{{0x1, 0x00},
                                                             {0x2, 0x64},
                                                             {0x3, 0xB1},
                                                             {0x4, 0x80},
                                                             {0x5, 0x80},
                                                             {0x6, 0x00},
                                                             {0x7, 0x02},
                                                             {0x8, 0x12},
                                                             {0x9, 0xF4},
                                                             {0xA, 0x0A},
                                                             {0xB, 0xD0}}};
// Differs from the NTSC block in registers 7 to A alone. Those four values are what tells the two
// standards apart in expect_block.
constexpr std::array<std::pair<int, int>, 11> kPalBlock = {{{0x1, 0x00},
                                                            {0x2, 0x64},
                                                            {0x3, 0xB1},
                                                            {0x4, 0x80},
                                                            {0x5, 0x80},
                                                            {0x6, 0x00},
                                                            {0x7, 0x12},
                                                            {0x8, 0x16},
                                                            {0x9, 0x22},
                                                            {0xA, 0x06},
                                                            {0xB, 0xD0}}};
// Registers F0..F5 of the audio clock.
constexpr std::array<int, 6> kNtsc32k = {0x0E, 0xD6, 0x26, 0xDE, 0x15, 0x02};
// Differs from the NTSC clock in F3 and F4 alone.
constexpr std::array<int, 6> kPal32k = {0x0E, 0xD6, 0x26, 0x00, 0x80, 0x02};

// Reads the chip model directly, not through the driver's read command, so it needs no capability
// and adds nothing to captured output. The int result makes a failed check print a number instead
// of a character.
int reg(int r) {
    return decoder_chip_peek(uint8_t(r));
}

// A snapshot to compare before and after a command. It reveals a changed value in any of the 256
// registers, but not a write that repeats the value already there.
std::array<int, 256> all_registers() {
    std::array<int, 256> regs;
    for (int r = 0; r < 256; r++) regs[r] = reg(r);
    return regs;
}

std::array<int, 6> audio_clock() {
    std::array<int, 6> v;
    for (int i = 0; i < 6; i++) v[i] = reg(0xF0 + i);
    return v;
}

void expect_registers(const std::vector<std::pair<int, int>>& expected) {
    for (auto [r, v] : expected) EXPECT_EQ(reg(r), v) << "register " << r;
}

// Inputs count from 1 and their blocks lie 0x10 apart: input 3, offset 0x7 is register 0x10 * 2 +
// 0x7 = 0x27.
void expect_block(int input, const std::array<std::pair<int, int>, 11>& block) {
    for (auto [offset, value] : block)
        EXPECT_EQ(reg(0x10 * (input - 1) + offset), value) << "input " << input << " register " << offset;
}

// The module and the chip keep their state from one test to the next, because the board starts
// once for the suite. SetUp restores the signals and the capability but not registers, volume,
// mute or port, so a test first sets the state it depends on or compares with a snapshot taken at
// its start.
class Avchip : public testing::Test {
  protected:
    // The board boots once per process and loads the module.
    static void SetUpTestSuite() { board_devices_start(); }

    // Gives all four inputs a PAL signal that locks at once. The detection test ends with no
    // signal on input 3, and the status test needs one there, so this has to run before each test.
    void SetUp() override {
        for (int input = 1; input <= 4; input++) {
            decoder_chip_set_signal(input, true, DECODER_PAL);
            decoder_chip_set_lock_delay(input, 0);
        }
        // The raw register commands return -EPERM without the capability, and one test switches it
        // off.
        kernel_set_caller_capable(true);
    }

    // One command as dvsd issues it: open, ioctl, close. The driver's result, -errno on failure.
    static int command(unsigned cmd, void* arg) {
        int fd = board_open(kNode, O_RDONLY);
        if (fd < 0) return -errno;
        int rc = board_ioctl(fd, cmd, reinterpret_cast<unsigned long>(arg));
        // Saved before the close, which may overwrite errno.
        int err = errno;
        board_close(fd);
        return rc < 0 ? -err : rc;
    }

    // Packs the two numbers into the first two bytes of the argument, so each must fit 0 to 255;
    // for the raw register commands they are register and value. The spare bytes get a pattern
    // that shows whether the driver hands them back unchanged. The argument is copied to out even
    // when the command fails, which lets a caller check that a refused command left it alone.
    static int command(unsigned cmd, int input, int value, AvchipArg* out = nullptr) {
        AvchipArg arg{uint8_t(input), uint8_t(value), {0xAB, 0xCD}};
        int rc = command(cmd, &arg);
        if (out) *out = arg;
        return rc;
    }
};

// Puts the chip in a state the load must undo, a stray value in 0x50 and PAL on input 3, then
// unloads and loads the module. Without that, leftovers of an earlier load could satisfy the
// register checks.
TEST_F(Avchip, LoadRegistersTheNodeThenResetsTheChipAndProgramsNtsc) {
    ASSERT_EQ(command(AVCHIP_WRITE_REG, 0x50, 0x12), 0);  // a register no table writes
    ASSERT_EQ(command(AVCHIP_SET_STANDARD, 3, 192), 0);
    // A failing ASSERT inside the lambda leaves the lambda alone; the checks after it still run.
    std::string out = CaptureOutput([] {
        ASSERT_EQ(kernel_rmmod("avchip"), 0);
        EXPECT_EQ(board_open(kNode, O_RDONLY), -1);
        EXPECT_EQ(errno, ENOENT);
        ASSERT_EQ(kernel_insmod("avchip", {}), 0);
    });
    EXPECT_EQ(out,
              "avchip's minor number is:63\n"
              "avchip: deviceID is 0x41\n"
              "standard selection1 val is 7\n"
              "standard selection2 val is 7\n"
              "standard selection3 val is 7\n"
              "standard selection4 val is 7\n"
              "0x4B val is 0\n"
              "[kernel]avchip driver P-V-D:DV07A7-0.5-25/11/11 09:33:15\n"
              "[kernel]avchip dirver insmod succesul!\n");
    EXPECT_EQ(reg(0x50), 0x00);  // the reset cleared what the tables do not write
    // Registers E and F lie outside the block that a change of standard writes, so they are
    // checked separately; for input 4 they are 0x3E and 0x3F.
    for (int input = 1; input <= 4; input++) {
        expect_block(input, kNtscBlock);
        EXPECT_EQ(reg(0x10 * (input - 1) + 0xE), 0x07);
        EXPECT_EQ(reg(0x10 * (input - 1) + 0xF), 0x7F);
    }
    // Output standard NTSC, then the two registers the load sets last; common and audio tables.
    expect_registers({{0x41, 0x40},
                      {0x42, 0x98},
                      {0x43, 0x18},
                      {0x9D, 0x8A},
                      {0x9E, 0x53},
                      {0xFA, 0x40},
                      {0x96, 0xE7},
                      {0xCE, 0x03},
                      {0x4C, 0x02},
                      {0xD0, 0xFF},
                      {0xDC, 0x1F},
                      {0xDF, 0x80},
                      {0x70, 0x0A},
                      {0x7F, 0x80}});
    EXPECT_EQ(audio_clock(), kNtsc32k);
}

// An open descriptor holds the module, so the unload is refused until the close. The module is
// then still loaded, and a second load fails with or without parameters, while an unknown module
// name gives a different error.
TEST_F(Avchip, TheModuleStaysWhileItsNodeIsOpenAndLoadsOnce) {
    int fd = board_open(kNode, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kernel_rmmod("avchip"), -EWOULDBLOCK);
    board_close(fd);
    EXPECT_EQ(kernel_insmod("avchip", {}), -EEXIST);
    EXPECT_EQ(kernel_insmod("avchip", {"debug=1"}), -EEXIST);
    EXPECT_EQ(kernel_insmod("nosuch", {}), -ENOENT);
}

// dvsd's other threads keep issuing commands while a change of country reloads the module.
TEST_F(Avchip, CommandsRacingReloadsEitherRunOrFindNoNode) {
    // Shared with the user threads, hence atomic. The threads capture both by reference, so they
    // must be joined before this scope ends.
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; t++) {
        users.emplace_back([&] {
            while (!stop) {
                int rc = command(AVCHIP_SET_BRIGHTNESS, 3, 60);
                if (rc == 0) {
                    ran++;
                } else {
                    // -ENOENT comes from an open that finds no node. Apart from success, -ENODEV
                    // is the one other result allowed while the module goes away; anything else
                    // fails the test.
                    EXPECT_TRUE(rc == -ENOENT || rc == -ENODEV) << rc;
                }
                // The pause leaves moments when no thread has the node open, which the unload
                // needs to succeed.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    while (ran.load() == 0) std::this_thread::yield();  // the users are under way before the reloads
    // The capture keeps the load messages out of the test's output; its result is dropped on
    // purpose.
    CaptureOutput([] {
        for (int i = 0; i < 2; i++) {
            // The unload is refused while any thread has the node open, so the loop retries on
            // -EWOULDBLOCK. Any other result ends the loop and has to be 0.
            int rc;
            while ((rc = kernel_rmmod("avchip")) == -EWOULDBLOCK) std::this_thread::yield();
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(kernel_insmod("avchip", {}), 0);
        }
    });
    // Must come before the joins, as the threads loop until they see it.
    stop = true;
    for (std::thread& t : users) t.join();
    // The last reload left the module loaded, so with the threads gone a command has to succeed
    // outright.
    EXPECT_EQ(command(AVCHIP_SET_BRIGHTNESS, 3, 50), 0);
}

// Each case starts from the opposite standard, so that the expected block and clock can only come
// from the command under test, and then compares the whole chip with a snapshot.
TEST_F(Avchip, StandardConfigurationWritesTheInputsBlockAndAudioClock) {
    struct Case {
        int input, value;
        bool pal;
        const char* message;
    };
    // The values 192, 193, 195, 196 and 224 select PAL. 131 is reported as PAL_M but gets the NTSC
    // block and clock, and the unlisted 77 falls back to NTSC.
    const Case cases[] = {
        {3, 192, true, "avchip:config standard PAL\n"},
        {3, 193, true, "avchip:config standard PAL\n"},
        {4, 195, true, "avchip:config standard PAL\n"},
        {4, 196, true, "avchip:config standard PAL\n"},
        {2, 224, true, "avchip:config standard PAL\n"},
        {3, 128, false, "avchip:config standard NTSC\n"},
        {4, 130, false, "avchip:config standard NTSC\n"},
        {3, 131, false, "avchip:config standard PAL_M\n"},
        {3, 0, false, "avchip:config standard NTSC\n"},  // only inputs 1 and 2 follow the tuner
        {4, 77, false, "avchip:config standard NTSC\n"},
        {1, 0, false, "avchip:Ch1 config standard(accord to tuner)NTSC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << " value " << c.value);
        // Start from the other standard, and give the other inputs picture settings of their own.
        ASSERT_EQ(command(AVCHIP_SET_STANDARD, c.input, c.pal ? 128 : 192), 0);
        // Input 3 or 4, whichever is not under test: 3 for input 4, otherwise 4.
        int other = c.input == 4 ? 3 : 4;
        ASSERT_EQ(command(AVCHIP_SET_BRIGHTNESS, other, 80), 0);
        ASSERT_EQ(command(AVCHIP_SET_CONTRAST, other, 20), 0);
        // Taken after the other input's picture settings, so a command that reset that input's
        // block would show up as a difference.
        auto before = all_registers();
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_SET_STANDARD, c.input, c.value), 0); });
        EXPECT_EQ(out, std::string(c.message) + "gColorMode is 0x80\n");
        expect_block(c.input, c.pal ? kPalBlock : kNtscBlock);
        EXPECT_EQ(audio_clock(), c.pal ? kPal32k : kNtsc32k);
        // Nothing outside the input's block and the audio clock changes, but the tuner's standard code.
        auto after = all_registers();
        // For input 4 the base is 0x30, and its own registers are 0x31 to 0x3B. The register at
        // the base itself is not among them and must stay unchanged.
        int base = 0x10 * (c.input - 1);
        for (int r = 0; r < 256; r++) {
            bool own = (r > base && r <= base + 0xB) || (r >= 0xF0 && r <= 0xF5) ||
                       (c.input <= 2 && c.value == 0 && r == base + 0xE);
            if (!own) {
                EXPECT_EQ(after[r], before[r]) << "register " << r;
            }
        }
        // This register was exempted from the comparison above, so its new value is checked here.
        if (c.input <= 2 && c.value == 0) {
            EXPECT_EQ(reg(base + 0xE), 0);
        }
    }
}

TEST_F(Avchip, OutputStandardAndSampleRate) {
    // Neither of the two valid answers, so a driver that copied nothing back would be noticed.
    uint8_t pal = 9;
    ASSERT_EQ(command(AVCHIP_OUT_PAL, nullptr), 0);
    // 0x42 and 0x43 end at 0x90 and 0x08 for both output standards, unlike the 0x98 and 0x18 that
    // a load leaves.
    expect_registers({{0x41, 0xD4}, {0x42, 0x90}, {0x43, 0x08}, {0x9D, 0x90}, {0x9E, 0x52}, {0x96, 0xE7}});
    ASSERT_EQ(command(AVCHIP_GET_OUT_STANDARD, &pal), 0);
    EXPECT_EQ(pal, 1);

    // The clock numbers for a rate depend on the standard as well. This check runs with PAL
    // output; the 32 kHz check below follows the return to NTSC and expects the NTSC numbers.
    uint8_t rate = 3;
    ASSERT_EQ(command(AVCHIP_SET_SAMPLE_RATE, &rate), 0);
    EXPECT_EQ(audio_clock(), (std::array<int, 6>{0x65, 0x85, 0x35, 0x00, 0x72, 0x03}));
    // 0x0A is 00001 010 in binary; keeping the upper five bits and putting in code 3 gives 00001
    // 011, which is 0x0B.
    EXPECT_EQ(reg(0x70), 0x0B);  // upper five bits kept, rate code below

    ASSERT_EQ(command(AVCHIP_OUT_NTSC, nullptr), 0);
    expect_registers({{0x41, 0x40}, {0x42, 0x90}, {0x43, 0x08}, {0x9D, 0x8A}, {0x9E, 0x53}, {0x96, 0xE7}});
    ASSERT_EQ(command(AVCHIP_GET_OUT_STANDARD, &pal), 0);
    EXPECT_EQ(pal, 0);
    rate = 9;  // acts as 32 kHz
    ASSERT_EQ(command(AVCHIP_SET_SAMPLE_RATE, &rate), 0);
    EXPECT_EQ(audio_clock(), kNtsc32k);
    // The rate code stored is 2. Merely masking 9 to three bits would have stored 1 and given
    // 0x09.
    EXPECT_EQ(reg(0x70), 0x0A);
    rate = 0;
    ASSERT_EQ(command(AVCHIP_SET_SAMPLE_RATE, &rate), 0);
    EXPECT_EQ(audio_clock(), (std::array<int, 6>{0x83, 0xB5, 0x09, 0x78, 0x85, 0x00}));

    // The two bits of mask 0x30 in 0x4B work inversely: both set means output off, both clear
    // means output on.
    std::string out = CaptureOutput([] {
        EXPECT_EQ(command(AVCHIP_OUTPUT_OFF, nullptr), 0);
        EXPECT_EQ(reg(0x4B) & 0x30, 0x30);
        EXPECT_EQ(command(AVCHIP_OUTPUT_ON, nullptr), 0);
        EXPECT_EQ(reg(0x4B) & 0x30, 0x00);
    });
    EXPECT_EQ(out, "The Vedio output is shutdown!!\nThe Vedio output is open!!\n");
    // The second byte decides: 0 writes 0xC0, and 5 writes 0x00.
    ASSERT_EQ(command(AVCHIP_SET_OUT_CTRL, 1, 0), 0);
    EXPECT_EQ(reg(0x44), 0xC0);
    ASSERT_EQ(command(AVCHIP_SET_OUT_CTRL, 1, 5), 0);
    EXPECT_EQ(reg(0x44), 0x00);
}

// Goes through both ends, the middle and values past 100 for each setting, since the scales differ
// and contrast changes its slope on the way.
TEST_F(Avchip, PictureValuesMapToRegistersAndValuesAbove100AreTheBrightest) {
    struct Case {
        unsigned cmd;
        int value;
        std::vector<int> offsets;
        int expected;
    };
    // Brightness and hue are signed around 50: 0 gives 0x81 (-127), 50 gives 0x00, 100 gives 0x7F
    // (127), and hue 75 gives 63, the fraction of 63.5 dropped. Saturation has the same spread
    // around 128, so 0, 50 and 100 give 1, 128 and 255, written to two registers. Contrast climbs
    // by 2 from 49 to 50 but by 3 from 99 to 100.
    const Case cases[] = {
        {AVCHIP_SET_BRIGHTNESS, 0, {0x1}, 0x81},
        {AVCHIP_SET_BRIGHTNESS, 50, {0x1}, 0x00},
        {AVCHIP_SET_BRIGHTNESS, 100, {0x1}, 0x7F},
        {AVCHIP_SET_BRIGHTNESS, 101, {0x1}, 0x7F},
        {AVCHIP_SET_BRIGHTNESS, 255, {0x1}, 0x7F},
        {AVCHIP_SET_HUE, 0, {0x6}, 0x81},
        {AVCHIP_SET_HUE, 75, {0x6}, 0x3F},
        {AVCHIP_SET_HUE, 130, {0x6}, 0x7F},
        {AVCHIP_SET_CONTRAST, 0, {0x2}, 0},
        {AVCHIP_SET_CONTRAST, 49, {0x2}, 98},
        {AVCHIP_SET_CONTRAST, 50, {0x2}, 100},
        {AVCHIP_SET_CONTRAST, 99, {0x2}, 252},
        {AVCHIP_SET_CONTRAST, 100, {0x2}, 255},
        {AVCHIP_SET_CONTRAST, 200, {0x2}, 255},
        {AVCHIP_SET_SATURATION, 0, {0x4, 0x5}, 1},
        {AVCHIP_SET_SATURATION, 50, {0x4, 0x5}, 128},
        {AVCHIP_SET_SATURATION, 100, {0x4, 0x5}, 255},
        {AVCHIP_SET_SATURATION, 101, {0x4, 0x5}, 255},
    };
    for (const Case& c : cases) {
        // Two inputs show that the offset is applied within the right block, at base 0x10 for
        // input 2 and 0x30 for input 4.
        for (int input : {2, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "command " << c.cmd << " value " << c.value << " input " << input);
            ASSERT_EQ(command(c.cmd, input, c.value), 0);
            for (int offset : c.offsets) EXPECT_EQ(reg(0x10 * (input - 1) + offset), c.expected);
        }
    }
}

// Computed without the range check, input 5 would have its block at 0x40, where the output
// standard registers lie. Hence the comparison of the whole chip and not just of the input blocks.
TEST_F(Avchip, InputsOutside1To4AreRefusedWithoutTouchingTheChip) {
    auto before = all_registers();
    for (unsigned cmd : {AVCHIP_DETECT_STANDARD, AVCHIP_SET_BRIGHTNESS, AVCHIP_SET_HUE, AVCHIP_SET_CONTRAST,
                         AVCHIP_SET_SATURATION, AVCHIP_SET_STANDARD, AVCHIP_GET_STATUS}) {
        // 0 and 5 are the nearest neighbours of the valid range, and 255 is the largest value the
        // byte can hold.
        for (int input : {0, 5, 16, 255}) {
            AvchipArg out{};
            EXPECT_EQ(command(cmd, input, 100, &out), -EINVAL) << "command " << cmd << " input " << input;
            EXPECT_EQ(out.value, 100);  // nothing copied back
        }
    }
    EXPECT_EQ(all_registers(), before);
}

TEST_F(Avchip, DetectionFollowsTheSignalAndItsLock) {
    struct Case {
        bool signal;
        int standard, lock_delay, expected;
        const char* message;
    };
    // The lock delays of 2 and 3 mark the limit of three reads: a lock at the third is still
    // found, one read later is a timeout. A timeout answers NTSC with success, even though the
    // signal in those cases is PAL.
    const Case cases[] = {
        {true, DECODER_PAL, 0, AVCHIP_PAL, "avchip:detect standard PAL\n"},
        {true, DECODER_NTSC, 0, AVCHIP_NTSC, "avchip:detect standard NTSC\n"},
        {true, DECODER_PAL, 2, AVCHIP_PAL, "avchip:detect standard PAL\n"},  // locks at the third read
        {true, DECODER_PAL, 3, AVCHIP_NTSC, "avchip:detect standard timeout!!!\n"},
        {false, DECODER_PAL, 0, AVCHIP_NTSC, "avchip:detect standard timeout!!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " delay " << c.lock_delay);
        decoder_chip_set_signal(3, c.signal, c.standard);
        decoder_chip_set_lock_delay(3, c.lock_delay);
        AvchipArg out{};
        std::string text = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_DETECT_STANDARD, 3, 0, &out), 0); });
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(out.input, 3);
        EXPECT_EQ(out.value, c.expected);
        // The pattern set by the helper comes back, so the driver changes the value byte and
        // leaves the rest of the argument as it was.
        EXPECT_EQ(out.spare[0], 0xAB);
        EXPECT_EQ(out.spare[1], 0xCD);
    }
}

TEST_F(Avchip, StatusShowsTheSignalOfOneInput) {
    decoder_chip_set_signal(4, false, DECODER_PAL);
    AvchipArg out{};
    std::string text = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_GET_STATUS, 4, 0, &out), 0); });
    EXPECT_EQ(text, "status is 80\n");
    EXPECT_EQ(out.value, 0x80);
    // Input 3 still has the signal from SetUp. Bit 0x80 marks a missing signal, so it is clear
    // here, while both bits of 0x48 are set.
    ASSERT_EQ(command(AVCHIP_GET_STATUS, 3, 0, &out), 0);
    EXPECT_EQ(out.value & 0x80, 0);
    EXPECT_EQ(out.value & 0x48, 0x48);
}

TEST_F(Avchip, VolumeLevelsGoToTheCurrentPortsNibble) {
    struct Case {
        int port, reg, shift;
    };
    // CV and CAM share register 0xDE, CV in the low nibble and CAM in the high one; playback uses
    // the low nibble of 0xDF.
    const Case ports[] = {
        {AUDIO_PORT_CV, 0xDE, 0}, {AUDIO_PORT_CAM, 0xDE, 4}, {AUDIO_PORT_PLAYBACK, 0xDF, 0}};
    // The levels fit volume * 2 / 5 rounded down and capped at 7: 2 gives 0, 3 gives 1, 10 gives
    // 4, 19 gives 7, and 20 would give 8 but stays at 7.
    const std::pair<int, int> levels[] = {{1, 0},  {2, 0},  {3, 1},   {10, 4},
                                          {19, 7}, {20, 7}, {100, 7}, {255, 7}};
    for (const Case& p : ports) {
        // The port number travels in the first byte of a four-byte argument; the other three are
        // zero.
        uint8_t port[4] = {uint8_t(p.port)};
        ASSERT_EQ(command(AVCHIP_SET_AUDIO_PORT, port), 0);
        for (auto [volume, level] : levels) {
            SCOPED_TRACE(testing::Message() << "port " << p.port << " volume " << volume);
            // The bits outside the port's nibble. For CAM the mask removes 0xF0 and keeps CV's
            // nibble, which setting CAM's volume must not disturb.
            int other = reg(p.reg) & ~(0x0F << p.shift);
            ASSERT_EQ(command(AVCHIP_SET_VOLUME, 0, volume), 0);
            EXPECT_EQ((reg(p.reg) >> p.shift) & 0x0F, level);
            EXPECT_EQ(reg(p.reg) & ~(0x0F << p.shift), other);
            // Any volume above 0 also clears the mute bit.
            EXPECT_EQ(reg(0xCE) & 0x20, 0);
        }
    }
    // Volume 0 mutes and leaves the nibbles.
    int de = reg(0xDE), df = reg(0xDF);
    std::string out = CaptureOutput([] { EXPECT_EQ(command(AVCHIP_SET_VOLUME, 0, 0), 0); });
    EXPECT_EQ(out, "[AVCHIP_VOL] AVCHIPA7 OUT VOL VAL == 0\n");
    EXPECT_EQ(reg(0xCE) & 0x20, 0x20);
    EXPECT_EQ(reg(0xDE), de);
    EXPECT_EQ(reg(0xDF), df);
}

TEST_F(Avchip, AudioPortSwitchesAndAppliesTheVolumeUnlessMuted) {
    // Sets the volume that the switch below is to carry over, and ends any mute left by an earlier
    // command, which would keep the switch from applying it.
    ASSERT_EQ(command(AVCHIP_SET_VOLUME, 0, 10), 0);
    uint8_t cam[4] = {AUDIO_PORT_CAM};
    std::string out = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_SET_AUDIO_PORT, cam), 0); });
    EXPECT_EQ(out,
              "[avchip] set port num=4\n[avchip] Set Port CAM!\n[avchip] Set CAM Vol!\n [avchip] Set Chn4 "
              "vol val=10\n");
    // Each known port clears one bit of 0x1F: CV 0x04, CAM 0x08 and playback 0x10. For CAM that
    // leaves 0x1F - 0x08 = 0x17.
    EXPECT_EQ(reg(0xDC), 0x17);
    EXPECT_EQ(reg(0xDE) >> 4, 4);

    ASSERT_EQ(command(AVCHIP_MUTE, nullptr), 0);
    EXPECT_EQ(reg(0xCE) & 0x20, 0x20);
    // Read while muted: the switch to playback must select the port but leave its volume nibble
    // and the mute bit alone.
    int df = reg(0xDF);
    uint8_t playback[4] = {AUDIO_PORT_PLAYBACK};
    out = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_SET_AUDIO_PORT, playback), 0); });
    EXPECT_EQ(out, "[avchip] set port num=5\n[avchip] set port USB PlayBack!\n");
    EXPECT_EQ(reg(0xDC), 0x0F);
    EXPECT_EQ(reg(0xDF), df);
    EXPECT_EQ(reg(0xCE) & 0x20, 0x20);

    ASSERT_EQ(command(AVCHIP_SET_VOLUME, 0, 20), 0);  // a volume ends the mute
    EXPECT_EQ(reg(0xCE) & 0x20, 0);
    EXPECT_EQ(reg(0xDF) & 0x0F, 7);

    uint8_t cv[4] = {AUDIO_PORT_CV};
    ASSERT_EQ(command(AVCHIP_SET_AUDIO_PORT, cv), 0);
    EXPECT_EQ(reg(0xDC), 0x1B);
    // The volume of 20 set on the playback port follows the switch and arrives as level 7.
    EXPECT_EQ(reg(0xDE) & 0x0F, 7);
    // An unknown port is accepted without an error and leaves all five bits set, so none of the
    // three ports is selected.
    uint8_t unknown[4] = {9};
    ASSERT_EQ(command(AVCHIP_SET_AUDIO_PORT, unknown), 0);
    EXPECT_EQ(reg(0xDC), 0x1F);
}

// A null argument makes the copy fail in either direction. The commands must return -EFAULT, print
// their own message and leave the chip as it was.
TEST_F(Avchip, FailedCopiesAreReportedAndWriteNothing) {
    auto before = all_registers();
    struct Case {
        unsigned cmd;
        const char* message;
    };
    const Case cases[] = {
        {AVCHIP_SET_BRIGHTNESS, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_SET_STANDARD, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_SET_VOLUME, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_SET_SAMPLE_RATE, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_SET_AUDIO_PORT, "avchip: WRONG copy from user*!!! \n"},
        {AVCHIP_WRITE_REG, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_SET_VO_VSYNC, "avchip: WRONG copy from user!!! \n"},
        {AVCHIP_GET_OUT_STANDARD, "avchip: WRONG copy to user!!! \n"},
    };
    for (const Case& c : cases) {
        std::string out = CaptureOutput([&] { EXPECT_EQ(command(c.cmd, nullptr), -EFAULT) << c.cmd; });
        EXPECT_EQ(out, c.message) << c.cmd;
    }
    EXPECT_EQ(all_registers(), before);

    // The argument arrives, the result cannot go back.
    AvchipArg arg{3, 0, {}};
    // Arms a failure for the copy back, so the detection itself still runs and prints its result
    // before the command fails.
    kernel_fail_next_copy(UserCopy::ToUser);
    std::string out = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_DETECT_STANDARD, &arg), -EFAULT); });
    EXPECT_EQ(out, "avchip:detect standard PAL\navchip: WRONG copy to user!!! \n");
    // The pointer is valid this time, so -EFAULT can come only from the armed failure. Had the
    // command gone on, brightness 100 would have put 0x7F in register 0x21.
    kernel_fail_next_copy(UserCopy::FromUser);
    arg = {3, 100, {}};
    EXPECT_EQ(command(AVCHIP_SET_BRIGHTNESS, &arg), -EFAULT);
    EXPECT_EQ(all_registers(), before);
}

TEST_F(Avchip, RawAccessNeedsTheCapabilityAndEveryMappingIsReleased) {
    kernel_set_caller_capable(false);
    unsigned vsync[2] = {0x11, 0x22};
    for (unsigned cmd : {AVCHIP_READ_REG, AVCHIP_WRITE_REG}) EXPECT_EQ(command(cmd, 0x50, 0x66), -EPERM);
    EXPECT_EQ(command(AVCHIP_SET_VO_VSYNC, vsync), -EPERM);
    EXPECT_EQ(command(AVCHIP_GET_VO_VSYNC, vsync), -EPERM);
    // The refused write carried 0x66 for this register, so that value must not have arrived.
    EXPECT_NE(reg(0x50), 0x66);

    kernel_set_caller_capable(true);
    std::string out = CaptureOutput([] { EXPECT_EQ(command(AVCHIP_WRITE_REG, 0x50, 0x66), 0); });
    EXPECT_EQ(out, "[kernel] 50--66\n");
    AvchipArg read{};
    out = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_READ_REG, 0x50, 0, &read), 0); });
    EXPECT_EQ(out, "[kernel] read val is 50--66\n");
    EXPECT_EQ(read.value, 0x66);

    ASSERT_EQ(command(AVCHIP_SET_VO_VSYNC, vsync), 0);
    unsigned back[2] = {};
    out = CaptureOutput([&] { EXPECT_EQ(command(AVCHIP_GET_VO_VSYNC, back), 0); });
    EXPECT_EQ(out, "[kernel]vo_vsync1 is 0x11\n,vo_vsync2 is 0x22\n");
    EXPECT_EQ(back[0], 0x11u);
    EXPECT_EQ(back[1], 0x22u);
    // Fails at the copy back. The mapping count below therefore covers this way out as well as the
    // successful and the refused calls.
    EXPECT_EQ(command(AVCHIP_GET_VO_VSYNC, nullptr), -EFAULT);
    EXPECT_EQ(kernel_iomem_mappings(), 0);
}

TEST_F(Avchip, CommandsWithoutFunctionDoNothing) {
    auto before = all_registers();
    std::string out = CaptureOutput([] {
        EXPECT_EQ(command(AVCHIP_SWITCH_SOURCE, nullptr), 0);
        EXPECT_EQ(command(AVCHIP_SET_INPUTPATH, nullptr), 0);
        // Numbers without a command succeed silently. The null argument would give -EFAULT if the
        // driver tried to copy it.
        EXPECT_EQ(command(21, nullptr), 0);
        EXPECT_EQ(command(253, nullptr), 0);
    });
    EXPECT_EQ(out, "the switch source cmd is no function!!\nset inputpath cmd is no function!!\n");
    EXPECT_EQ(all_registers(), before);
}

}  // namespace
