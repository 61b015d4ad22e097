// The generated menu pictures: every name the pages draw, in every language folder of a board root,
// a three-component JPEG of the listed size that a test can recognise by one pixel.
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "media_check.h"
#include "osd_support.h"

namespace {
class MenuPicturesInBoardRoot : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(board_root_init(root.dir()), 0); }
    TempBoardRoot root;
};
}  // namespace

TEST_F(MenuPicturesInBoardRoot, EveryListedPictureDecodesToItsSizeAndColour) {
    const auto& list = MenuPictures();
    ASSERT_GT(list.size(), 1000u);
    std::vector<uint8_t> back(kOsdBufferBytes);
    std::vector<uint8_t> line(kOsdWidth * 3);
    for (const auto& [path, picture] : list) {
        int w = 0, h = 0;
        ASSERT_EQ(kel_jpeg_dec(("/dvs/bmp/" + path).c_str(), 0, 0, &w, &h, line.data(), back.data(), 0), 0)
            << path;
        EXPECT_EQ(w, picture.width) << path;
        EXPECT_EQ(h, picture.height) << path;
        // The pixel 3 px inside the top-left corner carries the picture's colour.
        size_t at = size_t(3 * kOsdWidth + 3) * 2;
        EXPECT_EQ(uint16_t(back[at] | back[at + 1] << 8), picture.pixel(0)) << path;
    }
}

TEST(MenuPictures, EveryLanguageHasTheSameNamesInColoursOfTheirOwn) {
    std::map<std::string, std::set<std::string>> names;  // language -> paths below it
    std::set<uint16_t> colours;
    for (const auto& [path, picture] : MenuPictures()) {
        names[path.substr(0, 2)].insert(path.substr(2));
        EXPECT_TRUE(colours.insert(picture.pixel(0)).second) << path << " shares its colour";
        EXPECT_NE(picture.pixel(0), kOsdKeyColour) << path;
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names["en"], names["ct"]);
    EXPECT_EQ(names["en"], names["cs"]);
    // A few of each group, the ends of the numbered ranges among them.
    const std::pair<const char*, std::pair<int, int>> expected[] = {
        {"/comm/b0.jpg", {10, 23}},
        {"/comm/h9.jpg", {10, 23}},
        {"/comm/bpersent.jpg", {10, 23}},
        {"/comm/cbz.jpg", {12, 23}},
        {"/comm/lba.jpg", {12, 23}},
        {"/comm/arrow_item_switch_up.jpg", {14, 9}},
        {"/comm/arrow_item_switch_hor_no.jpg", {11, 26}},
        {"/comm/ctl_listitem_select.jpg", {28, 31}},
        {"/comm/ctl_playback_listitem_focus2.jpg", {200, 30}},
        {"/diff/ctl_ok_normal.jpg", {81, 27}},
        {"/diff/start_scan_button_f.jpg", {122, 24}},
        {"/comm/vol_board.jpg", {456, 36}},
        {"/comm/recordnum9.jpg", {10, 18}},
        {"/comm/recordchar58.jpg", {10, 18}},
        {"/diff/record_live_usb_busy.jpg", {400, 240}},
        {"/comm/chn_table_first_config_page.jpg", {400, 240}},
        {"/diff/notice_mp4_playmode_info_page.jpg", {480, 320}},
        {"/comm/kb/ctl_keyboard_page.jpg", {476, 340}},
        {"/comm/kb/kb_num_0_normal.jpg", {42, 36}},
        {"/comm/kb/kb_alpha_z_focus.jpg", {42, 36}},
        {"/comm/kb/kb_hengxian_focus.jpg", {42, 36}},
        {"/comm/kb/kb_cancel_normal.jpg", {86, 36}},
        {"/comm/kb/kb_space_focus.jpg", {218, 36}},
        {"/comm/kb/kb_caps_normal_select.jpg", {86, 36}},
        {"/diff/ctl_net_wifi_staticip_from_keyboard_page.jpg", {576, 320}},
        {"/comm/pic_gmt_m12.jpg", {122, 24}},
        {"/comm/pic_gmt_p13.jpg", {122, 24}},
        {"/diff/country_0.jpg", {122, 24}},
        {"/diff/country_44.jpg", {122, 24}},
        {"/comm/network_wifi_signal_4.jpg", {19, 15}},
        {"/comm/playback_backward6.jpg", {60, 50}},
        {"/diff/page_record_set_init_mode2.jpg", {286, 299}},
        {"/comm/ctl_week_radiobox_normal_nor.jpg", {15, 15}},
    };
    for (const auto& [path, size] : expected) {
        auto it = MenuPictures().find(std::string("cs") + path);
        ASSERT_NE(it, MenuPictures().end()) << path;
        EXPECT_EQ(it->second.width, size.first) << path;
        EXPECT_EQ(it->second.height, size.second) << path;
    }
    EXPECT_EQ(MenuPictures().count("en/diff/country_45.jpg"), 0u);
}

