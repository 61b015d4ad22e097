// make_menu_pictures: writes every menu picture the program draws, for each of the three language
// folders, as stand-ins for the board's own pictures (which these machines do not have).
//
//   make_menu_pictures OUT_DIR MANIFEST
//
// writes OUT_DIR/<en|ct|cs>/<comm|diff>/NAME.jpg (the board keeps them in /dvs/bmp) and the list
// MANIFEST, one line "en/comm/b0.jpg WIDTH HEIGHT RRGGBB" per picture.
//
// Each picture is a baseline RGB JPEG (3 components, 4:4:4, quality 100) of the size of the place
// the menu draws it in, one flat colour of its own with a one-pixel border, and its name and
// language written on it when it is at least 60 x 20 (a one-character picture shows its character).
// The colour comes from the picture's full board path, so every picture, in every language, has a
// different one; each component is 8k + 4, so the 5-bit value the menu keeps (k) survives the JPEG
// rounding, and the colour is never the framebuffer's transparent key. The pixel 3 px inside the
// top-left corner always has the picture's colour: tests find out which picture is where by it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>  // after stdio: it uses FILE and size_t

#include "kel_video_font_data.h"

namespace fs = std::filesystem;

struct Picture {
    std::string path;  // below the language folder, e.g. "/comm/b0.jpg"
    int width, height;
    char glyph;         // the character a one-character picture shows, or 0
    std::string label;  // what it shows instead of its name, or empty
};

static std::vector<Picture> g_pictures;

static void add(const std::string& path, int width, int height, char glyph = 0,
                const std::string& label = "") {
    g_pictures.push_back({path, width, height, glyph, label});
}

using Names = std::initializer_list<const char*>;

// prefix + name + ".jpg" for each name, all of one size.
static void add_each(const std::string& prefix, Names names, int width, int height) {
    for (const char* name : names) add(prefix + name + ".jpg", width, height);
}

// The focused and the normal picture of each item.
static void add_focus_normal(const std::string& prefix, Names items, int width, int height) {
    for (const char* item : items) add_each(prefix + item, {"_focus", "_normal"}, width, height);
}

