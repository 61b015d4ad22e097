// Caution pages: each page's picture where its area puts it, its keys (what it clears, which key it
// passes on to which control, what it refuses), the recorder's two questions with the focus coming
// back after every answer, the recording notice's OK button, and the confined delete of page 82.
#include "osd/kel_ctl_caution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "media/kel_media.h"
#include "media/record.h"
#include "menu_support.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_record_list.h"
#include "osd_support.h"

namespace {

constexpr uint16_t kClear = kOsdKeyColour;

class Caution : public OsdScreen {
  protected:
    void SetUp() override {
        OsdScreen::SetUp();
        ResetMenu();
        KelOsdCreat_Caution_Frame();
        gCtrlDesktop.power = 1;
        SetRecorder(0, 0);
        recConflict = recTryGetChn = 0;
    }
    void TearDown() override {
        SetRecorder(0, 0);
        ResetMenu();
    }

    static void SetRecorder(int state, int reserved) {
        g_record_info.state = state;
        g_record_info.reserved = reserved;
        g_record_info.waiting = 0;
        g_record_info.channel = -1;
    }

    // The pixel 3 px inside the corner of (x, y) on the layer's screen.
    uint16_t At(int x, int y, int layer = 0) const { return Screen(layer, x + 3, y + 3); }
    bool Shows(const char* picture, const OsdArea& a) const {
        return At(a.x, a.y, a.layer) == PictureAt(picture);
    }

    // Calls the control's key procedure as the dispatch would; what it printed.
    static std::string Press(int id, int code) {
        const OsdControl& c = gOsdControl[id];
        return CaptureOutput([&] { c.proc(c.id, code, c.data, nullptr); });
    }
    // Opens page `id` as a sender would: the focus moves, and the page gets its code 0.
    static void Open(int id) {
        SendSoftMsg(id, kOsdFocusCode);
        Drain();
        Press(id, kOsdFocusCode);
    }
    // The codes of the soft messages waiting, taken off the queue.
    static std::vector<int> Drain() {
        std::vector<int> codes;
        OsdMsg msg{};
        int type = 0;
        while (Waiting() > 0 && msgque_recv(&msg, &type) == 0) codes.push_back(msg.code);
        return codes;
    }
    static unsigned long Waiting() {
        msqid_ds state{};
        msgctl(gDvsOsd.msgqid, IPC_STAT, &state);
        return state.msg_qnum;
    }

