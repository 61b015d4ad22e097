// The channel-table choice over the control protocol: clamped to the area lists, stored with its
// table number, applied to both tuners and read back; and the channel-name command, which gets no
// answer.
#include "net/kel_wcp_chn_table.h"

#include <cstring>
#include <regex>

#include "devices/kel_set_tv.h"
#include "net/kel_wcp_process.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_chn_area.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "session_test_support.h"
#include "system/kel_iniparser.h"
#include "system/kel_le_codec.h"

namespace {

// Drives the channel-table commands through the protocol dispatcher and compares what they leave
// in the ini dictionary, the ini file, the tuners and the desktop state. SetUp writes and loads a
// configuration with zeroed choices and prepares a logged-in session; each test then sends
// requests through Run, which builds a header, dispatches it and decodes the queued reply. The
// dictionary, tuners and desktop flag are globals, so TearDown puts them back for the next test.
class ChnTable : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The file must exist before the load below, and its firstconf of 0 means that a later 1
        // can only come from the command.
        root_.write("/dvs/config_chn.ini",
                    "[comm_attr]\nfirstconf = 0\n[tv]\ncountry = 39\narea = 0\nopra = 0\ntnum = 0\n");
        gCtrlDesktop.first_config = 0;
        CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/config_chn.ini"), 0); });
        session_ = WcpSession("127.0.0.2");
        // With an empty user name the dispatcher would refuse these commands with 219.
        snprintf(session_->login.user_name, sizeof session_->login.user_name, "admin");
        session_->login.owner_account = true;  // the first account's
    }
    void TearDown() override {
        Chn_Area_Choose(0, 0);
        for (TVTunerCtrl& t : gTVCtrl.tc_tuner) t.tt_table_no = 0;
        gCtrlDesktop.first_config = 0;
        iniparser_freedict(CONFIG_CHN_INI);
        SessionTest::TearDown();
    }
    // The reply's status and parameters 0 and 4; status 0 when nothing was queued.
    std::array<uint32_t, 3> Run(uint32_t opcode, uint32_t area = 0, uint32_t operator_ = 0) {
        WcpHeader h{};
        memcpy(h.magic, "WCP1.0", 7);
        h.opcode = opcode;
        put_le32(h.param, area);
        put_le32(h.param + 4, operator_);
        // A reply left from an earlier call would otherwise pass for this command's answer.
        session_->reply_pending = 0;
        CaptureOutput([&] { WCP_Handle_Command(opcode, &h, nullptr, session_); });
        if (!session_->reply_pending) return {0, 0, 0};
        WcpHeader reply;
        WcpHeader_Decode(session_->reply, &reply);
        EXPECT_EQ(session_->reply_len, kWcpHeaderSize);
        return {reply.status, get_le32(reply.param), get_le32(reply.param + 4)};
    }

    TempBoardRoot root_;
    ClientSession* session_ = nullptr;
};

constexpr uint32_t kChoose = 0x080D003F, kRead = 0x080E003F, kChannelName = 0x0206003F;

// Area 9 with operator 20 is beyond both lists, so it becomes 6 and 6, table 15; area 3 with
// operator 8 keeps its area and only the operator drops to 7. For 0x105 and 0x103 the low bytes 5
// and 3 count, where clamping the whole values would have given 6 and 6.
TEST_F(ChnTable, AChoiceIsClampedStoredAppliedAndReadBack) {
    const struct {
        uint32_t area, operator_;
        uint32_t stored_area, stored_operator, table;
    } cases[] = {
        {9, 20, 6, 6, 15}, {1, 6, 1, 6, 10},         {5, 3, 5, 3, 13},
        {3, 8, 3, 7, 3},   {0x105, 0x103, 5, 3, 13},  // the low bytes
        {0, 0, 0, 0, 0},   {6, 5, 6, 5, 0},          {2, 6, 2, 6, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(kChoose, c.area, c.operator_)[0], 203u);
        std::string file = root_.read("/dvs/config_chn.ini");
        // Looks in the loaded dictionary, while `file` holds the text on disk, so the two are
        // checked separately.
        auto stored = [&](const char* key) { return iniparser_getstring(CONFIG_CHN_INI, key, "(missing)"); };
        EXPECT_EQ(stored("tv:area"), std::to_string(c.stored_area)) << c.area << "/" << c.operator_;
        EXPECT_EQ(stored("tv:opra"), std::to_string(c.stored_operator)) << c.area << "/" << c.operator_;
        EXPECT_EQ(stored("tv:tnum"), std::to_string(c.table)) << c.area << "/" << c.operator_;
        EXPECT_NE(file.find(std::to_string(c.table)), std::string::npos);  // saved, not only set
        EXPECT_EQ(gTVCtrl.tc_tuner[0].tt_table_no.load(), int(c.table));
        EXPECT_EQ(gTVCtrl.tc_tuner[1].tt_table_no.load(), int(c.table));
        // A chosen table is the first configuration done, also after a restart.
        EXPECT_EQ(stored("comm_attr:firstconf"), "1");
        EXPECT_TRUE(std::regex_search(file, std::regex("firstconf *= *1\n"))) << file;
        EXPECT_EQ(gCtrlDesktop.first_config, 1);
        // 77 matches no stored value, so a reply that merely echoed the request would fail.
        auto read = Run(kRead, 77, 77);
        EXPECT_EQ(read[0], 203u);
        EXPECT_EQ(read[1], c.stored_area);
        EXPECT_EQ(read[2], c.stored_operator);
    }
}

TEST_F(ChnTable, TheAreaListControlsHoldTheTableNumbersTheChoiceTakes) {
    KelOsdCreat_Chn_Lev2ListBox();
    for (int area = 0; area < kChnAreaCount; area++) {
        // The area lists sit in consecutive controls from index 18, in area order.
        const OsdControl& c = gOsdControl[18 + area];
        ASSERT_EQ(c.data, &gCtlChnAreaListBox[area]);
        EXPECT_EQ(c.kind, 4);
        const ChnAreaList& list = gCtlChnAreaListBox[area];
        EXPECT_EQ(list.area, area);
        EXPECT_EQ(list.count, kChnAreaOperators[area]);
        for (int op = 0; op < list.count; op++) {
            // Choosing leaves the table number as text in gAreaOpra, which must equal the text
            // attached to the list item.
            Chn_Area_Choose(uint8_t(area), uint8_t(op));
            EXPECT_STREQ(static_cast<const char*>(list.items[op].user), gAreaOpra.table_no)
                << area << "/" << op;
        }
    }
    Osd_Ctl_ListInit();
}

TEST_F(ChnTable, TheChannelNameCommandGetsNoAnswer) {
    EXPECT_EQ(Run(kChannelName, 1, 2)[0], 0u);
    // Run clears only the pending flag, so the length shows separately that no reply was built.
    EXPECT_EQ(session_->reply_len, 0u);
}

}  // namespace