// Every picture a menu page draws, with the size of the place it is drawn in.
static void list_pictures() {
    // Picture glyphs: digit cells are 10 px apart.
    for (char set : {'b', 'h'}) {
        std::string s(1, set);
        for (char d = '0'; d <= '9'; d++) add("/comm/" + s + d + ".jpg", 10, 23, d);
        add("/comm/" + s + "no.jpg", 10, 23);
        add("/comm/" + s + "dot.jpg", 10, 23, '.');
        add("/comm/" + s + "slash.jpg", 10, 23, '/');
        add("/comm/" + s + "persent.jpg", 10, 23, '%');
    }
    for (char c = 'a'; c <= 'z'; c++) {
        add(std::string("/comm/cb") + c + ".jpg", 12, 23, char(c - 'a' + 'A'));
        add(std::string("/comm/lb") + c + ".jpg", 12, 23, c);
    }
    // Control kinds.
    add_each("/comm/arrow_item_switch_", {"up", "down", "no"}, 14, 9);
    add_each("/comm/arrow_item_switch_", {"left", "right", "hor_no"}, 11, 26);
    add("/comm/ctl_listitem_normal.jpg", 28, 31);
    add("/comm/ctl_listitem_select.jpg", 28, 31);
    add_each("/comm/ctl_",
             {"update_listitem_normal", "update_listitem_focus", "playback_listitem_normal",
              "playback_listitem_focus0", "playback_listitem_focus1", "playback_listitem_focus2",
              "record_listitem_normal", "record_listitem_normal_1", "record_listitem_focus"},
             200, 30);
    add_focus_normal("/diff/ctl_", {"ok"}, 81, 27);
    add_each("/diff/", {"start_scan_button_f", "start_scan_button", "stop_scan_button"}, 122, 24);
    // Desktop.
    add("/comm/vol_board.jpg", 456, 36);
    add("/comm/vol_bar.jpg", 12, 28);
    add("/comm/mute.jpg", 52, 44);
    add("/comm/sourceCV.jpg", 72, 44);
    add("/comm/sourceCAM.jpg", 72, 44);
    add("/comm/ctl_desktop_record_area.jpg", 104, 44);
    add("/comm/record_flag.jpg", 28, 20);
    add("/comm/record_picmain.jpg", 50, 20);
    add("/comm/record_picsub.jpg", 50, 20);
    for (char d = '0'; d <= '9'; d++) add(std::string("/comm/recordnum") + d + ".jpg", 10, 18, d);
    add("/comm/recordchar58.jpg", 10, 18, ':');
    // Caution and notice pages, in the caution area.
    add_each("/diff/",
             {"notice_disk_full_page",
              "notice_no_device_page",
              "notice_rectask_come",
              "notice_mp4_delect_config_page",
              "notice_update_bag_damage",
              "notice_update_failed_page",
              "userfull_cancelrec",
              "userfull_background",
              "record_conflict",
              "record_trygetchn",
              "immrecord_conflict",
              "cv_no_signal",
              "tv_no_table",
              "cant_switch_source_live",
              "cant_switch_source_save",
              "cant_open_pip_live",
              "cant_close_pip_save",
              "record_live_usb_busy",
              "notice_staticip_form_err_page",
              "notice_network_set_ok_page",
              "notice_rebooting_page",
              "notice_mp4_unable_play_page"},
             400, 240);
    add("/comm/chn_table_first_config_page.jpg", 400, 240);
    add("/diff/notice_mp4_playmode_info_page.jpg", 480, 320);
    add("/diff/notice_updatting_page.jpg", 480, 320);
    // On-screen keyboard: one-cell keys on a 44 x 38 pitch, wider keys over several cells.
    add("/comm/kb/ctl_keyboard_page.jpg", 476, 340);
    struct Key {
        std::string name, label;
        int cells;
    };
    std::vector<Key> keys;
    for (char d = '0'; d <= '9'; d++) keys.push_back({std::string("num_") + d, std::string(1, d), 1});
    for (char c = 'a'; c <= 'z'; c++) keys.push_back({std::string("alpha_") + c, std::string(1, c), 1});
    keys.insert(keys.end(), {{"char_at", "@", 1},
                             {"char_dot", ".", 1},
                             {"underline", "_", 1},
                             {"hengxian", "-", 1},
                             {"caps", "caps", 2},
                             {"back", "back", 2},
                             {"clear", "clear", 2},
                             {"arrow_left", "<-", 2},
                             {"arrow_right", "->", 2},
                             {"ok", "ok", 2},
                             {"cancel", "cancel", 2},
                             {"space", "space", 5}});
    for (const Key& k : keys)
        for (const char* state : {"_focus", "_normal"})
            add("/comm/kb/kb_" + k.name + state + ".jpg", 44 * k.cells - 2, 36, 0, k.label);
    add("/comm/kb/kb_caps_focus_select.jpg", 86, 36, 0, "CAPS");
    add("/comm/kb/kb_caps_normal_select.jpg", 86, 36, 0, "CAPS");
    add("/comm/ctl_highlight_flag_focus.jpg", 14, 9);
    add("/comm/ctl_highlight_flag_no.jpg", 14, 9);
    for (const char* page : {"ctl_setup_remoteass_from_keyboard_page", "ctl_net_dhcp_from_keyboard_page",
                             "ctl_net_pppoe_from_keyboard_page", "ctl_net_wifi_from_keyboard_page",
                             "ctl_net_wifi_staticip_from_keyboard_page"})
        add(std::string("/diff/") + page + ".jpg", 576, 320);
    // Main and setup menus, language and clock pages.
    add("/comm/page_menu_start.jpg", 576, 320);
    add("/diff/ctl_setup_lan_effect.jpg", 576, 320);
    add_focus_normal("/diff/ctl_", {"pic_param", "channel_set", "setup", "network_set", "upnp_set"}, 153, 37);
    add_focus_normal("/diff/ctl_setup_", {"language", "clkset", "sysinfo", "sysupdate", "remoteass"}, 184,
                     31);
    add_focus_normal("/diff/ctl_lan_", {"english", "chinese_tra"}, 161, 31);
    add("/comm/ctl_lev1_no_page.jpg", 335, 253);
    add("/comm/ctl_lev2_no_page.jpg", 173, 253);
    add("/comm/ctl_def_language_page.jpg", 173, 253);
    add("/diff/ctl_setup_sysinfo_ini.jpg", 173, 253);
    add("/diff/page_setup_clk_init.jpg", 173, 253);
    add("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", 476, 340);
    add_each("/comm/pic_gmt_",
             {"m12", "m11", "m10", "m09", "m08", "m07", "m06", "m05", "m4h", "m04", "m3h", "m03",
              "m02", "m01", "00",  "p01", "p02", "p03", "p3h", "p04", "p4h", "p05", "p5h", "p5q",
              "p06", "p6h", "p07", "p08", "p09", "p9h", "p10", "p11", "p12", "p13"},
             122, 24);
    // Picture and channel-scan pages.
    add("/diff/ctl_pic_para_page.jpg", 335, 253);
    add_focus_normal("/diff/ctl_", {"pic_para_def"}, 153, 46);
    add("/diff/ctl_lev2_chn_scan.jpg", 335, 253);
    for (int c = 0; c <= 44; c++) add("/diff/country_" + std::to_string(c) + ".jpg", 122, 24);
    add_each("/diff/", {"scan_type_0", "scan_type_1", "signal_type_item_0", "signal_type_item_1"}, 122, 24);
    add("/diff/chn_scan_getchn.jpg", 220, 26);
    // Network, static IP, UPnP and remote-assistance pages.
    add_focus_normal("/diff/ctl_network_", {"dhcp", "pppoe", "staticip", "wifi_staticip"}, 184, 31);
    add_focus_normal("/comm/ctl_network_", {"wifi"}, 184, 31);
    add_each(
        "/diff/",
        {"ctl_network_dhcp_ini_page", "ctl_network_pppoe_ini_page", "ctl_network_staticip_ini_page",
         "ctl_lev3_wifi_search", "ctl_lev3_wifi_notfound", "ctl_setup_remoteass_en_ini",
         "ctl_setup_remoteass_dis_ini", "ctl_setup_fwupdate_ini_list_page", "ctl_setup_fwupdate_prompt_page"},
        173, 253);
    add("/comm/ctl_upnp_disable_ini_page.jpg", 173, 253);
    add("/comm/network_wifi_item_focus.jpg", 161, 23);
    add("/comm/net_wifi_item_normal.jpg", 161, 23);
    for (int s = 0; s <= 4; s++) add("/comm/network_wifi_signal_" + std::to_string(s) + ".jpg", 19, 15);
    add("/comm/network_wifi_pw.jpg", 15, 15);
    add_focus_normal("/diff/ctl_upnp_", {"auto", "custom", "disable"}, 184, 31);
    add("/comm/ctl_setup_remoteass_unknownaccpwd_icon.jpg", 144, 24);
    // Playback and firmware-update pages.
    add("/diff/ctl_setup_playback_ini_list_page.jpg", 476, 340);
    add_each("/comm/playback_",
             {"play", "pause", "forward2", "forward4", "forward6", "backward2", "backward4", "backward6",
              "stop", "last", "next"},
             60, 50);
    add("/comm/playbacking_area.jpg", 104, 28);
    add("/comm/ctl_setup_fwupdate_buttion_normal.jpg", 81, 27);
    add("/diff/ctl_setup_fwupdate_buttion_focus.jpg", 81, 27);
    add("/comm/ctl_setup_fw_updating_normal.jpg", 296, 36);
    add("/diff/ctl_setup_fw_updating_focus.jpg", 296, 36);
    add("/diff/ctl_setup_fwupdate_init_page.jpg", 335, 253);
    // Record list and schedule pages.
    add("/diff/ctl_setup_record_ini_list_page.jpg", 576, 340);
    add_focus_normal("/diff/ctl_record_", {"new_schedule"}, 200, 24);
    add_each("/diff/ctl_record_", {"nodisk_focus", "taskfull_focus", "taskconflict_f", "noenoughdisk_focus"},
             200, 24);
    add_each("/diff/record_item_", {"once", "daily", "weekly"}, 80, 23);
    add_each("/comm/record_item_", {"qcif", "qhd1", "qd1"}, 60, 23);
    add("/comm/record_source_cv.jpg", 80, 22);
    add("/comm/record_source_cam.jpg", 80, 22);
    add_each("/comm/ctl_week_checkbox_", {"focus_select", "focus_nor", "normal_select", "normal_nor"}, 13,
             13);
    add_each("/comm/ctl_week_radiobox_", {"focus_select", "focus_nor", "normal_select", "normal_nor"}, 15,
             15);
    for (int m = 0; m <= 2; m++)
        add("/diff/page_record_set_init_mode" + std::to_string(m) + ".jpg", 286, 299);
}

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
  public:
    Canvas(int w, int h, Rgb fill) : m_w(w), m_h(h), m_px(size_t(w * h), fill) {}
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < m_w && y < m_h) m_px[size_t(y * m_w + x)] = c;
    }
    int width() const { return m_w; }
    int height() const { return m_h; }
    const Rgb* row(int y) const { return &m_px[size_t(y * m_w)]; }

  private:
    int m_w, m_h;
    std::vector<Rgb> m_px;
};

