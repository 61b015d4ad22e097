// The recording-side commands of the control protocol: clock, zone, record information and tasks.
#include "net/kel_wcp_boxrec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/board_disk.h"
#include "net/kel_server_state.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "system/kel_debug.h"
#include "system/kel_disks.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"

// Logs under the control-protocol module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_wcp_process";

static constexpr int kRecordInfoType = 13;
static constexpr int kDefaultZoneId = 10;
static constexpr uint32_t kDeleteAllTasks = 200;
static constexpr int kHighestDisk = 9;
static constexpr size_t kZoneTextLength = 9;  // GMT+hh:mm

// ---- time texts

time_t ctime_to_sec(const char* text) {
    time_t t = time_atoi(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
    struct tm back {};
    // The calendar would move 30 February on to March: a text that names no real moment is refused.
    bool real = t != -1 && sscanf(text, "%u%*c%u%*c%u%*c%u%*c%u", &year, &month, &day, &hour, &minute) == 5 &&
                gmtime_r(&t, &back) && unsigned(back.tm_year + 1900) == year &&
                unsigned(back.tm_mon + 1) == month && unsigned(back.tm_mday) == day &&
                unsigned(back.tm_hour) == hour && unsigned(back.tm_min) == minute;
    if (!real) {
        printf("Change ctime to second time error\n");
        return -1;
    }
    return t;
}

int sec_to_ctime(char* buf, size_t size, time_t t) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return -1;  // the board's local time is the clock's plain calendar
    int n = snprintf(buf, size, "%d:%d:%d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
    return n > 0 && size_t(n) < size ? 0 : -1;
}

int timezone_to_minutes(const char* text) {
    int hours = 0, minutes = 0;
    if (!text || strlen(text) < 4 || sscanf(text + 4, "%d:%d", &hours, &minutes) < 1) return 0;
    int total = hours * 60 + minutes;
    return text[3] == '-' ? -total : total;
}

// Exactly GMT, a sign, two digits, ':' and two digits.
static bool zone_text_is_sound(const char* text) {
    static const char kForm[] = "GMT+00:00";
    if (strlen(text) != kZoneTextLength) return false;
    for (size_t i = 0; i < kZoneTextLength; i++) {
        bool ok = isdigit(uint8_t(kForm[i])) ? isdigit(uint8_t(text[i])) != 0
                  : kForm[i] == '+'          ? text[i] == '+' || text[i] == '-'
                                             : text[i] == kForm[i];
        if (!ok) return false;
    }
    return true;
}

// One of the clock page's zones; the stored text may carry either sign for zero.
static bool zone_in_table(int minutes) {
    return std::any_of(std::begin(TimeZoneTable), std::end(TimeZoneTable),
                       [minutes](const TimeZone& z) { return timezone_to_minutes(z.text) == minutes; });
}

// Letters, digits, '.' and '-': the name goes to a configuration line and, some day, to a resolver.
static bool host_name_is_sound(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; p++)
        if (!isalnum(uint8_t(*p)) && *p != '.' && *p != '-') return false;
    return true;
}

// ---- record information

void BoxRecInfo_Encode(const BoxRecInfo& info, uint8_t out[kBoxRecInfoSize]) {
    memset(out, 0, kBoxRecInfoSize);
    out[0] = kRecordInfoType;
    memcpy(out + 1, info.time, sizeof info.time);
    memcpy(out + 21, info.zone, sizeof info.zone);
    out[41] = info.zone_id;
    memcpy(out + 42, info.ntp, sizeof info.ntp);
    out[74] = info.disk_count;
    for (int i = 0; i < info.disk_count && i < kBoxRecMaxDisks; i++) {
        uint8_t* d = out + 75 + 21 * i;
        d[0] = info.disks[i].number;
        memcpy(d + 1, info.disks[i].name, sizeof info.disks[i].name);
        put_le32(d + 17, info.disks[i].free_mib);
    }
    out[243] = info.task_count;
    for (int i = 0; i < info.task_count && i < RECORD_TASK_MAX; i++)
        record_task_pack(&info.tasks[i], out + 244 + RECORD_TASK_SIZE * i);
}

// A stored text into a field, cut to fit; empty when missing.
static void stored_text(const char* key, char* out, size_t size) {
    snprintf(out, size, "%s", iniparser_getstring(NET_WAY_INI, key, "").c_str());
}

int kel_get_boxtime(BoxRecInfo* info) {
    sec_to_ctime(info->time, sizeof info->time, board_time());
    stored_text("time:time_zone", info->zone, sizeof info->zone);
    info->zone_id = uint8_t(iniparser_getint(NET_WAY_INI, "time:timezone_id", kDefaultZoneId));
    stored_text("time:ntpserver", info->ntp, sizeof info->ntp);
    return 0;
}

