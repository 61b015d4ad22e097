// TV tuning: tuning by channel number from /dvs/TVChNo_table down to the simulated tuner, the last
// channel file, channel scans and sweeps over the simulated cable, the table look-ups and the
// change of country.
#include <dirent.h>

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <thread>
#include <vector>

#include "board/board.h"
#include "chips/decoder_chip.h"
#include "devices/board_devices.h"
#include "devices/kel_set_tv.h"
#include "devices/kel_tuner.h"
#include "devices/tuner.h"
#include "kernel/kernel_sim.h"
#include "net/kel_server_state.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {

// The table file written byte for byte from its layout: count u32, 32-byte name, then 40-byte
// records of channel u32, frequency u32 and a 32-byte name, all little-endian.
std::string le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}
std::string field(const std::string& text, size_t size) {
    return (text + std::string(size, '\0')).substr(0, size);
}

struct Row {
    uint32_t chn;
    uint32_t freq;
    std::string name;
};
std::string table(uint32_t count, const std::vector<Row>& rows) {
    std::string out = le32(count) + field("CableTV Table", 32);
    for (const Row& r : rows) out += le32(r.chn) + le32(r.freq) + field(r.name, 32);
    return out;
}

class TvTune : public testing::Test {
  protected:
    static void SetUpTestSuite() { board_devices_start(); }

    void SetUp() override {
        for (TVTunerCtrl& t : gTVCtrl.tc_tuner) {
            t.tt_chn_no = 3;
            t.tt_prev_chn_no = 0;
            t.tt_freq = 0;
            t.tt_chn_name[0] = '\0';
        }
        gTVCtrl.tc_scanning = 0;
        ASSERT_EQ(Kel_Driver_SetFreq(0, 1000), 0);
        ASSERT_EQ(Kel_Driver_SetFreq(1, 1000), 0);
    }

    // The tuner's record as "previous current frequency name".
    static std::string record(int tuner) {
        const TVTunerCtrl& t = gTVCtrl.tc_tuner[tuner];
        return std::to_string(t.tt_prev_chn_no.load()) + " " + std::to_string(t.tt_chn_no.load()) + " " +
               std::to_string(t.tt_freq.load()) + " " + t.tt_chn_name;
    }

    TempBoardRoot root_;
};

// Count 2, but the records run on to the end of the file; channel 7 twice, the first one counts.
const std::vector<Row> kRows = {
    {5, 1236, "CHN5"}, {7, 2804, "CHN7"}, {7, 2900, "CHN7 again"}, {64, 0x2345, "A very long station name"}};

TEST_F(TvTune, ChannelOfTheTableReachesTheTunerAndIsRemembered) {
    root_.write("/dvs/TVChNo_table", table(2, kRows));
    std::string out = CaptureOutput([] {
        EXPECT_EQ(Kel_TVChnSet_AsNo(1, 7), 0);
        EXPECT_EQ(Kel_TVChnSet_AsNo(1, 64), 0);
    });
    EXPECT_EQ(out, ">Info     : Tuner 1 set chn 7\n>Info     : Tuner 1 set chn 64\n");
    EXPECT_EQ(board_tuner_frequency(1), 0x2345);
    EXPECT_EQ(board_tuner_frequency(0), 1000);
    // The name is cut to the tuner record's 16 characters.
    EXPECT_EQ(record(1), "7 64 9029 A very long sta");
    EXPECT_EQ(record(0), "0 3 0 ");
    EXPECT_EQ(root_.read("/dvs/lastChn"), "64");
    EXPECT_EQ(TVGet_Last_Chn(), 64);

    CaptureOutput([] { EXPECT_EQ(Kel_TVChnSet_AsNo(0, 7), 0); });
    EXPECT_EQ(board_tuner_frequency(0), 2804);
    EXPECT_EQ(record(0), "3 7 2804 CHN7");
    EXPECT_EQ(root_.read("/dvs/lastChn"), "7");
}

TEST_F(TvTune, ChannelMissingFromTheTableChangesNothing) {
    root_.write("/dvs/lastChn", "12");
    // A cut-off last record is no record.
    std::string cut = table(5, kRows) + le32(9) + le32(3000);
    const std::string tables[] = {table(0, {}), table(5, kRows), cut, table(0, {}).substr(0, 20)};
    for (const std::string& t : tables) {
        root_.write("/dvs/TVChNo_table", t);
        for (int channel : {9, 0, -1, 6, 126, INT_MIN}) {
            std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_TVChnSet_AsNo(0, channel), -1) << channel; });
            EXPECT_EQ(out, "") << channel;
        }
    }
    EXPECT_EQ(root_.read("/dvs/lastChn"), "12");
    EXPECT_EQ(record(0), "0 3 0 ");
    EXPECT_EQ(board_tuner_frequency(0), 1000);
}

