// TV tuning: tuning by channel number from /dvs/TVChNo_table down to the simulated tuner, the last
// channel file and the scanning flag.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/board_devices.h"
#include "devices/tuner.h"
#include "kel_dev.h"
#include "kernel/kernel_sim.h"
#include "test_support.h"

namespace {

// The table file written byte for byte from its layout: count u32, 32-byte name, then 40-byte
// records of channel u32, frequency u32 and a 32-byte name, all little-endian.
std::string le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}
std::string field(const std::string& text, size_t size) { return (text + std::string(size, '\0')).substr(0, size); }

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
        for (int channel : {9, 0, -1, 6}) {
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
        EXPECT_EQ(out.rfind(">File     : src/app/kel_set_tv\n>Function : Kel_TVChnSet_AsNo\n>Line     : ", 0), 0u) << out;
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

    const std::pair<const char*, int> contents[] = {
        {"42", 42}, {" 9\n", 9}, {"", -1}, {"\n", -1}, {"abc", -1}, {"7x", -1}, {"99999999999", -1}, {"+3", -1}};
    for (auto [content, expected] : contents) {
        root_.write("/dvs/lastChn", content);
        EXPECT_EQ(TVGet_Last_Chn(), expected) << content;
    }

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

}  // namespace