int kel_get_tasklist(BoxRecInfo* info) {
    info->task_count = uint8_t(get_all_record_task(info->tasks, RECORD_TASK_MAX));
    for (int i = 0; i < info->task_count; i++)
        printf("taskid:%d time:%s endtime:%s\n", info->tasks[i].no, info->tasks[i].start_time,
               info->tasks[i].end_time);
    return 0;
}

// The USB disks mounted at /mnt/disk_N, by number, and their free space through the board; no
// change of the working directory, which belongs to the whole program.
int kel_get_diskinfo(BoxRecInfo* info) {
    info->disk_count = 0;
    std::vector<int> numbers;
    if (Kel_Disks_Mounted(&numbers) != 0) {
        printf("can't open directory:/mnt\n");
        return -1;
    }
    for (int number : numbers) {
        if (info->disk_count == kBoxRecMaxDisks) break;
        DiskInfo& d = info->disks[info->disk_count];
        snprintf(d.name, sizeof d.name, "disk_%d", number);
        uint64_t free_bytes = 0;
        if (board_free_space(Kel_Disk_Mount(number), &free_bytes) != 0) {
            printf("get disk info error\n");
            d = {};
            return -1;
        }
        d.number = uint8_t(number);
        d.free_mib = uint32_t(std::min<uint64_t>(free_bytes >> 20, UINT32_MAX));
        printf("name:%s, %d\n", d.name, int(d.free_mib));
        info->disk_count++;
    }
    return info->disk_count > 0 ? 0 : -1;
}

// ---- handlers

namespace {

// The request's BoxRecRequest, answered with the header's status and the record as it then stands.
struct BoxRequest {
    uint8_t bytes[BOXREQ_SIZE];
    bool whole;  // the payload held the whole record

    BoxRequest(const WcpHeader* header, const uint8_t* payload) : bytes{} {
        whole = payload && header->payload_len >= BOXREQ_SIZE;
        if (whole) memcpy(bytes, payload, BOXREQ_SIZE);
    }
    // A text field of `size` bytes into `out` (as large); false when it does not end within the field.
    bool text(int at, size_t size, char* out) const {
        memcpy(out, bytes + at, size);
        bool ended = memchr(out, '\0', size) != nullptr;
        out[size - 1] = '\0';
        return ended;
    }
    void put_text(int at, const char* text) {
        memset(bytes + at, 0, kBoxRecTextField);
        snprintf(reinterpret_cast<char*>(bytes + at), kBoxRecTextField, "%s", text);
    }
    // A record too short to read is answered without one.
    void answer(WcpHeader* header, ClientSession* session, uint32_t status) const {
        header->status = status;
        Kel_Wcp_QueueReply(session, *header, whole ? bytes : nullptr, whole ? BOXREQ_SIZE : 0);
    }
};

// The clock read back into the record's time field; -1 when it cannot be written.
int put_board_time(BoxRequest& request) {
    char text[kBoxRecTextField];
    if (sec_to_ctime(text, sizeof text, board_time()) != 0) return -1;
    request.put_text(BOXREQ_TIME, text);
    return 0;
}

int set_clock(time_t t) {
    g_dvs_server.clock_set = 1;
    return board_set_time(t);
}

// The checks a client's task passes here before the queue's own: the disk and source it can record
// and times that name real moments in order.
bool task_is_recordable(const RecordTask& t) {
    char start[RECORD_TIME_SIZE], end[RECORD_TIME_SIZE];
    snprintf(start, sizeof start, "%.*s", RECORD_TIME_SIZE - 1, t.start_time);
    snprintf(end, sizeof end, "%.*s", RECORD_TIME_SIZE - 1, t.end_time);
    if (t.disk_id > kHighestDisk || (t.video_source != 0 && t.video_source != 3)) return false;
    time_t from = ctime_to_sec(start), to = ctime_to_sec(end);
    return from != -1 && to != -1 && to > from;
}

// 5.4 and 5.6: `change` adds or modifies the task; its number goes back at 100 and 104.
void task_command(WcpHeader* header, const uint8_t* payload, ClientSession* session,
                  int (*change)(RecordTask*)) {
    BoxRequest request(header, payload);
    RecordTask task{};
    if (!request.whole || record_task_unpack(request.bytes + BOXREQ_TASK, RECORD_TASK_SIZE, &task) != 0 ||
        !task_is_recordable(task) || change(&task) != 0)
        return request.answer(header, session, WCP_CMD_FAIL);
    request.bytes[BOXREQ_TASK] = task.no;
    put_le32(request.bytes + BOXREQ_TASK_ID, task.no);
    request.answer(header, session, WCP_CMD_OK);
}

int add_reserved(RecordTask* task) {
    return add_record_task(task, RECORD_RESERVED);
}

}  // namespace

