// The board's tuner driver: the band it tunes and what it answers for a frequency outside it.
#include "devices/tuner.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "board/board_dev.h"
#include "devices/board_devices.h"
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
}  // namespace
