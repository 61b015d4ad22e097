// TV channel tables, scans and tuning.
//
// One scan at a time: a start claims the "Tuner" thread under g_scan_lock and is refused while a
// thread of an earlier scan, even a stopped one, has not ended; so a stop followed at once by a start,
// or starts from the network and menu threads at the same moment, never leave two scans filling the
// table file. The scanning flag only says whether the running scan is to go on. A change of country
// waits for no scan: it is refused while one runs, and a scan is refused while the country changes,
// so that a table never mixes two countries' plans.
//
// A scan builds its table in memory and saves it whole at its end, over the old one: a scan killed
// or ended by an error leaves the previous table, and the count always says how many records follow.
#include "devices/kel_set_tv.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/board_dev.h"
#include "devices/kel_avchip.h"
#include "devices/kel_tuner.h"
#include "media/kel_mppavenc_init.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_file_save.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"
#include "system/kel_pthread_mng.h"

static const char KEL_MODULE[] = "src/app/kel_set_tv";

static constexpr const char* kTableFile = "/dvs/TVChNo_table";
static constexpr const char* kLastChnFile = "/dvs/lastChn";
static constexpr const char* kTableName = "CableTV Table";
static constexpr uint32_t kSweepJump = 48;  // past a recorded carrier: 3 MHz
static constexpr uint32_t kSweepStep = 8;   // without lock: 0.5 MHz
static constexpr int kSweepProgressEvery = 5;

TVCtrl gTVCtrl;

static std::mutex g_scan_lock;             // guards g_scan_thread and a start's parameters
static std::condition_variable g_scan_cv;  // a stop, or the end of the "Tuner" thread
static bool g_scan_thread = false;         // a "Tuner" thread runs; under g_scan_lock
static bool g_scan_ending = false;         // it has told its end and only closes; under g_scan_lock
static bool g_country_changing = false;    // a change of country runs; under g_scan_lock
static std::atomic<int64_t> g_settle_ms{110};
static constexpr std::chrono::seconds kScanClosingWait{5};

// ---- The table file

static TVChnRecord get_record(const uint8_t* p) {
    TVChnRecord r{};
    r.chn_no = get_le32(p);
    r.freq = get_le32(p + 4);
    std::memcpy(r.name, p + 8, kTVChnNameSize);
    r.name[kTVChnNameSize - 1] = '\0';  // a name that fills its field still ends inside it
    return r;
}

// Calls `visit` with each whole record of the table file, in file order, until it returns true or
// the file ends; the count in the header (into *count) is not trusted, since the records run to the
// end of the file. -1 after printing on behalf of `func` when the file cannot be opened or holds no
// count.
template <typename Visit>
static int table_walk(const char* func, int line, uint32_t* count, Visit visit) {
    std::ifstream f(board_path(kTableFile), std::ios::binary);
    if (!f) {
        KEL_ERROR_AT(func, line, "Tuner ChnSet when open tab file\n");
        return -1;
    }
    uint8_t header[kTVChnTableHeaderSize];
    f.read(reinterpret_cast<char*>(header), sizeof header);
    if (f.gcount() < 4) {
        KEL_ERROR_AT(func, line, "Tuner tab isn't init\n");
        return -1;
    }
    *count = get_le32(header);
    uint8_t record[kTVChnRecordSize];
    while (f.read(reinterpret_cast<char*>(record), sizeof record))
        if (visit(get_record(record))) break;
    return 0;
}

// The first record with `channel`.
static std::optional<TVChnRecord> find_channel(const char* func, int line, int channel) {
    std::optional<TVChnRecord> found;
    uint32_t count = 0;
    table_walk(func, line, &count, [&](const TVChnRecord& r) {
        if (r.chn_no != uint32_t(channel)) return false;
        found = r;
        return true;
    });
    return found;
}

