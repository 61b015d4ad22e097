// The task-file fuzz target over its seeds, cuts of them and damaged copies: the load must come
// through each without a fault and write a file that loads back to the same queue, under the
// sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include "board/board.h"
#include "fuzz_damage.h"
#include "media/record_task.h"
#include "record_task_fuzz.h"
#include "test_support.h"

namespace {

TEST(RecordTaskFuzz, ComesThroughCutAndDamagedTaskFiles) {
    TempBoardRoot root;
    // Bytes that steer the reader: line ends, the equals sign, digits and the times' separators.
    CaptureOutput([] {
        RunOverDamagedSeeds(RecordTaskFuzzSeeds(), {'\n', '=', ':', '0', '1', '2', '9', '-', ' ', '['}, 7,
                            RecordTaskFuzzOne);
        task_queue_init();
    });
    board_set_time(time(nullptr));
}

// A damaged year makes a task end before it starts: such a task is refused, so the tasks kept load
// back from the rewritten file in any order.
TEST(RecordTaskFuzz, ATaskThatEndsBeforeItStartsIsNotKept) {
    TempBoardRoot root;
    auto task = [](int index, int no, const char* start, const char* end, int repeat) {
        return "[task_" + std::to_string(index) + "]\nno=" + std::to_string(no) + "\nstart_time=" + start +
               "\nend_time=" + end +
               "\ndisk_id=0\nfilename=AV-test\nvideo_format=1\nvideo_source=0\nchannel=17\ntv_freq=0\nmark="
               "0\n"
               "is_cover=0\ndayorweek=" +
               std::to_string(repeat) + "\n";
    };
    std::string file = task(0, 1, "2024:01:02:20:00", "2024:01:02:21:00", 1) +
                       task(1, 4, "1011:12:31:20:00", "2023:12:31:21:00", 1);
    CaptureOutput([&] {
        EXPECT_EQ(RecordTaskFuzzOne(reinterpret_cast<const uint8_t*>(file.data()), file.size()), 0);
        EXPECT_EQ(get_max_taskid(), 1);
        task_queue_init();
    });
    board_set_time(time(nullptr));
}

}  // namespace