TEST_F(TvTune, UnreadableTableIsReported) {
    struct Case {
        std::optional<std::string> content;  // none: no file
        const char* error;
    };
    const Case cases[] = {{std::nullopt, "Tuner ChnSet when open tab file"},
                          {"", "Tuner tab isn't init"},
                          {std::string("\x05\0\0", 3), "Tuner tab isn't init"}};
    for (const auto& [content, error] : cases) {
        std::filesystem::remove(root_.path("/dvs/TVChNo_table"));
        if (content) root_.write("/dvs/TVChNo_table", *content);
        std::string out = CaptureOutput([] { EXPECT_EQ(Kel_TVChnSet_AsNo(0, 5), -1); });
        EXPECT_EQ(out.rfind(">File     : src/app/kel_set_tv\n>Function : Kel_TVChnSet_AsNo\n>Line     : ", 0),
                  0u)
            << out;
        EXPECT_TRUE(out.ends_with(std::string(">Error    : ") + error + "\n")) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path("/dvs/lastChn")));
    EXPECT_EQ(record(0), "0 3 0 ");
}

TEST_F(TvTune, TunerOutsideTheTwoIsRefused) {
    root_.write("/dvs/TVChNo_table", table(2, kRows));
    for (int tuner : {-1, 2, 1000}) {
        std::string out = CaptureOutput([&] { EXPECT_EQ(Kel_TVChnSet_AsNo(tuner, 5), -1); });
        EXPECT_TRUE(out.ends_with(">Error    : Tuner " + std::to_string(tuner) + " out of range\n")) << out;
    }
    EXPECT_EQ(board_tuner_frequency(0), 1000);
    EXPECT_EQ(board_tuner_frequency(1), 1000);
    EXPECT_FALSE(std::filesystem::exists(root_.path("/dvs/lastChn")));
}

TEST_F(TvTune, TunerThatCannotBeTunedKeepsItsChannel) {
    root_.write("/dvs/TVChNo_table", table(2, kRows));
    ASSERT_EQ(kernel_rmmod("tuner"), 0);
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_TVChnSet_AsNo(0, 5), -1); });
    ASSERT_EQ(kernel_insmod("tuner", {}), 0);
    EXPECT_EQ(out, "Cannot open /dev/misc/tuner\n");
    EXPECT_EQ(record(0), "0 3 0 ");
    EXPECT_FALSE(std::filesystem::exists(root_.path("/dvs/lastChn")));
}

TEST_F(TvTune, LastChannelFile) {
    EXPECT_EQ(TVGet_Last_Chn(), -1);
    EXPECT_EQ(TVSet_Last_Chn(125), 0);
    EXPECT_EQ(root_.read("/dvs/lastChn"), "125");
    EXPECT_EQ(TVSet_Last_Chn(-4), 0);
    EXPECT_EQ(TVGet_Last_Chn(), -4);

    const std::pair<const char*, int> contents[] = {{"42", 42},          {" 9\n", 9}, {"", -1},
                                                    {"\n", -1},          {"abc", -1}, {"7x", -1},
                                                    {"99999999999", -1}, {"+3", -1}};
    for (auto [content, expected] : contents) {
        root_.write("/dvs/lastChn", content);
        EXPECT_EQ(TVGet_Last_Chn(), expected) << content;
    }

    // A save that cannot be written (a full disk) keeps the channel stored before.
    root_.write("/dvs/lastChn", "42");
    WithFileSizeLimit(0, [] { EXPECT_EQ(TVSet_Last_Chn(5), -1); });
    EXPECT_EQ(root_.read("/dvs/lastChn"), "42");

    // A file that cannot be created: /dvs is gone.
    std::filesystem::remove_all(root_.path("/dvs"));
    EXPECT_EQ(TVSet_Last_Chn(5), -1);
}