int Kel_TVChnSet_AsNo(int tuner, int channel) {
    if (tuner < 0 || tuner > 1) {
        KEL_ERROR("Tuner %d out of range\n", tuner);
        return -1;
    }
    std::optional<TVChnRecord> found = find_channel(__func__, __LINE__, channel);
    if (!found) return -1;
    {
        // Under the lock the tuner, its record and the last channel end up agreeing when two threads
        // tune the same tuner at once.
        TVTunerCtrl& t = gTVCtrl.tc_tuner[tuner];
        std::scoped_lock lock(t.tt_lock);
        // A tuner that was not retuned keeps its channel: the driver has printed why.
        if (Kel_Driver_SetFreq(tuner, int(found->freq)) != 0) return -1;
        t.tt_prev_chn_no = t.tt_chn_no.load();
        t.tt_chn_no = channel;
        t.tt_freq = int32_t(found->freq);
        snprintf(t.tt_chn_name, sizeof t.tt_chn_name, "%.15s", found->name);  // the short name
        TVSet_Last_Chn(channel);
    }
    Kel_Printf(LOG_INFO, "Tuner %d set chn %d\n", tuner, channel);
    return 0;
}

int Kel_TVGet_ChnFreq(int, int channel, uint32_t* freq_out) {
    std::optional<TVChnRecord> found = find_channel(__func__, __LINE__, channel);
    if (!found) return -1;
    *freq_out = found->freq;
    Kel_Printf(LOG_INFO, "Get the chn%d's freq is %x\n", channel, found->freq);
    return 0;
}

int Kel_TVChnGet_MinChnNo() {
    uint32_t count = 0;
    std::optional<uint32_t> first;
    if (table_walk(__func__, __LINE__, &count, [&](const TVChnRecord& r) {
            first = r.chn_no;
            return true;
        }) != 0)
        return -1;
    if (count == 0 || !first) {
        KEL_ERROR("Tuner Get Min chn\n");
        return -1;
    }
    return int(*first);
}

int Kel_Read_Tvtab(TVChnRecord* records, uint32_t* count_out, char* name_out) {
    if (!records) {
        printf("The buffer is NULL");
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(board_path(kTableFile).c_str(), "rb"), fclose);
    if (!f) {
        printf("open table error:%s\n", strerror(errno));
        return -1;
    }
    uint8_t word[4];
    if (fread(word, 1, sizeof word, f.get()) != sizeof word) {
        printf("fread tv chn table error:%s\n", strerror(errno));
        return -1;
    }
    uint32_t count = get_le32(word);
    printf("channel nums: %d\n", int(count));
    if (count == 0) {
        printf("Get 0 channle, return");
        *count_out = 0;
        return 0;
    }
    if (count > uint32_t(kTVChnReadMax)) {
        printf("The max chns is %d\n", kTVChnReadMax);
        return -1;
    }
    char name[kTVChnNameSize];
    bool whole = fread(name, 1, sizeof name, f.get()) == sizeof name;
    if (whole) std::memcpy(name_out, name, sizeof name);
    uint8_t record[kTVChnRecordSize];
    for (uint32_t k = 0; whole && k < count; k++) {
        whole = fread(record, 1, sizeof record, f.get()) == sizeof record;
        if (!whole) break;
        records[k].chn_no = get_le32(record);
        records[k].freq = get_le32(record + 4);
        std::memcpy(records[k].name, record + 8, kTVChnNameSize);  // as stored: the wire takes all 32 bytes
    }
    if (!whole) {
        printf("fread tv chn table error:%s\n", strerror(errno));
        return -1;
    }
    *count_out = count;
    return 0;
}

int Kel_TVTb_Set(int number) {
    printf("select the table%d as the board table\n", number);
    for (TVTunerCtrl& t : gTVCtrl.tc_tuner) t.tt_table_no = number;
    return 0;
}

int TVSet_Last_Chn(int channel) {
    return Kel_File_SaveNumber(kLastChnFile, channel) == 0 ? 0 : -1;
}

// A hand-edited file may carry blanks or a line feed around the number; anything else is no
// number rather than a guess at one.
static bool only_blanks(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

static std::optional<int> parse_number(std::string_view text) {
    const char* last = text.data() + text.size();
    const char* first = text.data() + std::min(text.find_first_not_of(" \t\r\n"), text.size());
    int value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || !only_blanks(std::string_view(end, size_t(last - end)))) return std::nullopt;
    return value;
}

