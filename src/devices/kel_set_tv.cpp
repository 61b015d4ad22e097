// TV channel tables and tuning.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "board/board.h"
#include "kel_debug.h"
#include "kel_dev.h"
#include "kel_le_codec.h"

static const char KEL_MODULE[] = "src/app/kel_set_tv";

static constexpr const char* kTableFile = "/dvs/TVChNo_table";
static constexpr const char* kLastChnFile = "/dvs/lastChn";

TVCtrl gTVCtrl;

static TVChnRecord get_record(const uint8_t* p) {
    TVChnRecord r{};
    r.chn_no = get_le32(p);
    r.freq = get_le32(p + 4);
    std::memcpy(r.name, p + 8, kTVChnNameSize);
    r.name[kTVChnNameSize - 1] = '\0';  // a name that fills its field still ends inside it
    return r;
}

// Calls `visit` with each whole record of the table file, in file order, until it returns true or
// the file ends; the count in the header is not trusted, since the records run to the end of the
// file. -1 after printing on behalf of `func` when the file cannot be opened or holds no count.
template <typename Visit>
static int table_walk(const char* func, int line, Visit visit) {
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
    uint8_t record[kTVChnRecordSize];
    while (f.read(reinterpret_cast<char*>(record), sizeof record))
        if (visit(get_record(record))) break;
    return 0;
}

int Kel_TVChnSet_AsNo(int tuner, int channel) {
    if (tuner < 0 || tuner > 1) {
        KEL_ERROR("Tuner %d out of range\n", tuner);
        return -1;
    }
    std::optional<TVChnRecord> found;
    int rc = table_walk(__func__, __LINE__, [&](const TVChnRecord& r) {
        if (r.chn_no != uint32_t(channel)) return false;
        found = r;
        return true;
    });
    if (rc != 0 || !found) return -1;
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

int TVSet_Last_Chn(int channel) {
    FILE* f = fopen(board_path(kLastChnFile).c_str(), "w");
    if (!f) return -1;
    bool written = fprintf(f, "%d", channel) > 0;
    return fclose(f) == 0 && written ? 0 : -1;
}

// A hand-edited file may carry blanks or a line feed around the number; anything else is no
// channel rather than a guess at one.
static bool only_blanks(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

int TVGet_Last_Chn() {
    std::ifstream f(board_path(kLastChnFile));
    if (!f) return -1;
    char buf[32];
    f.read(buf, sizeof buf);
    std::string_view text(buf, size_t(f.gcount()));
    const char* last = text.data() + text.size();
    const char* first = text.data() + std::min(text.find_first_not_of(" \t\r\n"), text.size());
    int channel = 0;
    auto [end, ec] = std::from_chars(first, last, channel);
    if (ec != std::errc() || !only_blanks(std::string_view(end, size_t(last - end)))) return -1;
    return channel;
}

int Kel_TVScan_Stop() {
    int32_t running = 1;
    if (gTVCtrl.tc_scanning.compare_exchange_strong(running, 0)) return 0;
    Kel_Printf(LOG_INFO, "Tuner isn't in scan state\n");
    return -1;
}

int Kel_TVTb_Set(int number) {
    printf("select the table%d as the board table\n", number);
    for (TVTunerCtrl& tuner : gTVCtrl.tc_tuner) tuner.tt_table_no = number;
    return 0;
}

int Kel_TVScan_IsScanning() { return gTVCtrl.tc_scanning.load() == 1 ? 1 : 0; }
