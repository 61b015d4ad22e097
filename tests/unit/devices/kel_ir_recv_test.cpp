// Infrared receive: the key frames' decoding with its repairs, the learned streams' check and
// clean-up, the driver access, and passes of the "IR RECV" thread over a stand-in node.
#include <fcntl.h>

#include "devices/kel_ir_recv.h"
#include "devices/kel_ir_table.h"
#include "fake_irdev.h"
#include "ir_records.h"
#include "menu_support.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "test_support.h"

namespace {

struct DecodeCase {
    const char* what;
    IrRecord frame;
    int rc;
    uint32_t key;
    std::vector<std::string> printed;  // lines the decoding prints, in this order
};

// The driver's record, byte by byte as its table gives it: the mode at 0, run j (1..127) at 1 + 4j,
// stamp k (0..127) at 513 + 8k, 1537 bytes; the transmit record is 128 words of 4 bytes.
static_assert(IR_STREAM_MODE == 0 && IR_STREAM_SIZE == 1537 && IR_KEY_RECORD_SIZE == 512);
static_assert(IR_STREAM_RUN(1) == 5 && IR_STREAM_RUN(127) == 509 && IR_KEY_RECORD_RUN(127) == 508);
static_assert(IR_STREAM_STAMP(0) == 513 && IR_STREAM_STAMP(127) + IR_STAMP_SIZE == IR_STREAM_SIZE);

TEST(IrDecode, FramesDecodeWithTheirRepairsAndChecks) {
    const auto ok = IrPeriods(0x10, 0xEF);
    const DecodeCase cases[] = {
        {"clean frame", IrKeyFrame(ok), 0, 16, {"Raw IR Code: 0xef10ed00\n"}},
        {"late edge 1400 then 1000 us: both bit 0",
         IrKeyFrame(ok, {{2, 1400}, {3, 1000}}),
         0,
         16,
         {"Raw IR Code: 0xef10ed00\n"}},
        // Unrepaired, 1500 us would read as a 0 in bit 25.
        {"late edge 3000 then 1500 us: both bit 1",
         IrKeyFrame(ok, {{24, 3000}, {25, 1500}}),
         0,
         16,
         {"Raw IR Code: 0xef10ed00\n"}},
        // 1400 us makes the next 1325 us a 1600 us period, between the windows: an error in bit 3,
        // an address bit, which ends the corrections.
        {"a repaired period's follower is not repaired",
         IrKeyFrame(ok, {{2, 1400}, {3, 1325}}),
         0,
         16,
         {"Raw IR Code: 0xef10ed00\n", "IR Code after Correct: 0xef10ed00\n"}},
        // A damaged period outside the repair windows: too short, or longer than a late edge makes.
        {"damaged command bit from its partner",
         IrKeyFrame(ok, {{20, 100}}),
         0,
         16,
         {"Raw IR Code: 0xef00ed00\n", "IR Code Correct successful\n",
          "IR Code after Correct: 0xef10ed00\n"}},
        {"damaged inverted bit from its partner",
         IrKeyFrame(ok, {{24, 100}}),
         0,
         16,
         {"Raw IR Code: 0xee10ed00\n", "IR Code Correct successful\n",
          "IR Code after Correct: 0xef10ed00\n"}},
        {"both partners damaged",
         IrKeyFrame(ok, {{20, 100}, {28, 5000}}),
         -5,
         0,
         {"Raw IR Code: 0xef00ed00\n", "IR Code Correct faild\n"}},
        // The address error comes first in bit order: bit 20 stays as read, the key is 0.
        {"damaged address bit stops the corrections",
         IrKeyFrame(ok, {{9, 100}, {20, 100}}),
         0,
         0,
         {"Raw IR Code: 0xef00ed00\n", "IR Code after Correct: 0xef00ed00\n"}},
        {"two address bits off pass",
         IrKeyFrame(ok, {{0, 2250}, {1, 2250}}),
         0,
         16,
         {"Raw IR Code: 0xef10ed03\n"}},
        {"three address bits off",
         IrKeyFrame(ok, {{0, 2250}, {1, 2250}, {2, 2250}}),
         -2,
         0,
         {"Raw IR Code: 0xef10ed07\n", "The Counter of control class code bit bigger than 2\n"}},
        {"foreign remote", IrKeyFrame(IrPeriods(0x10, 0xEF), {{8, 1125}, {10, 1125}, {11, 1125}}), -2, 0, {}},
        {"inverted byte equal to the command",
         IrKeyFrame(IrPeriods(0x10, 0x10)),
         -3,
         0,
         {"IR Code Check bad\n"}},
        {"inverted byte 0 passes", IrKeyFrame(IrPeriods(0x10, 0x00)), 0, 16, {"Raw IR Code: 0x10ed00\n"}},
        {"microseconds wrap inside the frame",
         IrKeyFrame(ok, {}, 7'990'000),
         0,
         16,
         {"Raw IR Code: 0xef10ed00\n"}},
    };
    for (const DecodeCase& c : cases) {
        uint32_t key = 0xFFFF;
        int rc = 99;
        std::string out = CaptureOutput([&] { rc = Kel_Driver_TranIRCode(c.frame.data(), &key); });
        EXPECT_EQ(rc, c.rc) << c.what << "\n" << out;
        if (c.rc == 0) {
            EXPECT_EQ(key, c.key) << c.what;
        }
        size_t at = 0;
        for (const std::string& line : c.printed) {
            at = out.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << line << "in\n" << out;
        }
        // A frame read without errors is not walked for corrections.
        if (c.printed.size() == 1 && c.rc == 0) {
            EXPECT_EQ(out.find("Correct"), std::string::npos) << c.what << out;
        }
    }
}

TEST(IrLearnedCheck, CountsPlausibleRunsAndRefusesSixGlitches) {
    struct Case {
        const char* what;
        std::vector<uint32_t> runs;
        int rc;
    };
    auto with_glitches = [](int n) {
        std::vector<uint32_t> runs = IrPlausibleRuns(40);
        for (int g = 0; g < n; g++) runs[size_t(4 * g + 4)] = 12;
        return runs;
    };
    std::vector<uint32_t> last_unexamined = with_glitches(5);
    last_unexamined.resize(IR_MAX_RUNS, 0);
    last_unexamined[126] = 5;  // a sixth short burst, in the run the check does not look at
    const Case cases[] = {
        {"20 plausible", IrPlausibleRuns(20), 20},
        {"21 plausible", IrPlausibleRuns(21), 21},
        {"12 and 1000 samples are not plausible, 13 and 999 are", {12, 1000, 13, 999, 0}, 2},
        {"5 glitches", with_glitches(5), 35},
        {"6 glitches", with_glitches(6), -1},
        {"short pauses are no glitches", {43, 5, 43, 5, 43, 5, 43, 5, 43, 5, 43, 5, 43}, 7},
        {"the last run is not examined", last_unexamined, 35},
    };
    for (const Case& c : cases) {
        IrRecord r = IrLearned(c.runs);
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(Kel_Driver_CheckIRLearnStream(r.data()), c.rc) << c.what; });
        EXPECT_EQ(out.find("IR learn stream is bad") != std::string::npos, c.rc == -1) << c.what << out;
    }
}