int TVGet_Last_Chn() {
    std::ifstream f(board_path(kLastChnFile));
    if (!f) return -1;
    char buf[32];
    f.read(buf, sizeof buf);
    return parse_number(std::string_view(buf, size_t(f.gcount()))).value_or(-1);
}

// ---- Scans

namespace {

// Owns a descriptor of a device node that a sweep keeps open as a check.
class NodeFd {
  public:
    explicit NodeFd(const char* node) : fd_(board_open(node, O_RDWR)) {}
    ~NodeFd() {
        if (fd_ >= 0) board_close(fd_);
    }
    NodeFd(const NodeFd&) = delete;
    NodeFd& operator=(const NodeFd&) = delete;
    // Descriptor 0 is a descriptor like any other.
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

// What one scan runs with, taken from gTVCtrl when its thread begins.
struct ScanRun {
    int tuner;
    int country;
    TVTunerCtrl* t;
    // What the tuner showed before the scan, for a client's scan to tune again at its end: the menu
    // tunes a channel of the new table itself.
    int shown_freq;
    // The menu's arguments of the last call, repeated by the final one.
    int last[4] = {};
    // The table the scan builds: channel number and frequency of each channel found.
    std::vector<std::pair<uint32_t, uint32_t>> found;

    void client(int event, uint32_t a, uint32_t b) const {
        if (t->tt_client_cb) t->tt_client_cb(&t->tt_client, event, a, b);
    }
    void menu(int kind, int p1, int p2, int p3, int p4) {
        if (!t->tt_menu_cb) return;
        last[0] = p1, last[1] = p2, last[2] = p3, last[3] = p4;
        t->tt_menu_cb(kind, p1, p2, p3, p4);
    }
    void return_tuner() const {
        if (!t->tt_menu_cb && shown_freq > 0) Kel_Driver_SetFreq(tuner, shown_freq);
    }
    // The end of a scan that ran its course or was stopped: the table replaces the old one, then the
    // starter hears of the end. A table that cannot be saved ends the scan as an error, after
    // printing `save_error`, with the old table in place.
    void finish(const char* func, int line, const char* save_error);
};

ScanRun scan_run() {
    int tuner = gTVCtrl.tc_scan_tuner.load();
    TVTunerCtrl* t = &gTVCtrl.tc_tuner[tuner];
    return {tuner, gTVCtrl.tc_country.load(), t, Kel_Driver_GetFreq(tuner), {}, {}};
}

// The end of every "Tuner" thread, however it ends: the flag goes down and a new scan may start.
struct ScanEnd {
    ~ScanEnd() {
        gTVCtrl.tc_scanning = 0;
        std::scoped_lock l(g_scan_lock);
        g_scan_thread = false;
        g_scan_ending = false;
        g_scan_cv.notify_all();
    }
};

struct Reading {
    bool locked;
    int afc;  // 4-bit two's complement offset of the carrier
};

// Lets the freshly tuned tuner settle and reads whether a picture is locked and its AFC offset.
// False when a stop came while settling: the reading would mean nothing.
bool settle_and_read(int tuner, Reading* out) {
    {
        std::unique_lock l(g_scan_lock);
        if (g_scan_cv.wait_for(l, std::chrono::milliseconds(g_settle_ms.load()),
                               [] { return gTVCtrl.tc_scanning.load() == 0; }))
            return false;
    }
    uint8_t status = 0;
    Kel_Driver_GetIFStatus(tuner, &status);
    // The scans read the tuner's own decoder input, 1 or 2, without the sources' input mapping.
    int decoder = kv_avchip_get_status1(tuner + 1);
    out->locked = (status & 0x40) != 0 && (decoder & 0x80) == 0;
    out->afc = (status >> 1) & 0x0F;
    return true;
}

bool write_table(FILE* f, void* context) {
    const auto& found = *static_cast<const std::vector<std::pair<uint32_t, uint32_t>>*>(context);
    uint8_t header[kTVChnTableHeaderSize] = {};
    put_le32(header, uint32_t(found.size()));
    std::memcpy(header + 4, kTableName, strlen(kTableName));
    if (fwrite(header, sizeof header, 1, f) != 1) return false;
    for (auto [channel, freq] : found) {
        uint8_t record[kTVChnRecordSize] = {};
        put_le32(record, channel);
        put_le32(record + 4, freq);
        snprintf(reinterpret_cast<char*>(record + 8), kTVChnNameSize, "CHN%u", channel);
        if (fwrite(record, sizeof record, 1, f) != 1) return false;
    }
    return true;
}

void ScanRun::finish(const char* func, int line, const char* save_error) {
    return_tuner();
    if (Kel_File_Save(kTableFile, 0644, write_table, &found) != 0) {
        KEL_ERROR_AT(func, line, "%s", save_error);
        return;
    }
    {
        std::scoped_lock l(g_scan_lock);
        g_scan_ending = true;
    }
    client(TV_SCAN_FINISHED, 0, 0);
    if (t->tt_menu_cb) t->tt_menu_cb(0, last[0], last[1], last[2], last[3]);
}

}  // namespace

void* TV_Chn_Scan(void*) {
    ScanEnd end;
    ScanRun run = scan_run();
    {
        // Only a check that the tuner is there: the tuning calls open the node themselves.
        NodeFd tuner_node("/dev/misc/tunerdev");
        if (!tuner_node.ok()) {
            KEL_ERROR("Cannot open /dev/misc/tuner\n");
            return nullptr;
        }
    }
    const uint32_t* plan;
    if (run.t->tt_table_kind.load() == TV_TABLE_CABLE) {
        plan = catv_tbl_array[run.country];
        Kel_Printf(LOG_INFO, "got cable chn table %d!\n", run.country);
    } else {
        plan = air_tbl_array[run.country];
        Kel_Printf(LOG_INFO, "got air chn table %d!\n", run.country);
    }
    int total = TVPlan_Words(plan);
    run.menu('C', total, 0, 0, 0);
    // The end word is tried too, as the last step.
    for (int n = 1; n < total && gTVCtrl.tc_scanning.load() == 1; n++) {
        uint32_t freq = plan[n];
        // Unused numbers (0) and the end word tune nothing, which reads as no lock.
        Kel_Driver_SetFreq(run.tuner, int(freq));
        Reading r{};
        if (!settle_and_read(run.tuner, &r)) break;
        if (r.locked && (r.afc < 5 || r.afc > 10)) {
            run.found.emplace_back(uint32_t(n), freq);
            run.client(TV_SCAN_CHN_FOUND, uint32_t(n), freq);
            run.menu('C', total, n + 1, int(run.found.size()), int(freq));
        } else if (!r.locked) {
            run.client(TV_SCAN_PROGRESS, 0, 0);
            run.menu('C', total, n + 1, int(run.found.size()), int(freq));
        }
    }
    fprintf(stderr, "Chns scan finished, chnnums:%d\n", int(run.found.size()));
    run.finish(__func__, __LINE__, "can't open tuner table file\n");
    return nullptr;
}

void* TV_Freq_Scan(void*) {
    ScanEnd scan_end;
    ScanRun run = scan_run();
    printf("tunerID:%d\n", run.tuner);
    uint32_t start = run.t->tt_scan_start.load(), end = run.t->tt_scan_end.load();
    if (start == 0) start = Frequency[run.country];
    if (end == 0) end = kTVSweepEnd;
    // Both nodes stay open as a check while the sweep runs.
    NodeFd tuner_node("/dev/misc/tunerdev");
    if (!tuner_node.ok()) {
        KEL_ERROR("Tuner open tuner dev\n");
        return nullptr;
    }
    NodeFd avchip_node("/dev/misc/avchipdev");
    if (!avchip_node.ok()) {
        KEL_ERROR("Tuner open avchip dev\n");
        return nullptr;
    }
    uint32_t n = 1;
    run.menu('F', int(end), int(start), 0, int(start));
    printf("begin @ %X\n", start);
    int quiet_steps = 0;
    // A sweep records no more channels than the control protocol can read back.
    for (uint32_t g = start; gTVCtrl.tc_scanning.load() == 1 && g < end && n <= uint32_t(kTVChnReadMax);) {
        if (Kel_Driver_SetFreq(run.tuner, int(g)) != 0) {
            KEL_ERROR("Tuner Set Freq\n");
            run.return_tuner();
            return nullptr;
        }
        Reading r{};
        if (!settle_and_read(run.tuner, &r)) break;
        if (r.locked && (r.afc < 2 || r.afc > 13)) {
            run.found.emplace_back(n, g);
            Kel_Printf(LOG_INFO, "Tuner %d get chn %u @ freq %X\n", run.tuner, n, g);
            run.client(TV_SCAN_CHN_FOUND, n, g);
            run.menu('F', int(end), int(start), int(n), int(g));
            n++;
            g += kSweepJump;
            continue;
        }
        if (!r.locked)
            g += kSweepStep;
        else if (r.afc <= 7)
            g += uint32_t(r.afc >> 1);  // the carrier lies above
        else
            g -= uint32_t((16 - r.afc) / 3);  // the carrier lies below
        if (++quiet_steps % kSweepProgressEvery == 0) {
            run.client(TV_SCAN_PROGRESS, 0, 0);
            run.menu('F', int(end), int(start), int(n), int(g));
        }
    }
    run.finish(__func__, __LINE__, "Tuner open table file\n");
    return nullptr;
}

static int scan_start(const char* func, int line, const char* refusal, int tuner, int country, int scan_kind,
                      int table_kind, uint32_t start, uint32_t end, const TVScanClient* client,
                      TVClientCallback client_cb, TVMenuCallback menu_cb) {
    bool kinds_ok =
        scan_kind == TV_SCAN_FREQ_SWEEP ||
        (scan_kind == TV_SCAN_CHN_TABLE && (table_kind == TV_TABLE_CABLE || table_kind == TV_TABLE_AIR));
    if (!kinds_ok || tuner < 0 || tuner > 1 || country < 0 || country >= kTVCountries) {
        KEL_ERROR_AT(func, line, "%s", refusal);
        return -1;
    }
    // A sweep steps an unsigned frequency up to its end: outside the band it would never end.
    uint32_t from = start ? start : Frequency[country], to = end ? end : kTVSweepEnd;
    auto in_band = [](uint32_t f) { return f >= kTVBandLow && f <= kTVBandHigh; };
    if (scan_kind == TV_SCAN_FREQ_SWEEP && !(in_band(from) && in_band(to))) {
        KEL_ERROR_AT(func, line, "%s", refusal);
        return -1;
    }
    std::unique_lock l(g_scan_lock);
    // A start that follows the finished notice at once finds the thread closing: it waits for it.
    g_scan_cv.wait_for(l, kScanClosingWait, [] { return !g_scan_thread || !g_scan_ending; });
    if (g_scan_thread) {
        KEL_ERROR_AT(func, line, "Chn Scann is running\n");
        return -1;
    }
    if (g_country_changing) {
        KEL_ERROR_AT(func, line, "Tuner country is changing\n");
        return -1;
    }
    gTVCtrl.tc_scan_tuner = tuner;
    gTVCtrl.tc_country = country;
    TVTunerCtrl& t = gTVCtrl.tc_tuner[tuner];
    t.tt_table_kind = table_kind;
    t.tt_scan_start = start;
    t.tt_scan_end = end;
    t.tt_client = client ? *client : TVScanClient{};
    t.tt_client_cb = client_cb;
    t.tt_menu_cb = menu_cb;
    gTVCtrl.tc_scanning = 1;
    pthread_t tid;
    if (Kel_PthreadMng_Create("Tuner", &tid, nullptr,
                              scan_kind == TV_SCAN_CHN_TABLE ? TV_Chn_Scan : TV_Freq_Scan, nullptr) != 0) {
        gTVCtrl.tc_scanning = 0;
        KEL_ERROR_AT(func, line, "%s", refusal);
        return -1;
    }
    g_scan_thread = true;
    return 0;
}

int Kel_TVScan_Start(int tuner, int country, int scan_kind, int table_kind, uint32_t start, uint32_t end,
                     const TVScanClient* client, TVClientCallback callback) {
    return scan_start(__func__, __LINE__, "Tuner Start scan\n", tuner, country, scan_kind, table_kind, start,
                      end, client, callback, nullptr);
}

int Kel_TVScan_Start_FromOSD(int tuner, int country, int scan_kind, int table_kind, uint32_t start,
                             uint32_t end, TVMenuCallback callback) {
    return scan_start(__func__, __LINE__, "Tuner Start scan error\n", tuner, country, scan_kind, table_kind,
                      start, end, nullptr, nullptr, callback);
}

int Kel_TVScan_Stop() {
    int32_t running = 1;
    if (gTVCtrl.tc_scanning.compare_exchange_strong(running, 0)) {
        // Wakes the thread from its settling wait; taking the lock first means it cannot be between
        // its look at the flag and its wait.
        std::scoped_lock l(g_scan_lock);
        g_scan_cv.notify_all();
        return 0;
    }
    Kel_Printf(LOG_INFO, "Tuner isn't in scan state\n");
    return -1;
}

int Kel_TVScan_IsScanning() {
    if (gTVCtrl.tc_scanning.load() == 1) return 1;
    std::scoped_lock l(g_scan_lock);
    return g_scan_thread ? 1 : 0;
}

int Kel_TVScan_WaitEnd(std::chrono::milliseconds limit) {
    std::unique_lock l(g_scan_lock);
    return g_scan_cv.wait_for(l, limit, [] { return !g_scan_thread; }) ? 1 : 0;
}

void Kel_TVScan_SetSettleTime(std::chrono::milliseconds settle) {
    g_settle_ms = settle.count();
}

// ---- Country

int Kel_TVGet_StoredCountry(bool* valid) {
    std::optional<std::string> text = iniparser_getstr(CONFIG_CHN_INI, "tv:country");
    std::optional<int> country = text ? parse_number(*text) : std::nullopt;
    bool ok = country && *country >= 0 && *country < kTVCountries;
    if (valid) *valid = ok;
    return ok ? *country : kTVDefaultCountry;
}

namespace {

// Holds off scans while the country changes; claimed only while no scan runs.
class CountryChange {
  public:
    CountryChange() {
        std::scoped_lock l(g_scan_lock);
        claimed_ = !g_scan_thread && !g_country_changing;
        if (claimed_) g_country_changing = true;
    }
    ~CountryChange() {
        if (!claimed_) return;
        std::scoped_lock l(g_scan_lock);
        g_country_changing = false;
    }
    CountryChange(const CountryChange&) = delete;
    CountryChange& operator=(const CountryChange&) = delete;
    bool claimed() const { return claimed_; }

