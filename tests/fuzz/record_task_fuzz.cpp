// libFuzzer target: the recording task file as a damaged disk, a hand edit or a power cut may leave
// it, read by the recorder at start-up, which queues what is still to come and rewrites the file.
// Built with clang by `make fuzz`; the unit tests run the same entry point over seeds and their
// mutations.
#include "record_task_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "board/board.h"
#include "fuzz_board.h"
#include "media/record_task.h"

static constexpr time_t kMonday1200 = 1704110400;  // 2024-01-01 12:00, board local time

static std::vector<uint8_t> task(int index, int no, const char* start, const char* end, int mark,
                                 int repeat) {
    char buf[1024];
    int n = snprintf(buf, sizeof buf,
                     "[task_%d]\nno                  =%d\nstart_time          =%s\nend_time            =%s\n"
                     "disk_id             =0\nfilename            =AV-test\nvideo_format        =1\n"
                     "video_source        =0\nchannel             =17\ntv_freq             =0\n"
                     "mark                =%d\nis_cover            =0\ndayorweek           =%d\n",
                     index, no, start, end, mark, repeat);
    return {buf, buf + n};
}

static std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::vector<uint8_t>> RecordTaskFuzzSeeds() {
    return {joined({task(0, 1, "2024:01:02:20:00", "2024:01:02:21:00", 0, 1),
                    task(1, 4, "2023:12:31:20:00", "2023:12:31:21:00", 0, 1),
                    task(2, 7, "2023:12:27:11:00", "2023:12:27:12:00", 127, 2),
                    task(3, 9, "2023:12:25:11:00", "2023:12:25:12:00", 1, 2)}),
            joined({task(0, 3, "2024:01:01:11:30", "2024:01:01:12:30", 0, 1),
                    std::vector<uint8_t>{'[', 't', '\n', 'n', 'o', '=', '8', '\n'}})};
}

static std::string file_text() {
    std::ifstream in(board_path("/dvs/record.ini"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RecordTaskFuzzOne(const uint8_t* data, size_t size) {
    board_set_time(kMonday1200);
    if (FILE* f = fopen(board_path("/dvs/record.ini").c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    if (load_record_task() != 0) abort();
    // What the load keeps, it writes so that the next start reads the same queue back.
    std::string written = file_text();
    int most = get_max_taskid();
    if (most < 0 || most > RECORD_TASK_MAX) abort();
    if (load_record_task() != 0 || file_text() != written || get_max_taskid() != most) abort();
    RecordTaskNode front{};
    if (get_record_task(&front) == 0 && front.kind != RECORD_RESERVED)
        abort();  // the file holds no other kind
    return 0;
}

#ifdef DVS_FUZZ_MAIN
static char g_scratch_root[] = "/tmp/dvs-record-task-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "task-seed", RecordTaskFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RecordTaskFuzzOne(data, size);
}
#endif