TEST(IrLearnedCheck, ShortBurstsAreRemovedAndThePausesJoined) {
    std::vector<uint32_t> runs = {100, 50, 5, 60, 3, 70, 100, 40};
    runs.resize(IR_MAX_RUNS, 0);
    runs[124] = 80;
    runs[125] = 81;
    runs[126] = 82;
    IrRecord r = IrLearned(runs);
    ASSERT_EQ(Kel_Driver_CheckIRLearnStream(r.data()), 8);  // the glitches and run 126 are not counted
    std::vector<uint32_t> expected = {100, 110, 3,
                                      70,  100, 40};  // the 3 moved in after its place was looked at
    expected.resize(IR_MAX_RUNS, 0);
    expected[122] = 80;
    expected[123] = 81;
    expected[124] = 82;
    EXPECT_EQ(IrRuns(r), expected);

    // A glitch at the start has no pause before it to join.
    r = IrLearned({2, 30, 100, 40});
    Kel_Driver_CheckIRLearnStream(r.data());
    std::vector<uint32_t> start = {100, 40};
    start.resize(IR_MAX_RUNS, 0);
    EXPECT_EQ(IrRuns(r), start);
}

class IrRecv : public testing::Test {
  protected:
    void SetUp() override {
        IRLearnCmdInfo.armed = 0;
        Kel_Driver_IRLearnReset();
    }
    // One pass of the thread; what it printed.
    std::string Pass(int expected_rc = 0) {
        return CaptureOutput([&] { EXPECT_EQ(IR_Code_RecvOne(stream_), expected_rc); });
    }
    // The key waiting in the menu queue, or -1.
    int QueuedKey() {
        if (queue_.Waiting() == 0) return -1;
        OsdMsg msg{};
        int type = 0;
        EXPECT_EQ(msgque_recv(&msg, &type), 0);
        EXPECT_EQ(type, OSD_MSG_HARD);
        EXPECT_EQ(msg.kind, OSD_MSG_HARD);
        return msg.code;
    }