  private:
    bool claimed_;
};

}  // namespace

int Kel_TVScan_SetCountry(int tuner, int country, int* standard_out) {
    // The country reaches a kernel driver's table index and the module command line.
    if (tuner < 0 || tuner > 1 || country < 0 || country >= kTVCountries) {
        KEL_ERROR("Country %d for tuner %d out of range\n", country, tuner);
        return -1;
    }
    CountryChange change;
    if (!change.claimed()) {
        KEL_ERROR("Chn Scann is running\n");
        return -1;
    }
    int out_standard = Kel_Driver_GetOutStand();
    std::string value = std::to_string(country);
    if (iniparser_setstring(CONFIG_CHN_INI, "tv:country", value.c_str()) != 0) {
        KEL_ERROR("Set country in inifile error\n");
        return -1;
    }
    g_dvs_server.chn_av[tuner].tv_country = country;
    iniparser_dump_ini(CONFIG_CHN_INI);
    board_system("/sbin/rmmod avchip.ko");
    board_system("/sbin/rmmod tuner.ko");
    board_system(("/sbin/insmod /driver/tuner.ko gCountry=" + value).c_str());
    board_system("/sbin/insmod /driver/avchip.ko");
    Kel_AVChn_ResetAll();
    Kel_Driver_OpenOutPut();
    Kel_Driver_SetOutMode(out_standard == 1 ? 18 : 19);
    Kel_Driver_GetMode(tuner + 1, standard_out);
    return 0;
}
