// The task-file fuzz target over its seeds, cuts of them and damaged copies: the load must come
// through each without a fault and write a file that loads back to the same queue, under the
// sanitizers too. Longer runs: make fuzz.
#include <gtest/gtest.h>

#include "board/board.h"
#include "fuzz_damage.h"
#include "record_task.h"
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

}  // namespace
