// libFuzzer target: scheduled tasks as clients and the task file hand them to the record list page.
// Every member must keep to the page's name tables and switch items, and the rules must judge any
// two of them. Built with clang by `make fuzz`; the unit tests run the same entry point over seeds
// and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "osd/kel_record_member.h"
#include "osd/kel_record_rules.h"
#include "record_member_fuzz.h"
#include "system/kel_cal.h"

static std::vector<uint8_t> packed(const char* start, const char* end, uint8_t disk, uint8_t format,
                                   uint8_t source, uint8_t mark, uint8_t dayorweek) {
    RecordTask t{};
    strncpy(t.start_time, start, sizeof t.start_time - 1);
    strncpy(t.end_time, end, sizeof t.end_time - 1);
    strncpy(t.filename, "AV-250604-1010", sizeof t.filename - 1);
    t.disk_id = disk;
    t.video_format = format;
    t.video_source = source;
    t.mark = mark;
    t.dayorweek = dayorweek;
    std::vector<uint8_t> out(RECORD_TASK_SIZE);
    record_task_pack(&t, out.data());
    return out;
}

std::vector<std::vector<uint8_t>> RecordMemberFuzzSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    auto two = [&](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        seeds.push_back(a);
    };
    two(packed("2025:06:04:10:10", "2025:06:04:10:12", 1, 1, 3, 0x08, 3),
        packed("2025:06:05:20:00", "2025:06:05:21:00", 3, 4, 0, 0, 1));
    two(packed("2025:06:07:23:00", "2025:06:08:01:00", 1, 2, 0, 0x41, 2),
        packed("2025:13:32:25:61", "2024:00:00:00:00", 9, 7, 9, 0x80, 0));
    two(packed("2025:02:29:00:00", "2025:03:30:00:00", 0, 0, 2, 0, 200),
        packed("1752:09:05:10:00", "1752:09:05:11:00", 255, 4, 1, 0x7F, 2));
    return seeds;
}

static void check_member(const RecListMember& m) {
    if (memchr(m.line, 0, sizeof m.line) == nullptr) abort();
    if (m.repeat > REC_WEEKLY || m.weekday > 6 || m.quality > 2) abort();
    if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31 || m.hour > 23 || m.minute > 59) abort();
    if (m.disk != kRecNoDisk && m.disk >= gDiskCount) abort();
    if (m.repeat == REC_ONCE && m.mask != 0) abort();
}

int RecordMemberFuzzOne(const uint8_t* data, size_t size) {
    board_set_time(1749031200);  // Wednesday 2025-06-04 10:00
    gDiskCount = 2;
    gDiskInfoStru[0] = DiskInfo{1, "disk_1", 5000};
    gDiskInfoStru[1] = DiskInfo{3, "disk_3", 100};
    RecListMember members[2] = {};
    int n = 0;
    for (; n < 2 && size >= size_t(RECORD_TASK_SIZE) * (n + 1); n++) {
        RecordTask task;
        if (record_task_unpack(data + RECORD_TASK_SIZE * n, RECORD_TASK_SIZE, &task) != 0) abort();
        // The queue hands out tasks whose texts end within their fields.
        task.start_time[sizeof task.start_time - 1] = 0;
        task.end_time[sizeof task.end_time - 1] = 0;
        Build_Record_List_Member(&task, &members[n]);
        members[n].number = uint8_t(n + 1);
        Format_Record_List_Line(&members[n]);
        check_member(members[n]);
        RecordTask back;
        Record_Task_From_Member(&members[n], &back);
        if (memchr(back.filename, 0, sizeof back.filename) == nullptr || back.dayorweek < 1 ||
            back.dayorweek > 3)
            abort();
    }
    if (n == 2) {
        int rc = Can2TaskBeScheduledNew(&members[0], &members[1]);
        if (rc != 0 && rc != 1) abort();
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

static char g_scratch_root[] = "/tmp/dvs-record-member-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "record-member-seed", RecordMemberFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RecordMemberFuzzOne(data, size);
}
#endif