    MenuQueue queue;
};

const OsdArea kCaution = {0, 160, 120, 400, 240};

// ---- The pages

TEST_F(Caution, EveryPageDrawsItsPictureInItsAreaAndRefusesKeysItDoesNotTake) {
    struct Case {
        int id;
        const char* picture;
        OsdArea area;
        int refused;  // a key the page does not take
    } cases[] = {
        {82, "/diff/notice_mp4_delect_config_page.jpg", kCaution, KEY_1},
        {83, "/diff/notice_update_bag_damage.jpg", kCaution, KEY_2},
        {84, "/diff/notice_update_failed_page.jpg", kCaution, KEY_MENU},
        {85, "/diff/notice_mp4_playmode_info_page.jpg", {0, 120, 80, 480, 320}, KEY_OK},
        {86, "/comm/chn_table_first_config_page.jpg", kCaution, KEY_MENU},
        {89, "/diff/userfull_background.jpg", kCaution, KEY_3},
        {90, "/diff/record_conflict.jpg", {1, 160, 120, 400, 240}, KEY_OK},
        {91, "/diff/record_trygetchn.jpg", {1, 160, 120, 400, 240}, KEY_3},
        {92, "/diff/immrecord_conflict.jpg", kCaution, KEY_OK},
        {93, "/diff/immrecord_conflict.jpg", kCaution, KEY_OK},
        {96, "/diff/cv_no_signal.jpg", kCaution, KEY_1},
        {97, "/diff/tv_no_table.jpg", kCaution, KEY_2},
        {98, "/diff/cant_switch_source_live.jpg", kCaution, KEY_1},
        {99, "/diff/cant_switch_source_save.jpg", kCaution, KEY_OK},
        {100, "/diff/cant_open_pip_live.jpg", kCaution, KEY_MENU},
        {101, "/diff/cant_switch_source_save.jpg", kCaution, KEY_OK},
        {102, "/diff/cant_close_pip_save.jpg", kCaution, KEY_OK},
        {103, "/diff/record_live_usb_busy.jpg", kCaution, KEY_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(gOsdControl[c.id].proc, nullptr);
        Clear_Osd_Area(&c.area);
        Open(c.id);
        EXPECT_TRUE(Shows(c.picture, c.area));
        // Not at the corner before: the picture is placed exactly.
        EXPECT_NE(At(c.area.x - 4, c.area.y - 4, c.area.layer), PictureAt(c.picture));
        std::string out = Press(c.id, c.refused);
        EXPECT_EQ(out, "the " + std::to_string(c.id) + " msg type error!!!!\n");
        EXPECT_TRUE(Shows(c.picture, c.area));
        EXPECT_EQ(OsdFocus_Current(), c.id);
        EXPECT_TRUE(Drain().empty());
        Clear_Osd_Area(&c.area);
    }
    // The first-configuration page shows its OK button.
    Open(86);
    EXPECT_EQ(At(340, 280), PictureAt("/diff/ctl_ok_focus.jpg"));
}

// What a key does on a page: the soft messages it sends (all to the desktop unless `focus` says
// otherwise), where the focus ends, and whether the page's area (or the menu region) is cleared.
TEST_F(Caution, KeysClearThePageAndPassTheirKeyOn) {
    struct Case {
        int id, code;
        std::vector<int> sent;
        int focus;
        const OsdArea* cleared;  // or null: the page stays
    } cases[] = {
        {96, KEY_OK, {0}, 0, &gPosCaution},
        {97, KEY_OK, {0}, 0, &gPosCaution},
        {98, KEY_OK, {0}, 0, &gPosCaution},
        {100, KEY_OK, {0}, 0, &gPosCaution},
        {92, KEY_2, {0}, 0, &gPosCaution},
        {93, KEY_2, {0}, 0, &gPosCaution},
        {99, KEY_2, {0}, 0, &gPosCaution},
        {101, KEY_2, {0}, 0, &gPosCaution},
        {102, KEY_2, {0}, 0, &gPosCaution},
        {103, KEY_OK, {0}, 0, &gPosRecList},
        {89, KEY_2, {KEY_POWER}, 0, &gPosCaution},
        {89, KEY_OK, {KEY_POWER}, 0, &gPosCaution},
        {89, KEY_1, {KEY_POWER, KEY_POWER}, 0, &gPosCaution},
        {92, KEY_1, {KEY_RECORD}, 0, &gPosCaution},
        {93, KEY_1, {KEY_PLAY_PAUSE}, 0, &gPosCaution},
        {101, KEY_1, {KEY_PIP}, 0, &gPosCaution},
        {102, KEY_1, {KEY_PIP}, 0, &gPosCaution},
        {82, KEY_OK, {KEY_PLAY_PAUSE}, 0, nullptr},
        {82, KEY_MENU, {}, 65, nullptr},
        {83, KEY_OK, {}, 38, nullptr},
        {84, KEY_OK, {}, 38, nullptr},
        {85, KEY_INFO, {}, 65, nullptr},
        /* the playback list is drawn again */ {86, KEY_OK, {0}, 11, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " key " << c.code);
        OsdFocus_Set(kDesktop);
        Kel_Osd_Display("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", 0, gPosRecList.x, gPosRecList.y, 0, 0, 1,
                        1);
        Open(c.id);
        Press(c.id, c.code);
        EXPECT_EQ(Drain(), c.sent);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        // A page that moves the focus itself keeps itself as the previous control.
        if (c.sent.empty() && c.focus != c.id) {
            EXPECT_EQ(OsdFocus_Previous(), c.id);
        }
        if (c.cleared) {
            EXPECT_EQ(At(c.cleared->x, c.cleared->y), kClear);
            EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), kClear);
        }
    }
}