TEST_F(TvTune, ScanStopClearsTheScanningFlag) {
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_TVScan_Stop(), -1); });
    EXPECT_EQ(out, ">Info     : Tuner isn't in scan state\n");
    EXPECT_EQ(Kel_TVScan_IsScanning(), 0);

    gTVCtrl.tc_scanning = 1;
    EXPECT_EQ(Kel_TVScan_IsScanning(), 1);
    out = CaptureOutput([] { EXPECT_EQ(Kel_TVScan_Stop(), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
    EXPECT_EQ(gTVCtrl.tc_scanning.load(), 0);
}

// ---- Scans

// What a scan told its client and its menu, collected on the "Tuner" thread.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> client;       // "2 n f", "3", "4"
    std::vector<std::array<int, 5>> menu;  // kind, p1..p4
    bool ended = false;
    // Called on the thread before the event is noted; may stop the scan or wait.
    std::function<void(const std::string&)> hook;
};
Heard* g_heard = nullptr;

void OnClient(const TVScanClient* client, int event, uint32_t a, uint32_t b) {
    std::string e = event == TV_SCAN_CHN_FOUND ? "2 " + std::to_string(a) + " " + std::to_string(b)
                                               : std::to_string(event);
    EXPECT_EQ(client->sc_sock, 77);
    EXPECT_EQ(client->sc_ticket, 5u);
    if (g_heard->hook) g_heard->hook(e);
    std::scoped_lock l(g_heard->m);
    g_heard->client.push_back(e);
    g_heard->ended |= event == TV_SCAN_FINISHED;
    g_heard->cv.notify_all();
}

void OnMenu(int kind, int p1, int p2, int p3, int p4) {
    if (g_heard->hook) g_heard->hook("menu " + std::to_string(kind));
    std::scoped_lock l(g_heard->m);
    g_heard->menu.push_back({kind, p1, p2, p3, p4});
    g_heard->ended |= kind == 0;
    g_heard->cv.notify_all();
}

int Count(const std::vector<std::string>& events, const std::string& prefix) {
    int n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
}

// Holds the scan's thread at its first event, past the scan's own first lines, until released, so
// that a test can capture the output of its calls alone.
class ScanHeldAtFirstEvent {
  public:
    explicit ScanHeldAtFirstEvent(Heard& heard) : held_(gate_) {
        heard.hook = [this](const std::string&) {
            if (first_.exchange(false)) standing_.set_value();
            std::scoped_lock wait(gate_);
        };
    }
    bool Standing() {
        return standing_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    void Release() { held_.unlock(); }

  private:
    std::mutex gate_;
    std::unique_lock<std::mutex> held_;
    std::promise<void> standing_;
    std::atomic<bool> first_{true};
};

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
    return n;
}

class TvScan : public TvTune {
  protected:
    void SetUp() override {
        TvTune::SetUp();
        // The default country's cable, with both tuners' pictures reaching the decoder chip.
        kernel_rmmod("tuner");
        ASSERT_EQ(kernel_insmod("tuner", {"gCountry=39"}), 0);
        decoder_chip_set_signal(1, true, DECODER_NTSC);
        decoder_chip_set_signal(2, true, DECODER_NTSC);
        ASSERT_EQ(Kel_Driver_SetFreq(0, 1000), 0);
        ASSERT_EQ(Kel_Driver_SetFreq(1, 1000), 0);
        Kel_TVScan_SetSettleTime(std::chrono::milliseconds(1));
        g_heard = &heard_;
        client_.sc_sock = 77;
        client_.sc_ticket = 5;
    }
    void TearDown() override {
        CaptureOutput([] { Kel_TVScan_Stop(); });
        EXPECT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
        heard_.hook = nullptr;
        Kel_TVScan_SetSettleTime(std::chrono::milliseconds(110));
        g_heard = nullptr;
    }

    int StartClient(int tuner, int country, int scan, int table, uint32_t start = 0, uint32_t end = 0) {
        return Kel_TVScan_Start(tuner, country, scan, table, start, end, &client_, OnClient);
    }
    // Waits for the scan's end and for its thread.
    void WaitEnded() {
        std::unique_lock l(heard_.m);
        ASSERT_TRUE(heard_.cv.wait_for(l, std::chrono::seconds(60), [&] { return heard_.ended; }));
        l.unlock();
        ASSERT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
        EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
    }

    Heard heard_;
    TVScanClient client_{};
};

TEST_F(TvScan, CableScanFindsTheStationsOfItsCountryAndWritesTheTable) {
    std::string out = CaptureOutput([&] {
        ASSERT_EQ(StartClient(0, 39, 'C', 'C'), 0);
        EXPECT_EQ(Kel_TVScan_IsScanning(), 1);
        WaitEnded();
    });
    EXPECT_NE(out.find(">Info     : got cable chn table 39!\n"), std::string::npos) << out;
    // Every word up to the end word is tried: 4 channels, 122 words without lock, then the end.
    const std::vector<std::string> found = {"2 2 884", "2 4 1076", "2 7 2804", "2 23 3476"};
    std::vector<std::string> channels;
    for (const std::string& e : heard_.client)
        if (e[0] == '2') channels.push_back(e);
    EXPECT_EQ(channels, found);
    EXPECT_EQ(Count(heard_.client, "3"), 122);
    ASSERT_EQ(heard_.client.size(), 127u);
    EXPECT_EQ(heard_.client.back(), "4");
    EXPECT_TRUE(heard_.menu.empty());
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"),
              table(4, {{2, 884, "CHN2"}, {4, 1076, "CHN4"}, {7, 2804, "CHN7"}, {23, 3476, "CHN23"}}));
    // The scanned tuner shows again what it showed; the other one was left alone.
    EXPECT_EQ(board_tuner_frequency(0), 1000);
    EXPECT_EQ(board_tuner_frequency(1), 1000);
}