// The generator run on the texts table with one line changed: a text too long for its place, one
// missing, or one that no picture shows, stops the build with a message that names it.
TEST(MenuPictureTexts, AFaultyTableStopsTheBuildNamingThePicture) {
    std::stringstream table;
    table << std::ifstream(DVS_MENU_TEXTS).rdbuf();
    const std::string ok_line = "diff/ctl_ok\tname\tOK\t確定\t确定\n";
    ASSERT_NE(table.str().find(ok_line), std::string::npos);
    struct Case {
        const char* what;
        std::string line;  // in place of the OK button's line
        const char* said;
    } cases[] = {
        {"too long", "diff/ctl_ok\tname\tOK\t確定\tconfirm and save all\n", "does not fit"},
        {"a word too long", "diff/ctl_ok\tname\tOK\tConfirmationbutton\t确定\n", "does not fit"},
        {"missing", "", "needs the text"},
        {"a language missing", "diff/ctl_ok\tname\tOK\t確定\n", "three texts"},
        {"shown by no picture", ok_line + "diff/ctl_ok\ttitle\tOK\t確定\t确定\n", "shown by no picture"},
    };
    TempBoardRoot dir;
    for (const Case& c : cases) {
        std::string text = table.str();
        text.replace(text.find(ok_line), ok_line.size(), c.line);
        dir.write("/texts.tsv", text);
        int status = 0;
        std::string out = run_tool(std::string(DVS_MAKE_MENU_PICTURES) + " " + dir.path("/texts.tsv") + " " +
                                       dir.path("/pictures") + " " + dir.path("/list.txt"),
                                   &status);
        EXPECT_NE(status, 0) << c.what;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find("ctl_ok"), std::string::npos) << c.what << ": " << out;
        EXPECT_FALSE(std::filesystem::exists(dir.path("/list.txt"))) << c.what;
    }
}

// The three folders say the same in their own language: a page's picture differs between them
// beyond its colour.
TEST_F(MenuPicturesInBoardRoot, TheLanguagesDifferInTheirTextsOnly) {
    auto ink = [&](const std::string& path) {
        std::vector<uint8_t> back(kOsdBufferBytes), line(kOsdWidth * 3);
        int w = 0, h = 0;
        EXPECT_EQ(kel_jpeg_dec(("/dvs/bmp/" + path).c_str(), 0, 0, &w, &h, line.data(), back.data(), 0), 0)
            << path;
        // Which pixels differ from the picture's own colour at its corner.
        std::vector<bool> out;
        uint16_t colour =
            uint16_t(back[size_t(3 * kOsdWidth + 3) * 2] | back[size_t(3 * kOsdWidth + 3) * 2 + 1] << 8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                size_t at = size_t(y * kOsdWidth + x) * 2;
                out.push_back(uint16_t(back[at] | back[at + 1] << 8) != colour);
            }
        return out;
    };
    for (const char* page : {"/diff/record_conflict.jpg", "/diff/ctl_setup_playback_ini_list_page.jpg"}) {
        EXPECT_NE(ink(std::string("en") + page), ink(std::string("ct") + page)) << page;
        EXPECT_NE(ink(std::string("ct") + page), ink(std::string("cs") + page)) << page;
    }
}