// A page that stops a recording passes its key on only once the recording thread has let go of the
// channel, or the desktop would find it busy and refuse again.
TEST_F(Caution, StoppingPagesPassTheirKeyOnOnlyAfterTheRecordingEnded) {
    struct Case {
        int id, reserved, code;
    } cases[] = {{92, 1, KEY_RECORD},
                 {93, 1, KEY_PLAY_PAUSE},
                 {101, 1, KEY_PIP},
                 {102, 0, KEY_PIP},
                 {89, 1, KEY_POWER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Open(c.id);
        SetRecorder(4, c.reserved);
        std::atomic<bool> sent_before_end{false};
        std::thread recording([&] {
            g_record_info.state.wait([](int state) { return state == 6; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sent_before_end = Waiting() > 0;
            g_record_info.state = 0;
        });
        Press(c.id, KEY_1);
        recording.join();
        EXPECT_FALSE(sent_before_end);
        std::vector<int> sent = Drain();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), c.code);
    }
}

TEST_F(Caution, NoChannelPageShowsTheCountsOnlyWhileARecordingHoldsAChannel) {
    auto* page = static_cast<CtlStaticItems*>(gOsdControl[kCautionNoChannel].data);
    const OsdArea& a = gPosCaution;
    Open(89);
    EXPECT_TRUE(Shows("/diff/userfull_background.jpg", a));
    EXPECT_EQ(page->count, 0);

    AVEnc_CB_Reg(0, AVENC_CB_LIVE, nullptr, 0);
    AVEnc_CB_Reg(1, AVENC_CB_SAVE, nullptr, 0);
    Clear_Osd_Area(&a);
    Open(89);
    AVEnc_CB_Remove(0, AVENC_CB_LIVE);
    AVEnc_CB_Remove(1, AVENC_CB_SAVE);
    EXPECT_TRUE(Shows("/diff/userfull_cancelrec.jpg", a));
    ASSERT_EQ(page->count, 2);
    EXPECT_STREQ(page->items[0].focus_pic, "1");
    EXPECT_STREQ(page->items[1].focus_pic, "1");
    EXPECT_EQ(page->items[0].area.x, a.x + 175);
    EXPECT_EQ(page->items[1].area.x, a.x + 300);
    // The counts are drawn over the picture, at their places.
    auto drawn = [&](int x0) {
        for (int y = a.y + 143; y < a.y + 173; y++)
            for (int x = x0; x < x0 + 50; x++)
                if (Screen(0, x, y) != PictureAt("/diff/userfull_cancelrec.jpg")) return true;
        return false;
    };
    EXPECT_TRUE(drawn(a.x + 175));
    EXPECT_TRUE(drawn(a.x + 300));
}

// ---- The recorder's questions

TEST_F(Caution, AnAnswerWritesTheWordClearsTheQuestionAndGivesTheKeysBack) {
    struct Case {
        int id, code;
        std::atomic<int>* word;
        int focus;  // after the answer: back to the page that had the keys (25), or kept by 91 for the
                    // recorder
    } cases[] = {{90, KEY_1, &recConflict, 25},
                 {90, KEY_2, &recConflict, 25},
                 {91, KEY_1, &recTryGetChn, 25},
                 {91, KEY_2, &recTryGetChn, 91}};
    const OsdArea question = {1, 160, 120, 400, 240};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " answered " << c.code);
        *c.word = 0;
        OsdFocus_Set(kLanguageItem);
        Open(c.id);
        ASSERT_EQ(At(question.x, question.y, 1),
                  PictureAt(c.id == 90 ? "/diff/record_conflict.jpg" : "/diff/record_trygetchn.jpg"));
        Press(c.id, c.code);
        EXPECT_EQ(*c.word, c.code);
        EXPECT_EQ(At(question.x, question.y, 1), kClear);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(Drain(), c.focus == 25 ? std::vector<int>{0} : std::vector<int>{});
        // A late digit never answers the next question.
        *c.word = 0;
        EXPECT_EQ(Press(c.id, KEY_1), "the " + std::to_string(c.id) + " msg type error!!!!\n");
        EXPECT_EQ(*c.word, 0);
        // The recorder ends the question: the keys are back where they were.
        Caution_Question_End(c.id);
        EXPECT_EQ(OsdFocus_Current(), kLanguageItem);
    }
}

// The recorder's own code 2 comes through SendSoftMsg, which makes the page its own previous
// control: the keys still go back to the one that had them when the question opened.
TEST_F(Caution, TheRecordersOwnAnswerGivesTheKeysBackToWhereTheyWere) {
    struct Case {
        int before;                                    // the control with the keys when the question opened
        int focus;                                     // after the recorder's code 2
    } cases[] = {{0, 0}, {25, 25}, {65, 0}, {66, 0}};  // a released playback's pages are gone
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        OsdFocus_Set(c.before);
        Open(90);
        SendSoftMsg(kCautionRecConflict, KEY_2);
        Drain();
        Press(90, KEY_2);
        EXPECT_EQ(recConflict, 2);
        EXPECT_EQ(OsdFocus_Current(), c.focus);
        EXPECT_EQ(Drain(), std::vector<int>{0});
    }
}