// The new table goes in whole at the end: while the scan runs, and when it ends on an error, the
// file holds the previous table, so a scan cut short by a kill leaves it too.
TEST_F(TvScan, TheOldTableStaysUntilTheScanEnds) {
    const std::string old = table(2, {{5, 1111, "CHN5"}, {64, 0x2345, "CHN64"}});
    root_.write("/dvs/TVChNo_table", old);
    std::vector<std::string> during;
    heard_.hook = [&](const std::string& e) {
        if (e[0] == '2') during.push_back(root_.read("/dvs/TVChNo_table"));
    };
    CaptureOutput([&] {
        ASSERT_EQ(StartClient(0, 39, 'C', 'C'), 0);
        WaitEnded();
    });
    EXPECT_EQ(during, std::vector<std::string>(4, old));
    EXPECT_EQ(root_.read("/dvs/TVChNo_table").substr(0, 4), le32(4));

    // A sweep whose tuner goes away half way ends on its error, unheard, with the table it found.
    root_.write("/dvs/TVChNo_table", old);
    heard_.ended = false;
    heard_.client.clear();
    heard_.hook = [&](const std::string& e) {
        if (e[0] == '2') kernel_rmmod("tuner");
    };
    std::string out = CaptureOutput([&] {
        ASSERT_EQ(StartClient(0, 39, 'F', 0, 2700, 3600), 0);
        ASSERT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
    });
    ASSERT_EQ(kernel_insmod("tuner", {"gCountry=39"}), 0);
    EXPECT_NE(out.find(">Error    : Tuner Set Freq\n"), std::string::npos) << out;
    EXPECT_EQ(Count(heard_.client, "4"), 0);
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"), old);
}

// A change of country while a scan runs would leave a table of two countries' plans.
TEST_F(TvScan, NoChangeOfCountryWhileAScanRuns) {
    std::filesystem::create_directories(root_.path("/run"));
    root_.write("/dvs/config_chn.ini", "[tv]\ncountry = 39\n");
    iniparser_freedict(CONFIG_CHN_INI);
    ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
    ScanHeldAtFirstEvent scan(heard_);
    ASSERT_EQ(StartClient(0, 39, 'C', 'C'), 0);
    ASSERT_TRUE(scan.Standing());
    std::string out = CaptureOutput([&] {
        int standard = 7;
        EXPECT_EQ(Kel_TVScan_SetCountry(0, 2, &standard), -1);
        EXPECT_EQ(standard, 7);
    });
    EXPECT_TRUE(out.ends_with(">Error    : Chn Scann is running\n")) << out;
    scan.Release();
    WaitEnded();
    heard_.hook = nullptr;
    EXPECT_FALSE(std::filesystem::exists(root_.path("/run/commands.log")));
    EXPECT_EQ(board_tuner_country(), 39);
    EXPECT_EQ(Kel_TVGet_StoredCountry(), 39);
    iniparser_freedict(CONFIG_CHN_INI);
}

// A client that starts again as soon as it hears the finished notice finds the old thread still
// closing: the start waits for it instead of refusing.
TEST_F(TvScan, AStartRightAfterTheFinishedNoticeWaitsForTheClosingThread) {
    std::promise<void> heard_end;
    std::atomic<bool> first{true};
    heard_.hook = [&](const std::string& e) {
        if (e != "4" || !first.exchange(false)) return;
        heard_end.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the thread is slow to close
    };
    CaptureOutput([&] {
        ASSERT_EQ(StartClient(0, 39, 'F', 0, 2700, 2900), 0);
        heard_end.get_future().wait();
        EXPECT_EQ(StartClient(0, 39, 'F', 0, 2700, 2900), 0);
        EXPECT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
    });
}

TEST_F(TvScan, AirScanOnTunerOneReportsEveryWordToTheMenu) {
    ASSERT_EQ(Kel_TVScan_Start_FromOSD(1, 39, 'C', 'A', 0, 0, OnMenu), 0);
    WaitEnded();
    EXPECT_TRUE(heard_.client.empty());
    // The first call gives the plan's 71 words, then one per word tried, the last being the end word.
    ASSERT_EQ(heard_.menu.size(), 72u);
    EXPECT_EQ(heard_.menu[0], (std::array<int, 5>{'C', 71, 0, 0, 0}));
    EXPECT_EQ(heard_.menu[1], (std::array<int, 5>{'C', 71, 2, 0, 1172}));
    EXPECT_EQ(heard_.menu[2], (std::array<int, 5>{'C', 71, 3, 1, 884}));
    EXPECT_EQ(heard_.menu[70], (std::array<int, 5>{'C', 71, 71, 3, 61695}));
    EXPECT_EQ(heard_.menu[71], (std::array<int, 5>{0, 71, 71, 3, 61695}));
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"),
              table(3, {{2, 884, "CHN2"}, {4, 1076, "CHN4"}, {7, 2804, "CHN7"}}));
}