    TempBoardRoot root_;
    MenuQueue queue_;
    FakeIrdev node_;
    uint8_t stream_[IR_STREAM_SIZE] = {};
};

TEST_F(IrRecv, AKeyFrameReachesTheMenuQueue) {
    node_.push(IrKeyFrame(IrPeriods(KEY_RIGHT, uint8_t(~KEY_RIGHT))));
    std::string out = Pass();
    EXPECT_NE(out.find(">Info     : IR recv code:1a\n"), std::string::npos) << out;
    EXPECT_EQ(QueuedKey(), KEY_RIGHT);
    // Reception is switched on around each read only.
    EXPECT_EQ(node_.commands(), "0 1");

    // A frame that fails and a key 0 post nothing.
    node_.push(IrKeyFrame(IrPeriods(0x10, 0x10)));
    node_.push(IrKeyFrame(IrPeriods(0, 0xFF)));
    Pass();
    out = Pass();
    EXPECT_EQ(out.find("IR recv code"), std::string::npos) << out;
    EXPECT_EQ(QueuedKey(), -1);

    // No frame within the driver's wait.
    out = Pass(1);
    EXPECT_EQ(out, ">Info     : Wait ir stream timeout\n");
}

TEST_F(IrRecv, ARecordOfNeitherModeIsAnError) {
    IrRecord r = IrKeyFrame(IrPeriods(0x10, 0xEF));
    r[IR_STREAM_MODE] = 7;
    node_.push(r);
    std::string out = Pass();
    EXPECT_NE(out.find(">Function : IR_Code_RecvOne\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">Error    : Get IR Code error\n"), std::string::npos) << out;
    EXPECT_EQ(QueuedKey(), -1);
}

TEST_F(IrRecv, ALearnedKeyIsStoredForAnArmedRequestOnly) {
    root_.write(kIrTableFile, "");
    ASSERT_EQ(CaptureOutput([] { EXPECT_EQ(table_operate("stb-1"), 0); }).empty(), false);
    const off_t slot22 = 512 + 512 * 22;

    // Nobody is learning: dropped without a word.
    node_.push(IrLearned(IrPlausibleRuns(40)));
    EXPECT_EQ(Pass(), "");
    EXPECT_EQ(root_.read(kIrTableFile).substr(slot22, 4), std::string(4, '\0'));

    Kel_Driver_IRLearnArm(22, "stb-1");
    // Too few plausible runs: the request stays armed for the next press.
    node_.push(IrLearned(IrPlausibleRuns(20)));
    std::string out = Pass();
    EXPECT_NE(out.find(">Error    : Check IR Stream failed\n"), std::string::npos) << out;
    EXPECT_EQ(IRLearnCmdInfo.armed.load(), 1u);
    EXPECT_EQ(gIRLearnSuccess.load(), 0);

    IrRecord learned = IrLearned(IrPlausibleRuns(21));
    node_.push(learned);
    Pass();
    EXPECT_EQ(IRLearnCmdInfo.armed.load(), 0u);
    EXPECT_EQ(gIRLearnSuccess.load(), 1);
    std::string file = root_.read(kIrTableFile);
    std::string slot = file.substr(slot22, 512);
    EXPECT_EQ(slot.substr(0, 4), std::string("\x16\0\0\0", 4));
    EXPECT_EQ(slot.substr(4), std::string(learned.begin() + 5, learned.begin() + 513));
    EXPECT_EQ(file.size(), 512u + 22016u);
}

TEST_F(IrRecv, AFailedStoreIsReported) {
    struct Case {
        const char* what;
        uint32_t key;
        const char* table;
        const char* error;  // nullptr: none printed
    };
    root_.write(kIrTableFile, "");
    CaptureOutput([] { table_operate("tv"); });
    const Case cases[] = {
        {"no such table", 5, "radio", "table position error\n"},
        {"key 0", 0, "tv", nullptr},
        {"key 43", 43, "tv", nullptr},
    };
    const std::string before = root_.read(kIrTableFile);
    for (const Case& c : cases) {
        Kel_Driver_IRLearnArm(c.key, c.table);
        Kel_Driver_IRLearnReset();
        node_.push(IrLearned(IrPlausibleRuns(30)));
        std::string out = Pass();
        EXPECT_EQ(gIRLearnSuccess.load(), -1) << c.what;
        if (c.error) {
            EXPECT_NE(out.find(c.error), std::string::npos) << c.what << out;
        }
        EXPECT_EQ(root_.read(kIrTableFile), before) << c.what;
    }
    // Learning into the external receiver's name needs a first table.
    root_.write(kIrTableFile, std::string(512, '\0'));
    Kel_Driver_IRLearnArm(22, kIrMobileTable);
    node_.push(IrLearned(IrPlausibleRuns(30)));
    Pass();
    EXPECT_EQ(gIRLearnSuccess.load(), -1);
}

TEST_F(IrRecv, AMissingNodeIsReportedOnceUntilItComesBack) {
    const std::string message = ">Error    : Cann't open /dev/misc/irdev\n";
    board_unregister_device("/dev/misc/irdev");
    std::string out = Pass(-1) + Pass(-1);
    EXPECT_EQ(out.find(message), out.rfind(message)) << out;
    EXPECT_NE(out.find(">File     : src/app/kel_driver_ctrl\n>Function : Kel_Driver_GetIRCode\n"),
              std::string::npos)
        << out;
    board_register_device("/dev/misc/irdev", &node_);
    EXPECT_EQ(Pass(1), ">Info     : Wait ir stream timeout\n");
    board_unregister_device("/dev/misc/irdev");
    EXPECT_NE(Pass(-1).find(message), std::string::npos);
    board_register_device("/dev/misc/irdev", &node_);
}

TEST_F(IrRecv, LearnModeIsSwitchedThroughTheNode) {
    EXPECT_EQ(Kel_Driver_IRSetLearnMode(1), 0);
    EXPECT_EQ(Kel_Driver_IRSetLearnMode(0), 0);
    EXPECT_EQ(node_.commands(), "2 3");
    board_unregister_device("/dev/misc/irdev");
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Driver_IRSetLearnMode(1), -1); });
    board_register_device("/dev/misc/irdev", &node_);
    EXPECT_NE(out.find(">Error    : Can't open /dev/misc/irdev\n"), std::string::npos) << out;
}

}  // namespace