struct Font {
    const unsigned char* const* glyphs;
    int width, height;
};
static const Font kSmall{g_font_8_14_d, 8, 14};
static const Font kLarge{g_font_15_19_d, 11, 19};

static int advance(const Font& f, char c) {
    return f.glyphs[uint8_t(c) & 127][0];
}

static void draw_text(Canvas& cv, const Font& f, int x, int y, const std::string& text, Rgb colour) {
    int bytes_per_row = (f.width - 1) / 8 + 1;
    for (char c : text) {
        const unsigned char* g = f.glyphs[uint8_t(c) & 127];
        for (int r = 0; r < f.height; r++)
            for (int k = 0; k < g[0]; k++)
                if (g[1 + r * bytes_per_row + k / 8] & (0x80 >> (k % 8))) cv.set(x + k, y + r, colour);
        x += g[0];
    }
}

static int text_width(const Font& f, const std::string& text) {
    int w = 0;
    for (char c : text) w += advance(f, c);
    return w;
}

// The name, broken into lines that fit between 8-px margins (after an underscore where possible),
// centred; lines that do not fit the height are left out.
static void draw_label(Canvas& cv, const std::string& label, Rgb colour) {
    const Font& f = cv.height() >= 25 && text_width(kLarge, label) <= cv.width() - 16 ? kLarge : kSmall;
    int room = cv.width() - 16;
    std::vector<std::string> lines;
    std::string rest = label;
    while (!rest.empty()) {
        size_t n = 0;
        int w = 0;
        while (n < rest.size() && w + advance(f, rest[n]) <= room) w += advance(f, rest[n++]);
        if (n == 0) return;
        if (n < rest.size()) {
            size_t cut = rest.find_last_of("_ ", n - 1);
            if (cut != std::string::npos && cut > 0) n = cut + 1;
        }
        lines.push_back(rest.substr(0, n));
        rest.erase(0, n);
    }
    int fit = (cv.height() - 6) / f.height;
    if (int(lines.size()) > fit) lines.resize(size_t(fit));
    int y = (cv.height() - int(lines.size()) * f.height) / 2;
    for (const std::string& line : lines) {
        draw_text(cv, f, (cv.width() - text_width(f, line)) / 2, y, line, colour);
        y += f.height;
    }
}

static uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// A colour of 5-bit components no other picture has and that is not the key (31, 27, 31).
static int pick_colour(const std::string& board_path, std::set<int>& taken) {
    for (uint32_t h = fnv1a(board_path);; h = h * 16777619u + 1) {
        int c = int(h & 0x7FFF);
        if (c != ((31 << 10) | (27 << 5) | 31) && taken.insert(c).second) return c;
    }
}

static uint8_t component(int five_bits) {
    return uint8_t(five_bits * 8 + 4);
}

static bool write_jpeg(const fs::path& file, const Canvas& cv) {
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);  // our own pictures: a failure here is a build failure
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(cv.width());
    cinfo.image_height = JDIMENSION(cv.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Stored as RGB, not as luminance and colour difference: the flat colour then comes back
    // within a step or two even beside the border, where the colour conversion would add up to four.
    jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int i = 0; i < 3; i++) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(cv.row(int(cinfo.next_scanline))));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(f) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_menu_pictures OUT_DIR MANIFEST\n");
        return 2;
    }
    list_pictures();
    std::set<std::string> names;
    for (const Picture& p : g_pictures) {
        if (!names.insert(p.path).second) {
            fprintf(stderr, "make_menu_pictures: %s is listed twice\n", p.path.c_str());
            return 1;
        }
    }
    fs::path out = argv[1];
    std::string manifest;
    std::set<int> taken;
    for (const char* lang : {"en", "ct", "cs"}) {
        for (const Picture& p : g_pictures) {
            std::string rel = lang + p.path;
            int c = pick_colour("/dvs/bmp/" + rel, taken);
            Rgb fill{component(c >> 10), component((c >> 5) & 31), component(c & 31)};
            bool light = fill.r * 3 + fill.g * 6 + fill.b > 1280;
            Rgb ink = light ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
            Rgb border =
                light ? Rgb{uint8_t(fill.r / 2), uint8_t(fill.g / 2), uint8_t(fill.b / 2)}
                      : Rgb{uint8_t(fill.r / 2 + 128), uint8_t(fill.g / 2 + 128), uint8_t(fill.b / 2 + 128)};
            Canvas cv(p.width, p.height, fill);
            for (int x = 0; x < p.width; x++) cv.set(x, 0, border), cv.set(x, p.height - 1, border);
            for (int y = 0; y < p.height; y++) cv.set(0, y, border), cv.set(p.width - 1, y, border);
            if (p.glyph) {
                const Font& f = p.height >= kLarge.height + 4 ? kLarge : kSmall;
                draw_text(cv, f, (p.width - advance(f, p.glyph)) / 2, (p.height - f.height) / 2 + 1,
                          std::string(1, p.glyph), ink);
            } else if (!p.label.empty()) {
                draw_label(cv, p.label, ink);
            } else if (p.width >= 60 && p.height >= 20) {
                std::string name = p.path.substr(p.path.rfind('/') + 1);
                draw_label(cv, name.substr(0, name.size() - 4) + " " + lang, ink);
            }
            fs::path file = out / rel;
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (!write_jpeg(file, cv)) {
                fprintf(stderr, "make_menu_pictures: cannot write %s\n", file.c_str());
                return 1;
            }
            char line[256];
            snprintf(line, sizeof line, "%s %d %d %02x%02x%02x\n", rel.c_str(), p.width, p.height, fill.r,
                     fill.g, fill.b);
            manifest += line;
        }
    }
    FILE* m = fopen(argv[2], "w");
    if (!m || fputs(manifest.c_str(), m) < 0 || fclose(m) != 0) {
        fprintf(stderr, "make_menu_pictures: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