TEST_F(TvScan, SweepsFollowTheAfcOntoCarriers) {
    const struct {
        uint32_t start, end;
        std::vector<std::pair<uint32_t, uint32_t>> near;  // channel number, carrier
        int progress;
    } cases[] = {
        {2700, 3600, {{1, 2804}, {2, 3476}}, -1},
        {3600, 2700, {}, 0},             // starts at or beyond its end: nothing to sweep
        {3476 + 20, 3476 + 60, {}, -1},  // above a carrier: the AFC leads back down onto it
    };
    for (const auto& c : cases) {
        heard_.client.clear();
        heard_.ended = false;
        CaptureOutput([&] {
            ASSERT_EQ(StartClient(0, 39, 'F', 0, c.start, c.end), 0);
            WaitEnded();
        });
        std::vector<std::string> found;
        for (const std::string& e : heard_.client)
            if (e[0] == '2') found.push_back(e);
        std::string file = root_.read("/dvs/TVChNo_table");
        ASSERT_EQ(file.size(), 36 + 40 * found.size()) << c.start;
        EXPECT_EQ(file.substr(0, 4), le32(uint32_t(found.size())));
        if (c.progress >= 0) {
            EXPECT_EQ(Count(heard_.client, "3"), c.progress) << c.start;
        }
        EXPECT_EQ(heard_.client.back(), "4");
        if (c.start == 3476 + 20) {
            // Started within the lock range above a carrier: found on the way down, under the start.
            ASSERT_EQ(found.size(), 1u);
            continue;
        }
        ASSERT_EQ(found.size(), c.near.size()) << c.start;
        for (size_t k = 0; k < found.size(); k++) {
            uint32_t n = 0, f = 0;
            ASSERT_EQ(sscanf(found[k].c_str(), "2 %u %u", &n, &f), 2);
            EXPECT_EQ(n, c.near[k].first);
            EXPECT_LE(std::abs(int(f) - int(c.near[k].second)), 4) << f;
            EXPECT_EQ(file.substr(36 + 40 * k, 8), le32(n) + le32(f));
            EXPECT_EQ(file.substr(44 + 40 * k, 32), field("CHN" + std::to_string(n), 32));
        }
    }
}

TEST_F(TvScan, QuietSweepReportsProgressEveryFifthStep) {
    // No station near 100..106.25 MHz; start 0 is the country's sweep start, 1600.
    ASSERT_EQ(Kel_TVScan_Start_FromOSD(0, 39, 'F', 0, 0, 1700, OnMenu), 0);
    WaitEnded();
    const std::vector<std::array<int, 5>> expected = {{'F', 1700, 1600, 0, 1600},
                                                      {'F', 1700, 1600, 1, 1640},
                                                      {'F', 1700, 1600, 1, 1680},
                                                      {0, 1700, 1600, 1, 1680}};
    EXPECT_EQ(heard_.menu, expected);
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"), table(0, {}));
    EXPECT_EQ(board_tuner_frequency(0), 1696);  // 13 steps of 0.5 MHz
}

TEST_F(TvScan, StoppedScanEndsAfterItsStepAndKeepsWhatItFound) {
    // Stopped from the thread itself when the second channel is reported: the scan ends there.
    heard_.hook = [](const std::string& e) {
        if (e == "2 4 1076") Kel_TVScan_Stop();
    };
    ASSERT_EQ(StartClient(0, 39, 'C', 'C'), 0);
    WaitEnded();
    EXPECT_EQ(heard_.client.back(), "4");
    EXPECT_EQ(Count(heard_.client, "2 "), 2);
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"), table(2, {{2, 884, "CHN2"}, {4, 1076, "CHN4"}}));
    EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
}

TEST_F(TvScan, AStartIsRefusedUntilTheThreadOfTheLastScanHasEnded) {
    // The scan's first menu call holds the "Tuner" thread until the test lets it go.
    ScanHeldAtFirstEvent scan(heard_);
    ASSERT_EQ(Kel_TVScan_Start_FromOSD(0, 39, 'C', 'C', 0, 0, OnMenu), 0);
    ASSERT_TRUE(scan.Standing());
    std::string out = CaptureOutput([&] {
        EXPECT_EQ(StartClient(1, 39, 'C', 'C'), -1);
        EXPECT_EQ(Kel_TVScan_Start_FromOSD(1, 2, 'F', 0, 0, 0, OnMenu), -1);
        EXPECT_EQ(Kel_TVScan_Stop(), 0);
        EXPECT_EQ(Kel_TVScan_IsScanning(), 1);  // stopped, but its thread still runs
        EXPECT_EQ(StartClient(1, 39, 'C', 'C'), -1);
    });
    EXPECT_EQ(Count({out}, ">File     : src/app/kel_set_tv\n>Function : Kel_TVScan_Start\n"), 1) << out;
    size_t refusals = 0;
    for (size_t at = 0; (at = out.find(">Error    : Chn Scann is running\n", at)) != std::string::npos; at++)
        refusals++;
    EXPECT_EQ(refusals, 3u) << out;
    scan.Release();
    WaitEnded();
    heard_.hook = nullptr;
    // The refused starts changed nothing: tuner 1 was never scanned, the stopped scan on tuner 0 ended.
    EXPECT_EQ(board_tuner_frequency(1), 1000);
    EXPECT_TRUE(heard_.client.empty());
    EXPECT_EQ(heard_.menu.back()[0], 0);
    CaptureOutput([&] { EXPECT_EQ(StartClient(1, 39, 'F', 0, 3000, 3001), 0); });
}