TEST_F(Caution, AQuestionLeftOpenInStandbyLeavesNoPageHoldingTheKeys) {
    const OsdArea question = {1, 160, 120, 400, 240};
    for (int id : {90, 91}) {
        SCOPED_TRACE(id);
        // Opened and drawn while the TV was on; the TV then went to standby, which drops the
        // recorder's code 2.
        OsdFocus_Set(kDesktop);
        Open(id);
        gCtrlDesktop.power = 0;
        SendSoftMsg(id, KEY_2);
        std::vector<int> dropped = Drain();
        EXPECT_EQ(OsdFocus_Current(), id);
        Caution_Question_End(id);
        EXPECT_EQ(At(question.x, question.y, 1), kClear);
        EXPECT_EQ(OsdFocus_Current(), kDesktop);
        // Opened in standby: never drawn, and still the keys come back.
        OsdFocus_Set(kLanguageItem);
        SendSoftMsg(id, kOsdFocusCode);
        Drain();
        Caution_Question_End(id);
        EXPECT_EQ(OsdFocus_Current(), kDesktop);
        gCtrlDesktop.power = 1;
    }
}

// ---- The recording notice's OK button

TEST_F(Caution, RecordErrorOkButtonClosesTheNoticeOnOkOrMenu) {
    KelOsdCreat_OK_Buttion();
    for (int code : {KEY_OK, KEY_MENU, KEY_1}) {
        SCOPED_TRACE(code);
        Osd_Show_Picture("/diff/notice_disk_full_page.jpg", gPosCaution);
        Open(81);
        EXPECT_EQ(At(330, 280), PictureAt("/diff/ctl_ok_focus.jpg"));
        std::string out = Press(81, code);
        if (code == KEY_1) {
            EXPECT_EQ(out, "the 81 msg type error!!!!\n");
            EXPECT_EQ(OsdFocus_Current(), kRecordErrorOk);
            EXPECT_TRUE(Shows("/diff/notice_disk_full_page.jpg", gPosCaution));
            continue;
        }
        EXPECT_EQ(Drain(), std::vector<int>{0});
        EXPECT_EQ(OsdFocus_Current(), kDesktop);
        EXPECT_EQ(At(gPosCaution.x, gPosCaution.y), kClear);
        EXPECT_EQ(At(330, 280), kClear);
    }
}

// ---- Deleting a recording

TEST_F(Caution, DeleteRemovesOnlyARegularFileDirectlyInADisksRecordFolder) {
    namespace fs = std::filesystem;
    const std::string record = root.path("/mnt/disk_0/record");
    fs::create_directories(record + "/sub");
    fs::create_directories(root.path("/mnt/disk_1"));
    fs::create_directories(root.path("/elsewhere"));
    auto make = [](const std::string& path) { std::ofstream(path) << "x"; };
    make(record + "/AV-1_000.mp4");
    make(record + "/sub/inner.mp4");
    make(root.path("/elsewhere/precious.mp4"));
    make(root.path("/mnt/disk_0/top.mp4"));
    fs::create_symlink(root.path("/elsewhere/precious.mp4"), record + "/link.mp4");
    fs::create_directory_symlink(root.path("/elsewhere"), root.path("/mnt/disk_1/record"));
    const char* refused[] = {
        "/mnt/disk_0/record/missing.mp4",
        "/mnt/disk_0/record/sub",
        "/mnt/disk_0/record/link.mp4",
        "/mnt/disk_1/record/precious.mp4",
        "/mnt/disk_0/record/sub/inner.mp4",
        "/mnt/disk_0/record/../top.mp4",
        "/mnt/disk_0/record/.",
        "/mnt/disk_0/record/..",
        "/mnt/disk_0/record/",
        "/mnt/disk_/record/AV-1_000.mp4",
        "/mnt/disk_x/record/AV-1_000.mp4",
        "/mnt/disk_0/top.mp4",
        "/elsewhere/precious.mp4",
        "",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        int rc = 0;
        CaptureOutput([&] { rc = Caution_Mp4Delete(*path ? root.path(path) : ""); });
        EXPECT_EQ(rc, -1);
    }
    for (const char* left : {"/mnt/disk_0/record/AV-1_000.mp4", "/mnt/disk_0/record/sub/inner.mp4",
                             "/elsewhere/precious.mp4", "/mnt/disk_0/top.mp4"})
        EXPECT_TRUE(fs::exists(root.path(left))) << left;
    EXPECT_TRUE(fs::is_symlink(record + "/link.mp4"));
    EXPECT_EQ(Caution_Mp4Delete(root.path("/mnt/disk_0/record/AV-1_000.mp4")), 0);
    EXPECT_FALSE(fs::exists(record + "/AV-1_000.mp4"));
}

}  // namespace
