// The board's tuner driver: the band it tunes and what it answers for a frequency outside it, the
// stations of the country it is loaded for, and the pictures it hands the decoder chip.
#include "devices/tuner.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "board/board_dev.h"
#include "chips/decoder_chip.h"
#include "devices/board_devices.h"
#include "kernel/kernel_sim.h"
#include "test_support.h"

namespace {
class Tuner : public testing::Test {
  protected:
    static void SetUpTestSuite() { board_devices_start(); }

    void SetUp() override {
        fd_ = board_open("/dev/misc/tunerdev", 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { board_close(fd_); }

    // The ioctl's result: 0, or the negated errno.
    int Call(unsigned long cmd, void* arg) {
        return board_ioctl(fd_, cmd, reinterpret_cast<unsigned long>(arg)) == 0 ? 0 : -errno;
    }

    int fd_ = -1;
};

TEST_F(Tuner, FrequenciesOutsideTheBandAreRefusedAndLeaveTheTunerOff) {
    const struct {
        int32_t freq;
        int result;
        int32_t tuned;  // the tuner's frequency afterwards
    } cases[] = {
        {INT_MIN, -EINVAL, 0},
        {-1, -EINVAL, 0},
        {0, 0, 0},  // 0: off
        {639, -EINVAL, 0},
        {640, 0, 640},
        {884, 0, 884},  // 40 MHz; a station
        {14560, 0, 14560},
        {14561, -EINVAL, 0},
        {61695, -EINVAL, 0},  // 910 MHz; a channel table's end mark
        {INT_MAX, -EINVAL, 0},
    };
    for (const auto& c : cases) {
        for (unsigned long tuner : {0ul, 1ul}) {
            int32_t station = 884;
            ASSERT_EQ(Call(tuner * 128, &station), 0);
            int32_t freq = c.freq;
            EXPECT_EQ(Call(tuner * 128, &freq), c.result) << c.freq;
            EXPECT_EQ(board_tuner_frequency(int(tuner)), c.tuned) << c.freq;
            uint8_t status = 0xFF;
            ASSERT_EQ(Call(tuner * 128 + 1, &status), 0);
            EXPECT_EQ(status, c.tuned == 884 ? 0x40 : 0) << c.freq;  // locked only on the station
        }
    }
}
TEST_F(Tuner, EachCountryHasItsStationsAndTheirPicturesReachTheDecoderChip) {
    const struct {
        int country;
        int32_t freq;
        int status;  // lock 0x40, AFC in bits 1..4
    } cases[] = {
        {39, 884, 0x40},
        {39, 876, 0x40 | 4 << 1},  // the carrier 0.5 MHz above: AFC +4
        {39, 892, 0x40 | 12 << 1},
        {39, 3476, 0x40},
        {39, 3139, 0},
        {39, 0, 0},
        {39, 61695, 0},  // off, and a channel table's end word
        {2, 883, 0x40},
        {2, 3139, 0x40},
        {2, 2131, 0x40},
        {2, 8051, 0x40},
        {2, 1076, 0},
        {16, 884, 0},
    };
    for (const auto& c : cases) {
        board_close(fd_);
        kernel_rmmod("tuner");
        ASSERT_EQ(kernel_insmod("tuner", {"gCountry=" + std::to_string(c.country)}), 0);
        fd_ = board_open("/dev/misc/tunerdev", 0);
        for (unsigned long tuner : {0ul, 1ul}) {
            int32_t freq = c.freq;
            Call(tuner * 128, &freq);
            uint8_t status = 0xFF;
            ASSERT_EQ(Call(tuner * 128 + 1, &status), 0);
            EXPECT_EQ(status, c.status) << c.country << " " << c.freq;
            EXPECT_EQ(board_tuner_on_station(int(tuner)), c.status != 0);
            // Decoder input 1 or 2 shows video exactly while its tuner is on a station.
            EXPECT_EQ(decoder_chip_peek(uint8_t(0x10 * tuner)) & 0x80, c.status ? 0 : 0x80) << c.freq;
        }
    }
    // The input's own signal still counts: cut, no video even on a station.
    int32_t station = 7540;
    ASSERT_EQ(Call(0, &station), 0);
    decoder_chip_set_signal(1, false, DECODER_NTSC);
    EXPECT_EQ(decoder_chip_peek(0x00) & 0x80, 0x80);
    decoder_chip_set_signal(1, true, DECODER_NTSC);
    EXPECT_EQ(decoder_chip_peek(0x00) & 0x80, 0);
    board_close(fd_);
    kernel_rmmod("tuner");
    ASSERT_EQ(kernel_insmod("tuner", {}), 0);
    fd_ = board_open("/dev/misc/tunerdev", 0);
}
}  // namespace