TEST_F(TvScan, StartsFromManyThreadsAtOnceStartOneScan) {
    Kel_TVScan_SetSettleTime(std::chrono::milliseconds(50));
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    std::string out = CaptureOutput([&] {
        for (int i = 0; i < 8; i++)
            threads.emplace_back([&, i] {
                int rc = i % 2 ? StartClient(i % 2, 39, 'F', 0, 1600, 1700)
                               : Kel_TVScan_Start_FromOSD(i % 2, 39, 'F', 0, 1600, 1700, OnMenu);
                if (rc == 0) started++;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(Kel_TVScan_Stop(), 0);
        WaitEnded();
    });
    EXPECT_EQ(started.load(), 1);
}

TEST_F(TvScan, BadStartsAreRefused) {
    const struct {
        int tuner, country, scan, table;
        uint32_t start = 0, end = 0;
    } cases[] = {{0, 45, 'C', 'C'},
                 {0, -1, 'F', 0},
                 {0, 1000, 'C', 'A'},
                 {2, 39, 'C', 'C'},
                 {-1, 39, 'F', 0},
                 {0, 39, 'X', 'C'},
                 {0, 39, 0, 0},
                 {0, 39, 'C', 'F'},
                 {0, 39, 'C', 0},
                 // Sweeps beyond the tuners' band, 640..14560: a step past the top would wrap.
                 {0, 39, 'F', 0, 0xFFFFFFF0, 0xFFFFFFFF},
                 {0, 39, 'F', 0, 639, 1000},
                 {0, 39, 'F', 0, 1000, 14561},
                 {0, 39, 'F', 0, 14561, 0}};
    for (const auto& c : cases) {
        std::string out = CaptureOutput(
            [&] { EXPECT_EQ(StartClient(c.tuner, c.country, c.scan, c.table, c.start, c.end), -1); });
        EXPECT_TRUE(out.ends_with(">Error    : Tuner Start scan\n")) << out;
        out = CaptureOutput([&] {
            EXPECT_EQ(Kel_TVScan_Start_FromOSD(c.tuner, c.country, c.scan, c.table, c.start, c.end, OnMenu),
                      -1);
        });
        EXPECT_TRUE(out.ends_with(">Error    : Tuner Start scan error\n")) << out;
        EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path("/dvs/TVChNo_table")));
}

TEST_F(TvScan, WithoutAPictureOrADeviceTheScanFindsNothing) {
    // The tuner locks, but its picture is cut before the decoder chip.
    decoder_chip_set_signal(1, false, DECODER_NTSC);
    CaptureOutput([&] {
        ASSERT_EQ(StartClient(0, 39, 'C', 'A'), 0);
        WaitEnded();
    });
    EXPECT_EQ(Count(heard_.client, "2"), 0);
    EXPECT_EQ(root_.read("/dvs/TVChNo_table"), table(0, {}));

    // A missing node ends the thread at once, a table that cannot be saved at its end: unheard, with
    // the scanning flag down.
    struct Case {
        const char* module;  // unloaded for the case, or null
        bool no_dvs;         // the table file cannot be created
        int scan;
        const char* error;
    };
    const Case cases[] = {{"tuner", false, 'C', "Cannot open /dev/misc/tuner"},
                          {"tuner", false, 'F', "Tuner open tuner dev"},
                          {"avchip", false, 'F', "Tuner open avchip dev"},
                          {nullptr, true, 'C', "can't open tuner table file"},
                          {nullptr, true, 'F', "Tuner open table file"}};
    for (const Case& c : cases) {
        heard_.client.clear();
        if (c.module) {
            ASSERT_EQ(kernel_rmmod(c.module), 0);
        }
        if (c.no_dvs) std::filesystem::rename(root_.path("/dvs"), root_.path("/dvs-away"));
        std::string out = CaptureOutput([&] {
            ASSERT_EQ(StartClient(0, 39, c.scan, 'C', 1600, 1700), 0);
            ASSERT_EQ(Kel_TVScan_WaitEnd(std::chrono::seconds(60)), 1);
        });
        if (c.module) {
            ASSERT_EQ(kernel_insmod(c.module, {}), 0);
        }
        if (c.no_dvs) std::filesystem::rename(root_.path("/dvs-away"), root_.path("/dvs"));
        EXPECT_NE(out.find(std::string(">Error    : ") + c.error + "\n"), std::string::npos) << out;
        EXPECT_EQ(Count(heard_.client, "4"), 0) << c.error;
        EXPECT_EQ(Kel_TVScan_IsScanning(), 0);
    }
}

TEST_F(TvScan, ScansGiveBackTheirDescriptors) {
    int before = OpenDescriptors();
    for (int scan : {'C', 'F'}) {
        heard_.ended = false;
        CaptureOutput([&] {
            ASSERT_EQ(StartClient(0, 39, scan, 'A', 2700, 3000), 0);
            WaitEnded();
        });
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// ---- Look-ups

TEST_F(TvTune, FrequencyAndFirstChannelLookUps) {
    root_.write("/dvs/TVChNo_table", table(2, kRows));
    uint32_t freq = 0;
    std::string out = CaptureOutput([&] {
        EXPECT_EQ(Kel_TVGet_ChnFreq(0, 64, &freq), 0);
        EXPECT_EQ(Kel_TVChnGet_MinChnNo(), 5);
    });
    EXPECT_EQ(freq, 0x2345u);
    EXPECT_EQ(out, ">Info     : Get the chn64's freq is 2345\n");
    out = CaptureOutput([&] { EXPECT_EQ(Kel_TVGet_ChnFreq(0, 9, &freq), -1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(freq, 0x2345u);

    // A count of 0, or a count with no record behind it, has no first channel.
    for (const std::string& t : {table(0, kRows), table(2, {})}) {
        root_.write("/dvs/TVChNo_table", t);
        out = CaptureOutput([] { EXPECT_EQ(Kel_TVChnGet_MinChnNo(), -1); });
        EXPECT_TRUE(out.ends_with(">Error    : Tuner Get Min chn\n")) << out;
    }
    root_.write("/dvs/TVChNo_table", "\x01\x00");
    out = CaptureOutput([&] {
        EXPECT_EQ(Kel_TVChnGet_MinChnNo(), -1);
        EXPECT_EQ(Kel_TVGet_ChnFreq(0, 5, &freq), -1);
    });
    EXPECT_NE(out.find(">Function : Kel_TVChnGet_MinChnNo\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">Function : Kel_TVGet_ChnFreq\n"), std::string::npos) << out;
}

TEST_F(TvTune, ReadingTheWholeTable) {
    std::vector<Row> many;
    for (uint32_t n = 1; n <= 128; n++) many.push_back({n, 1000 + n, "CHN" + std::to_string(n)});
    std::vector<Row> most(many.begin(), many.begin() + 127);
    const std::string two = table(2, kRows).substr(0, 36 + 80);
    const struct {
        std::optional<std::string> file;
        int rc;
        uint32_t count;
        const char* printed;  // the start of what is printed
    } cases[] = {
        {two, 0, 2, "channel nums: 2\n"},
        {table(127, most), 0, 127, "channel nums: 127\n"},
        {table(0, kRows), 0, 0, "channel nums: 0\nGet 0 channle, return"},
        {table(128, many), -1, 0, "channel nums: 128\nThe max chns is 127\n"},
        {table(0x80000000u, many), -1, 0, "channel nums: -2147483648\nThe max chns is 127\n"},
        {table(3, kRows).substr(0, 36 + 80), -1, 0, "channel nums: 3\nfread tv chn table error:"},
        {table(2, kRows).substr(0, 36 + 60), -1, 0, "channel nums: 2\nfread tv chn table error:"},
        {table(1, {}).substr(0, 20), -1, 0, "channel nums: 1\nfread tv chn table error:"},
        {std::string("\x02\x00", 2), -1, 0, "fread tv chn table error:"},
        {std::nullopt, -1, 0, "open table error:No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root_.path("/dvs/TVChNo_table"));
        if (c.file) root_.write("/dvs/TVChNo_table", *c.file);
        // One record more than the reader may fill, to see that it fills no more.
        std::vector<TVChnRecord> records(kTVChnReadMax + 1);
        std::memset(records.data(), 0xAB, records.size() * sizeof(TVChnRecord));
        uint32_t count = 99;
        char name[32] = {};
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(Kel_Read_Tvtab(records.data(), &count, name), c.rc); });
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
        EXPECT_EQ(records[kTVChnReadMax].chn_no, 0xABABABABu);
        if (c.rc != 0) continue;
        EXPECT_EQ(count, c.count);
        if (count == 0) continue;
        EXPECT_EQ(std::string(name, 32), field("CableTV Table", 32));
        EXPECT_EQ(records[count - 1].chn_no, count == 2 ? 7u : 127u);
        EXPECT_EQ(records[count].chn_no, 0xABABABABu);
    }
    std::string out = CaptureOutput([] {
        uint32_t count = 0;
        EXPECT_EQ(Kel_Read_Tvtab(nullptr, &count, nullptr), -1);
    });
    EXPECT_EQ(out, "The buffer is NULL");

    // Names are handed on as stored, all 32 bytes, with or without an end.
    root_.write("/dvs/TVChNo_table", table(1, {{3, 883, std::string(32, 'x')}}));
    TVChnRecord record[kTVChnReadMax];
    uint32_t count = 0;
    char name[32];
    CaptureOutput([&] { EXPECT_EQ(Kel_Read_Tvtab(record, &count, name), 0); });
    EXPECT_EQ(std::string(record[0].name, 32), std::string(32, 'x'));
}

TEST_F(TvTune, TableNumberGoesToBothTuners) {
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_TVTb_Set(4), 0); });
    EXPECT_EQ(out, "select the table4 as the board table\n");
    EXPECT_EQ(gTVCtrl.tc_tuner[0].tt_table_no.load(), 4);
    EXPECT_EQ(gTVCtrl.tc_tuner[1].tt_table_no.load(), 4);
}

// ---- Country

class TvCountry : public TvTune {
  protected:
    void SetUp() override {
        TvTune::SetUp();
        std::filesystem::create_directories(root_.path("/run"));
        kernel_rmmod("tuner");
        ASSERT_EQ(kernel_insmod("tuner", {"gCountry=39"}), 0);
        Load("39");
    }
    void TearDown() override {
        // Later tests find the module as the board loads it.
        kernel_rmmod("tuner");
        ASSERT_EQ(kernel_insmod("tuner", {}), 0);
        iniparser_freedict(CONFIG_CHN_INI);
    }
    void Load(const std::string& country) {
        root_.write("/dvs/config_chn.ini", "[tv]\ncountry = " + country + "\n");
        iniparser_freedict(CONFIG_CHN_INI);
        ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
    }
};

TEST_F(TvCountry, StoredCountryOutsideTheTableIsTheDefault) {
    const std::pair<const char*, int> stored[] = {{"2", 2},   {"44", 44},  {"0", 0},   {"45", -1},
                                                  {"-1", -1}, {"abc", -1}, {"7x", -1}, {"99999999999", -1}};
    for (auto [text, country] : stored) {
        Load(text);
        bool valid = true;
        EXPECT_EQ(Kel_TVGet_StoredCountry(&valid), country < 0 ? 39 : country) << text;
        EXPECT_EQ(valid, country >= 0) << text;
        std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Driver_TunerReInit(), 0); });
        EXPECT_EQ(board_tuner_country(), country < 0 ? 39 : country) << text;
        EXPECT_EQ(out.find(">Error    : Stored TV country is not 0..44, taking 39\n") != std::string::npos,
                  country < 0)
            << out;
    }
}

TEST_F(TvCountry, ChangeStoresTheCountryAndReloadsTheModules) {
    int standard = 7;
    CaptureOutput([&] { EXPECT_EQ(Kel_TVScan_SetCountry(0, 2, &standard), 0); });
    EXPECT_EQ(root_.read("/run/commands.log"),
              "/sbin/rmmod avchip.ko\tstatus 0\n"
              "/sbin/rmmod tuner.ko\tstatus 0\n"
              "/sbin/insmod /driver/tuner.ko gCountry=2\tstatus 0\n"
              "/sbin/insmod /driver/avchip.ko\tstatus 0\n");
    EXPECT_EQ(board_tuner_country(), 2);
    EXPECT_EQ(g_dvs_server.chn_av[0].tv_country, 2);
    EXPECT_NE(standard, 7);  // the tuner source's standard was read
    ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
    EXPECT_EQ(Kel_TVGet_StoredCountry(), 2);
}

TEST_F(TvCountry, RefusedChangeChangesNothing) {
    g_dvs_server.chn_av[0].tv_country = 39;
    const std::pair<int, int> refused[] = {{0, 45}, {0, -1}, {0, INT_MAX}, {2, 3}, {-1, 3}};
    for (auto [tuner, country] : refused) {
        int standard = 7;
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(Kel_TVScan_SetCountry(tuner, country, &standard), -1); });
        EXPECT_NE(out.find(">Error    : "), std::string::npos);
        EXPECT_EQ(standard, 7);
    }
    // A configuration without the key cannot take the country.
    root_.write("/dvs/config_chn.ini", "[tv]\narea = 1\n");
    iniparser_freedict(CONFIG_CHN_INI);
    ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0);
    std::string out = CaptureOutput([] {
        int standard = 0;
        EXPECT_EQ(Kel_TVScan_SetCountry(0, 3, &standard), -1);
    });
    EXPECT_TRUE(out.ends_with(">Error    : Set country in inifile error\n")) << out;
    EXPECT_FALSE(std::filesystem::exists(root_.path("/run/commands.log")));
    EXPECT_EQ(board_tuner_country(), 39);
    EXPECT_EQ(g_dvs_server.chn_av[0].tv_country, 39);
}

}  // namespace