void Kel_Wcp_BoxRecMDTime(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    BoxRequest request(header, payload);
    // The time is read from the field's first 20 bytes.
    char text[RECORD_TIME_SIZE + 1] = {};
    memcpy(text, request.bytes + BOXREQ_TIME, RECORD_TIME_SIZE);
    time_t t = request.whole ? ctime_to_sec(text) : -1;
    if (t == -1 || set_clock(t) != 0 || put_board_time(request) != 0)
        return request.answer(header, session, WCP_CMD_FAIL);
    char zone[kBoxRecTextField];
    stored_text("time:time_zone", zone, sizeof zone);
    request.put_text(BOXREQ_ZONE, zone);
    request.answer(header, session, WCP_CMD_OK);
}

void Kel_Wcp_BoxRecMDtzone(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    BoxRequest request(header, payload);
    char zone[kBoxRecTextField], server[kBoxRecTextField], id[12];
    bool ended = request.text(BOXREQ_ZONE, sizeof zone, zone);
    ended &= request.text(BOXREQ_NTP, sizeof server, server);
    uint32_t zone_id = get_le32(request.bytes + BOXREQ_ZONE_ID);
    snprintf(id, sizeof id, "%u", zone_id);
    std::optional<std::string> stored = iniparser_getstr(NET_WAY_INI, "time:time_zone");
    std::optional<std::string> stored_id = iniparser_getstr(NET_WAY_INI, "time:timezone_id");
    // Everything is checked before anything changes: a half-done change would leave the clock and
    // the stored zone out of step, and every later change would move the clock from the wrong base.
    bool sound = request.whole && ended && zone_text_is_sound(zone);
    // The client's sign is the usual one; the box stores the POSIX one.
    if (sound) zone[3] = zone[3] == '+' ? '-' : '+';
    if (!sound || !zone_in_table(timezone_to_minutes(zone)) || zone_id >= uint32_t(kTimeZoneCount) ||
        !host_name_is_sound(server) || !stored || !zone_text_is_sound(stored->c_str()) || !stored_id)
        return request.answer(header, session, WCP_CMD_FAIL);
    int old_minutes = timezone_to_minutes(stored->c_str()), new_minutes = timezone_to_minutes(zone);
    // A file without the server's key still takes the zone; the record information then shows none.
    iniparser_setstring(NET_WAY_INI, "time:ntpserver", server);
    if (iniparser_setstring(NET_WAY_INI, "time:time_zone", zone) != 0 ||
        iniparser_setstring(NET_WAY_INI, "time:timezone_id", id) != 0 || iniparser_dump_ini(NET_WAY_INI) != 0)
        return request.answer(header, session, WCP_CMD_FAIL);
    set_clock(board_time() + time_t(old_minutes - new_minutes) * 60);
    if (put_board_time(request) != 0) {
        KEL_ERROR("get ctime error\n");
    } else {
        time_t now = board_time();
        struct tm tm {};
        char text[32];
        Kel_Printf(LOG_INFO, "ctime:%s\n", gmtime_r(&now, &tm) && asctime_r(&tm, text) ? text : "");
    }
    request.answer(header, session, WCP_CMD_OK);
}

void Kel_Wcp_BoxRecUpInfo(WcpHeader* header, uint8_t*, ClientSession* session) {
    BoxRecInfo info{};
    kel_get_boxtime(&info);
    kel_get_tasklist(&info);
    kel_get_diskinfo(&info);
    uint8_t bytes[kBoxRecInfoSize];
    BoxRecInfo_Encode(info, bytes);
    header->status = WCP_CMD_OK;
    Kel_Wcp_QueueReply(session, *header, bytes, kBoxRecInfoSize);
}

void Kel_Wcp_BoxRecAddTask(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    task_command(header, payload, session, add_reserved);
}

void Kel_Wcp_BoxRecMDTask(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    task_command(header, payload, session, modify_record_task);
}

void Kel_Wcp_BoxRecDelTask(WcpHeader* header, uint8_t* payload, ClientSession* session) {
    BoxRequest request(header, payload);
    if (!request.whole) return request.answer(header, session, WCP_CMD_FAIL);
    uint32_t id = get_le32(request.bytes + BOXREQ_TASK_ID);
    if (id == kDeleteAllTasks) {
        del_all_record_task();
        return request.answer(header, session, WCP_CMD_OK);
    }
    bool deleted = id <= 0xFF && del_record_task(int(id)) == 0;
    request.answer(header, session, deleted ? WCP_CMD_OK : WCP_CMD_FAIL);
}
