// make_menu_pictures: writes every menu picture the program draws, for each of the three language
// folders (the board's own pictures are not available on these machines: these are ours).
//
//   make_menu_pictures TEXTS OUT_DIR MANIFEST
//
// reads the texts of the pictures from TEXTS (menu_texts.tsv: picture, part, then the English,
// traditional Chinese and simplified Chinese text), writes OUT_DIR/<en|ct|cs>/<comm|diff>/NAME.jpg
// (the board keeps them in /dvs/bmp) and the list MANIFEST, one line
// "en/comm/b0.jpg WIDTH HEIGHT RRGGBB" per picture.
//
// Each picture is a baseline RGB JPEG (3 components, 4:4:4, quality 100) of the size of the place
// the menu draws it in. Its background is a colour of its own (the mark by which tests tell which
// picture is drawn where), with its texts laid out by Pango and its symbols drawn by Cairo over it.
// The colour comes from the picture's full board path, within a range of its kind (pages dark blue,
// focused items amber, ...), so every picture, in every language, has a different one; each
// component is 8k + 4, so the 5-bit value the menu keeps (k) survives the JPEG rounding, and the
// colour is never the framebuffer's transparent key. The pixels 1 to 5 px inside the top-left
// corner always have the picture's colour. A text that does not fit its place is an error naming
// the picture: no word is ever cut.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <jpeglib.h>  // after stdio: it uses FILE and size_t

namespace fs = std::filesystem;

static const char* const kLanguages[] = {"en", "ct", "cs"};

// How a picture looks, which also picks the range of its colour.
enum class Kind { Glyph, Page, Caution, Focus, Normal, Icon, Blank };

enum class Style { Title, Body, Label, Hint, Item, Glyph };

// A text of a picture: `part` names it in the texts table; its place, and how it is set.
struct Text {
    std::string part;
    int x, y, w, h;
    Style style;
    bool centred = true;
};

struct Rgb {
    double r, g, b;
};

// Draws a symbol into the picture's rectangle (0, 0, w, h) in the ink colour.
using Symbol = std::function<void(cairo_t*, int w, int h)>;

struct Picture {
    std::string path;  // below the language folder, e.g. "/comm/b0.jpg"
    int width, height;
    Kind kind;
    std::string texts_of;  // the name its texts are listed under, e.g. "diff/ctl_ok"
    std::vector<Text> texts;
    std::string fixed;  // a text the same in every language (a character, a key's sign)
    Symbol symbol;
};

static std::vector<Picture> g_pictures;

static Picture& add(const std::string& path, int width, int height, Kind kind) {
    std::string name = path.substr(1, path.size() - 5);
    g_pictures.push_back({path, width, height, kind, name, {}, "", nullptr});
    return g_pictures.back();
}

// A picture that shows one character, the same in every language.
static void add_glyph(const std::string& path, int width, int height, const std::string& text) {
    add(path, width, height, Kind::Glyph).fixed = text;
}

static void add_icon(const std::string& path, int width, int height, Symbol symbol) {
    add(path, width, height, Kind::Icon).symbol = std::move(symbol);
}

// The picture of a place that shows nothing now (no arrow, no mark): the colour of the pages.
static void add_blank(const std::string& path, int width, int height) {
    add(path, width, height, Kind::Blank);
}

// A page background: its title and key hints where given, and the labels of its rows.
static void add_page(const std::string& path, int width, int height, std::vector<Text> texts) {
    add(path, width, height, Kind::Page).texts = std::move(texts);
}

// A caution page: its message, then its answer keys on the bottom line; a notice that goes by
// itself has no keys.
static void add_caution(const std::string& path, int width, int height, bool keys) {
    std::vector<Text>& t = add(path, width, height, Kind::Caution).texts;
    if (!keys) {
        t = {{"message", 24, 24, width - 48, height - 48, Style::Body}};
        return;
    }
    t = {{"message", 24, 24, width - 48, height - 84, Style::Body},
         {"keys", 16, height - 52, width - 32, 40, Style::Hint}};
}

// One picture of an item, whose name is its text.
static void add_item(const std::string& path, const std::string& item, int width, int height, Kind kind) {
    Picture& p = add(path, width, height, kind);
    p.texts_of = item;
    p.texts = {{"name", 4, 1, width - 8, height - 2, Style::Item}};
}

using Names = std::initializer_list<const char*>;

// The focused and the normal picture of each item, both showing the item's name.
static void add_focus_normal(const std::string& prefix, Names items, int width, int height) {
    for (const char* item : items) {
        std::string name = prefix + item;
        add_item(name + "_focus.jpg", name.substr(1), width, height, Kind::Focus);
        add_item(name + "_normal.jpg", name.substr(1), width, height, Kind::Normal);
    }
}

// Items of a switch or of a state that is drawn as it is: each has its own name.
static void add_each_item(const std::string& prefix, Names names, int width, int height, Kind kind) {
    for (const char* n : names) {
        std::string name = prefix + n;
        add_item(name + ".jpg", name.substr(1), width, height, kind);
    }
}

// --- Symbols ----------------------------------------------------------------------------------

static void triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A triangle pointing right (dir 1) or left (dir -1) in the box (x, y, w, h).
static void pointer(cairo_t* cr, double x, double y, double w, double h, int dir) {
    if (dir > 0)
        triangle(cr, x, y, x + w, y + h / 2, x, y + h);
    else
        triangle(cr, x + w, y, x, y + h / 2, x + w, y + h);
}

static void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

static void set(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

static const Rgb kWhite{1, 1, 1}, kRed{0.9, 0.1, 0.1}, kGreen{0.3, 0.85, 0.3}, kGrey{0.55, 0.6, 0.65},
    kAmber{1, 0.72, 0.2}, kInk{0.08, 0.08, 0.1};

static void loudspeaker(cairo_t* cr, double x, double y, double s) {
    cairo_rectangle(cr, x, y + s * 0.35, s * 0.25, s * 0.3);
    cairo_fill(cr);
    cairo_move_to(cr, x + s * 0.2, y + s * 0.35);
    cairo_line_to(cr, x + s * 0.5, y + s * 0.1);
    cairo_line_to(cr, x + s * 0.5, y + s * 0.9);
    cairo_line_to(cr, x + s * 0.2, y + s * 0.65);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A label set in one line, centred in (x, y, w, h), drawn as part of a symbol.
static void symbol_text(cairo_t* cr, const char* text, double px, double x, double y, double w, double h);

static Symbol play_state(int kind, int speed) {
    // kind: 0 play, 1 pause, 2 forward, 3 backward, 4 stop, 5 previous file, 6 next file
    return [kind, speed](cairo_t* cr, int w, int h) {
        set(cr, kWhite);
        double s = h * 0.5, x = (w - s) / 2, y = h * 0.2;
        switch (kind) {
            case 0:
                pointer(cr, x + s * 0.1, y, s * 0.9, s, 1);
                break;
            case 1:
                cairo_rectangle(cr, x + s * 0.1, y, s * 0.3, s);
                cairo_rectangle(cr, x + s * 0.6, y, s * 0.3, s);
                cairo_fill(cr);
                break;
            case 2:
            case 3: {
                int dir = kind == 2 ? 1 : -1;
                double tx = w / 2.0 - s * 0.9;
                pointer(cr, tx, y - 2, s * 0.8, s * 0.8, dir);
                pointer(cr, tx + s * 0.8, y - 2, s * 0.8, s * 0.8, dir);
                char label[8];
                snprintf(label, sizeof label, "%dx", speed);
                symbol_text(cr, label, 12, 0, y + s * 0.8, w, h - y - s * 0.8);
                break;
            }
            case 4:
                cairo_rectangle(cr, x + s * 0.1, y, s * 0.8, s);
                cairo_fill(cr);
                break;
            case 5:
            case 6: {
                int dir = kind == 6 ? 1 : -1;
                double bar = dir > 0 ? x + s * 1.1 : x - s * 0.3;
                pointer(cr, x - s * 0.2, y, s * 0.7, s, dir);
                pointer(cr, x + s * 0.4, y, s * 0.7, s, dir);
                cairo_rectangle(cr, bar, y, s * 0.15, s);
                cairo_fill(cr);
                break;
            }
        }
    };
}

// The Wi-Fi signal in `bars` of four rising bars.
static Symbol wifi_signal(int bars) {
    return [bars](cairo_t* cr, int w, int h) {
        for (int i = 0; i < 4; i++) {
            double bh = (h - 4) * (i + 1) / 4.0;
            set(cr, i < bars ? kWhite : kGrey);
            cairo_rectangle(cr, 6 + i * (w - 7) / 4.0, h - 2 - bh, (w - 7) / 4.0 - 1, bh);
            cairo_fill(cr);
        }
    };
}

// A weekday box: a square (check) or a circle (radio), its mark when chosen, amber when focused.
static Symbol week_box(bool radio, bool focus, bool chosen) {
    return [=](cairo_t* cr, int w, int h) {
        double c = w / 2.0, r = w / 2.0 - 1.5;
        set(cr, focus ? kAmber : kWhite);
        cairo_set_line_width(cr, focus ? 2 : 1.2);
        if (radio)
            cairo_arc(cr, c, h / 2.0, r, 0, 2 * M_PI);
        else
            cairo_rectangle(cr, 1.5, 1.5, w - 3, h - 3);
        cairo_stroke(cr);
        if (!chosen) return;
        if (radio) {
            cairo_arc(cr, c, h / 2.0, r * 0.5, 0, 2 * M_PI);
            cairo_fill(cr);
        } else {
            cairo_move_to(cr, 3, h * 0.5);
            cairo_line_to(cr, w * 0.42, h - 3.5);
            cairo_line_to(cr, w - 3, 3);
            cairo_stroke(cr);
        }
    };
}

static void check_mark(cairo_t* cr, int w, int h) {
    set(cr, kGreen);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, w * 0.25, h * 0.5);
    cairo_line_to(cr, w * 0.45, h * 0.7);
    cairo_line_to(cr, w * 0.78, h * 0.3);
    cairo_stroke(cr);
}

// A row background of a list: the program writes the row's text over it. Focused rows are bright.
static void add_row(const std::string& path, int width, int height, Kind kind) {
    add(path, width, height, kind);
}

// --- The pictures ------------------------------------------------------------------------------

// A label at (x, y) of a row the program fills, left-aligned.
static Text label(const char* part, int x, int y, int w, int h = 22) {
    return {part, x, y, w, h, Style::Label, false};
}

// Every picture a menu page draws, with the size of the place it is drawn in.
static void list_pictures() {
    // Picture glyphs: digit cells are 10 px apart.
    for (char set : {'b', 'h'}) {
        std::string s(1, set);
        for (char d = '0'; d <= '9'; d++) add_glyph("/comm/" + s + d + ".jpg", 10, 23, std::string(1, d));
        add_glyph("/comm/" + s + "no.jpg", 10, 23, "");
        add_glyph("/comm/" + s + "dot.jpg", 10, 23, ".");
        add_glyph("/comm/" + s + "slash.jpg", 10, 23, "/");
        add_glyph("/comm/" + s + "persent.jpg", 10, 23, "%");
    }
    for (char c = 'a'; c <= 'z'; c++) {
        add_glyph(std::string("/comm/cb") + c + ".jpg", 12, 23, std::string(1, char(c - 'a' + 'A')));
        add_glyph(std::string("/comm/lb") + c + ".jpg", 12, 23, std::string(1, c));
    }
    // Control kinds.
    auto arrow = [](int dx, int dy) {
        return [dx, dy](cairo_t* cr, int w, int h) {
            set(cr, kWhite);
            if (dy < 0) triangle(cr, 2, h - 1.5, w - 2, h - 1.5, w / 2.0, 1.5);
            if (dy > 0) triangle(cr, 2, 1.5, w - 2, 1.5, w / 2.0, h - 1.5);
            if (dx) pointer(cr, 2, h / 2.0 - 6, w - 4, 12, dx);
        };
    };
    add_icon("/comm/arrow_item_switch_up.jpg", 14, 9, arrow(0, -1));
    add_icon("/comm/arrow_item_switch_down.jpg", 14, 9, arrow(0, 1));
    add_blank("/comm/arrow_item_switch_no.jpg", 14, 9);
    add_icon("/comm/arrow_item_switch_left.jpg", 11, 26, arrow(-1, 0));
    add_icon("/comm/arrow_item_switch_right.jpg", 11, 26, arrow(1, 0));
    add_blank("/comm/arrow_item_switch_hor_no.jpg", 11, 26);
    add_blank("/comm/ctl_listitem_normal.jpg", 28, 31);
    add_icon("/comm/ctl_listitem_select.jpg", 28, 31, check_mark);
    // The firmware list's rows (at x 452, y 130, 21 apart) end with its page (x 445, y 88, 173 × 253)
    // and leave the rows above and below them as they are: 160 × 22, not 200 × 30.
    add_row("/comm/ctl_update_listitem_normal.jpg", 160, 22, Kind::Normal);
    add_row("/comm/ctl_update_listitem_focus.jpg", 160, 22, Kind::Focus);
    add_row("/comm/ctl_playback_listitem_normal.jpg", 200, 30, Kind::Normal);
    for (const char* n : {"0", "1", "2"})
        add_row(std::string("/comm/ctl_playback_listitem_focus") + n + ".jpg", 200, 30, Kind::Focus);
    add_row("/comm/ctl_record_listitem_normal.jpg", 200, 30, Kind::Normal);
    add_row("/comm/ctl_record_listitem_normal_1.jpg", 200, 30, Kind::Normal);
    add_row("/comm/ctl_record_listitem_focus.jpg", 200, 30, Kind::Focus);
    add_focus_normal("/diff/ctl_", {"ok"}, 81, 27);
    add_item("/diff/start_scan_button_f.jpg", "diff/start_scan_button", 122, 24, Kind::Focus);
    add_item("/diff/start_scan_button.jpg", "diff/start_scan_button", 122, 24, Kind::Normal);
    add_item("/diff/stop_scan_button.jpg", "diff/stop_scan_button", 122, 24, Kind::Focus);
    // Desktop.
    add_icon("/comm/vol_board.jpg", 456, 36, [](cairo_t* cr, int, int h) {
        set(cr, kWhite);
        loudspeaker(cr, 30, 4, h - 8);
        // The track the bars fill, 15 px a step from x 80.
        set(cr, kGrey);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 78.5, 3.5, 15 * 25 + 1, h - 7);
        cairo_stroke(cr);
    });
    add_icon("/comm/vol_bar.jpg", 12, 28, [](cairo_t* cr, int w, int h) {
        set(cr, kGreen);
        cairo_rectangle(cr, 1, 6, w - 2, h - 7);
        cairo_fill(cr);
    });
    add_icon("/comm/mute.jpg", 52, 44, [](cairo_t* cr, int w, int h) {
        set(cr, kWhite);
        loudspeaker(cr, 6, 8, h - 14);
        set(cr, kRed);
        cairo_set_line_width(cr, 3.5);
        cairo_move_to(cr, w - 22, 14);
        cairo_line_to(cr, w - 7, h - 14);
        cairo_move_to(cr, w - 7, 14);
        cairo_line_to(cr, w - 22, h - 14);
        cairo_stroke(cr);
    });
    auto badge = [](const char* name) {
        return [name](cairo_t* cr, int w, int h) {
            set(cr, kWhite);
            cairo_set_line_width(cr, 2);
            rounded(cr, 8, 8, w - 16, h - 16, 5);
            cairo_stroke(cr);
            symbol_text(cr, name, 17, 8, 8, w - 16, h - 16);
        };
    };
    add_icon("/comm/sourceCV.jpg", 72, 44, badge("AV"));
    add_icon("/comm/sourceCAM.jpg", 72, 44, badge("CAM"));
    add_icon("/comm/ctl_desktop_record_area.jpg", 104, 44, nullptr);
    add_icon("/comm/record_flag.jpg", 28, 20, [](cairo_t* cr, int w, int h) {
        set(cr, kRed);
        cairo_arc(cr, w / 2.0 + 2, h / 2.0, h / 2.0 - 3, 0, 2 * M_PI);
        cairo_fill(cr);
    });
    // What is recorded: the main picture, or the small picture in picture.
    add_icon("/comm/record_picmain.jpg", 50, 20, [](cairo_t* cr, int w, int h) {
        set(cr, kWhite);
        cairo_rectangle(cr, w / 2.0 - 12, 3, 24, h - 6);
        cairo_fill(cr);
    });
    add_icon("/comm/record_picsub.jpg", 50, 20, [](cairo_t* cr, int w, int h) {
        set(cr, kWhite);
        cairo_set_line_width(cr, 1.5);
        cairo_rectangle(cr, w / 2.0 - 12, 3.5, 24, h - 7);
        cairo_stroke(cr);
        cairo_rectangle(cr, w / 2.0 + 1, 9, 9, 6);
        cairo_fill(cr);
    });
    for (char d = '0'; d <= '9'; d++)
        add_glyph(std::string("/comm/recordnum") + d + ".jpg", 10, 18, std::string(1, d));
    add_glyph("/comm/recordchar58.jpg", 10, 18, ":");
    // Caution and notice pages, in the caution area.
    for (const char* page :
         {"notice_mp4_delect_config_page", "notice_update_bag_damage", "notice_update_failed_page",
          "userfull_cancelrec", "userfull_background", "record_conflict", "record_trygetchn",
          "immrecord_conflict", "cv_no_signal", "tv_no_table", "cant_switch_source_live",
          "cant_switch_source_save", "cant_open_pip_live", "cant_close_pip_save", "record_live_usb_busy"})
        add_caution(std::string("/diff/") + page + ".jpg", 400, 240, true);
    for (const char* page : {"notice_disk_full_page", "notice_no_device_page", "notice_rectask_come",
                             "notice_staticip_form_err_page", "notice_network_set_ok_page",
                             "notice_rebooting_page", "notice_mp4_unable_play_page"})
        add_caution(std::string("/diff/") + page + ".jpg", 400, 240, false);
    // Page 89 with a recording: the two counts are written at (175, 143) and (300, 143).
    for (Picture& p : g_pictures)
        if (p.path == "/diff/userfull_cancelrec.jpg")
            p.texts = {{"message", 24, 20, 352, 116, Style::Body},
                       label("live", 16, 146, 156, 24),
                       label("recording", 226, 146, 72, 24),
                       {"keys", 16, 188, 368, 40, Style::Hint}};
    // The first configuration: its OK button is drawn at (180, 160).
    add("/comm/chn_table_first_config_page.jpg", 400, 240, Kind::Caution).texts = {
        {"message", 24, 20, 352, 130, Style::Body}, {"keys", 16, 194, 368, 40, Style::Hint}};
    add_page("/diff/notice_mp4_playmode_info_page.jpg", 480, 320,
             {{"title", 16, 12, 448, 30, Style::Title},
              {"message", 24, 52, 432, 220, Style::Body, false},
              {"keys", 16, 284, 448, 26, Style::Hint}});
    add_page("/diff/notice_updatting_page.jpg", 480, 320, {{"message", 24, 40, 432, 200, Style::Body}});
    // On-screen keyboard: one-cell keys on a 44 x 38 pitch, wider keys over several cells; the
    // page shows every key normal, the focus picture is drawn over the focused one.
    struct Key {
        std::string name, label;
        int column, row, cells;
    };
    std::vector<Key> keys = {{"caps", "caps", 0, 0, 2},
                             {"back", "\u232B", 2, 0, 2},
                             {"clear", "clear", 4, 0, 2},
                             {"arrow_left", "\u2190", 6, 0, 2},
                             {"arrow_right", "\u2192", 8, 0, 2},
                             {"space", "space", 1, 5, 5},
                             {"ok", "OK", 6, 5, 2},
                             {"cancel", "cancel", 8, 5, 2}};
    const char* rows[] = {"1234567890", "qwertyuiop", "asdfghjkl@", "zxcvbnm._-"};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 10; c++) {
            char ch = rows[r][c];
            std::string name = ch >= '0' && ch <= '9'   ? std::string("num_") + ch
                               : ch >= 'a' && ch <= 'z' ? std::string("alpha_") + ch
                               : ch == '@'              ? "char_at"
                               : ch == '.'              ? "char_dot"
                               : ch == '_'              ? "underline"
                                                        : "hengxian";
            keys.push_back({name, std::string(1, ch), c, r + 1, 1});
        }
    Picture& keyboard = add("/comm/kb/ctl_keyboard_page.jpg", 476, 340, Kind::Page);
    keyboard.symbol = [keys](cairo_t* cr, int w, int) {
        // The edit line, then every key normal.
        set(cr, kWhite);
        cairo_rectangle(cr, 6, 8, w - 12, 30);
        cairo_fill(cr);
        for (const Key& k : keys) {
            double x = 4 + 44 * k.column, y = 47 + 38 * k.row, kw = 44 * k.cells - 2;
            set(cr, {0.2, 0.27, 0.38});
            rounded(cr, x, y, kw, 36, 4);
            cairo_fill(cr);
            set(cr, kWhite);
            symbol_text(cr, k.label.c_str(), 15, x, y, kw, 36);
        }
    };
    keyboard.texts = {{"keys", 8, 47 + 38 * 6 + 8, 460, 50, Style::Hint}};
    for (const Key& k : keys)
        for (Kind kind : {Kind::Focus, Kind::Normal}) {
            Picture& p = add("/comm/kb/kb_" + k.name + (kind == Kind::Focus ? "_focus" : "_normal") + ".jpg",
                             44 * k.cells - 2, 36, kind);
            p.fixed = k.label;
        }
    add("/comm/kb/kb_caps_focus_select.jpg", 86, 36, Kind::Focus).fixed = "CAPS";
    add("/comm/kb/kb_caps_normal_select.jpg", 86, 36, Kind::Normal).fixed = "CAPS";
    add_icon("/comm/ctl_highlight_flag_focus.jpg", 14, 9, [](cairo_t* cr, int w, int h) {
        set(cr, kAmber);
        triangle(cr, 2, h - 1, w - 2, h - 1, w / 2.0, 1);
    });
    add_blank("/comm/ctl_highlight_flag_no.jpg", 14, 9);
    // The menu frame as the keyboard leaves it for its caller's page to be drawn over.
    for (const char* page : {"ctl_setup_remoteass_from_keyboard_page", "ctl_net_dhcp_from_keyboard_page",
                             "ctl_net_pppoe_from_keyboard_page", "ctl_net_wifi_from_keyboard_page",
                             "ctl_net_wifi_staticip_from_keyboard_page"})
        add_page(std::string("/diff/") + page + ".jpg", 576, 320, {{"keys", 182, 296, 390, 22, Style::Hint}});
    // Main and setup menus, language and clock pages. The main frame holds the items on its left
    // and the level-1 and level-2 pages on its right; its title and keys are below them.
    std::vector<Text> frame = {{"title", 10, 276, 160, 36, Style::Title},
                               {"keys", 182, 296, 390, 22, Style::Hint}};
    add_page("/comm/page_menu_start.jpg", 576, 320, frame);
    add_page("/diff/ctl_setup_lan_effect.jpg", 576, 320, frame);
    g_pictures.back().texts_of = "comm/page_menu_start";
    add_focus_normal("/diff/ctl_", {"pic_param", "channel_set", "setup", "network_set", "upnp_set"}, 153, 37);
    add_focus_normal("/diff/ctl_setup_", {"language", "clkset", "sysinfo", "sysupdate", "remoteass"}, 184,
                     31);
    // The languages at x 474 end with their page (x 445, 173 wide) at x 618: 144 wide, not 161.
    add_focus_normal("/diff/ctl_lan_", {"english", "chinese_tra"}, 144, 31);
    add_page("/comm/ctl_lev1_no_page.jpg", 335, 253, {});
    add_page("/comm/ctl_lev2_no_page.jpg", 173, 253, {{"keys", 8, 200, 157, 44, Style::Hint}});
    add_page("/comm/ctl_def_language_page.jpg", 173, 253,
             {{"title", 8, 8, 157, 52, Style::Title}, {"keys", 8, 176, 157, 70, Style::Hint}});
    // Level-2 pages (x 445, y 88): a small title on the top line, the labels above the values
    // the program writes.
    auto above = [](const char* part, int y) { return Text{part, 10, y - 20, 155, 19, Style::Hint, false}; };
    const Text small_title{"title", 6, 0, 161, 19, Style::Label};
    std::vector<Text> info = {small_title};
    const char* info_rows[] = {"ip", "id", "mac", "version", "network"};
    // Above the five values the program writes from x 7, 48 px apart.
    for (int k = 0; k < 5; k++) {
        info.push_back(above(info_rows[k], 39 + 48 * k));
        info.back().x = 7;
    }
    add_page("/diff/ctl_setup_sysinfo_ini.jpg", 173, 253, info);
    // The zone switch's arrows stand 9 px above and below it: its label higher, and no title.
    add_page("/diff/page_setup_clk_init.jpg", 173, 253,
             {{"zone", 10, 12, 155, 19, Style::Hint, false}, above("date", 126), above("time", 198)});
    std::vector<Text> fastkey = {{"title", 10, 8, 456, 30, Style::Title}};
    for (int k = 0; k < 5; k++) fastkey.push_back(label(info_rows[k], 16, 62 + 48 * k, 196, 22));
    add_page("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", 476, 340, fastkey);
    g_pictures.back().texts_of = "diff/ctl_setup_sysinfo_ini";
    const char* zones[] = {"m12", "m11", "m10", "m09", "m08", "m07", "m06", "m05", "m4h", "m04", "m3h", "m03",
                           "m02", "m01", "00",  "p01", "p02", "p03", "p3h", "p04", "p4h", "p05", "p5h", "p5q",
                           "p06", "p6h", "p07", "p08", "p09", "p9h", "p10", "p11", "p12", "p13"};
    for (const char* z : zones) {
        std::string name(z);
        char text[16];
        if (name == "00")
            snprintf(text, sizeof text, "GMT\u00B100:00");
        else
            snprintf(text, sizeof text, "GMT%c%.2s:%s", name[0] == 'm' ? '-' : '+',
                     name[2] == 'h' || name[2] == 'q' ? ("0" + name.substr(1, 1)).c_str()
                                                      : name.substr(1, 2).c_str(),
                     name[2] == 'h'   ? "30"
                     : name[2] == 'q' ? "45"
                                      : "00");
        add("/comm/pic_gmt_" + name + ".jpg", 122, 24, Kind::Normal).fixed = text;
    }
    // Picture and channel-scan pages (level 1: x 253, y 88).
    add_page("/diff/ctl_pic_para_page.jpg", 335, 253,
             {label("brightness", 16, 20, 128, 23), label("contrast", 16, 79, 128, 23),
              label("hue", 16, 139, 128, 23), label("saturation", 16, 199, 128, 23)});
    add_focus_normal("/diff/ctl_", {"pic_para_def"}, 153, 46);
    add_page("/diff/ctl_lev2_chn_scan.jpg", 335, 253,
             {label("country", 8, 7, 190, 24),
              label("scan", 8, 45, 190, 24),
              label("signal", 8, 82, 190, 24),
              {"keys", 8, 112, 190, 56, Style::Hint}});
    for (int c = 0; c <= 44; c++)
        add_item("/diff/country_" + std::to_string(c) + ".jpg", "diff/country_" + std::to_string(c), 122, 24,
                 Kind::Normal);
    add_each_item("/diff/", {"scan_type_0", "scan_type_1", "signal_type_item_0", "signal_type_item_1"}, 122,
                  24, Kind::Normal);
    // The count of channels found is written at its x 205.
    add("/diff/chn_scan_getchn.jpg", 220, 26, Kind::Normal).texts = {label("name", 8, 1, 192, 24)};
    // Network, static IP, UPnP and remote-assistance pages.
    add_focus_normal("/diff/ctl_network_", {"dhcp", "pppoe", "staticip", "wifi_staticip"}, 184, 31);
    add_focus_normal("/comm/ctl_network_", {"wifi"}, 184, 31);
    add_page("/diff/ctl_network_dhcp_ini_page.jpg", 173, 253, {small_title, above("host", 41)});
    add_page("/diff/ctl_network_pppoe_ini_page.jpg", 173, 253,
             {small_title, above("account", 41), above("password", 104)});
    add_page("/diff/ctl_network_staticip_ini_page.jpg", 173, 253,
             {above("ip", 40), above("mask", 104), above("gateway", 167), above("dns", 231)});
    const Text message{"message", 10, 30, 153, 190, Style::Label};
    add_page("/diff/ctl_lev3_wifi_search.jpg", 173, 253, {small_title, message});
    add_page("/diff/ctl_lev3_wifi_notfound.jpg", 173, 253, {small_title, message});
    // Remote assistance: the on and off choice at y 13 (x 13 and 103), then the four boxes.
    const Text on = label("on", 32, 3, 66, 34), off = label("off", 122, 3, 50, 34);
    add_page("/diff/ctl_setup_remoteass_en_ini.jpg", 173, 253,
             {on, off, above("number", 66), above("phone", 113), above("user", 160), above("password", 206),
              label("unknown", 33, 232, 138, 20)});
    add_page("/diff/ctl_setup_remoteass_dis_ini.jpg", 173, 253,
             {on, off, {"message", 10, 50, 153, 150, Style::Label}});
    add_page("/diff/ctl_setup_fwupdate_ini_list_page.jpg", 173, 253,
             {{"title", 6, 3, 161, 36, Style::Label}});
    add_page("/diff/ctl_setup_fwupdate_prompt_page.jpg", 173, 253, {small_title, message});
    add_page("/comm/ctl_upnp_disable_ini_page.jpg", 173, 253,
             {above("rtsp", 38), above("control", 102), above("av", 165)});
    add_row("/comm/network_wifi_item_focus.jpg", 161, 23, Kind::Focus);
    add_row("/comm/net_wifi_item_normal.jpg", 161, 23, Kind::Normal);
    for (int s = 0; s <= 4; s++)
        add_icon("/comm/network_wifi_signal_" + std::to_string(s) + ".jpg", 19, 15, wifi_signal(s));
    add_icon("/comm/network_wifi_pw.jpg", 15, 15, [](cairo_t* cr, int w, int h) {
        set(cr, kAmber);
        cairo_set_line_width(cr, 1.6);
        cairo_arc(cr, w / 2.0, h * 0.42, w * 0.22, M_PI, 2 * M_PI);
        cairo_stroke(cr);
        cairo_rectangle(cr, 3, h * 0.45, w - 6, h * 0.48);
        cairo_fill(cr);
    });
    add_focus_normal("/diff/ctl_upnp_", {"auto", "custom", "disable"}, 184, 31);
    add_each_item("/comm/", {"ctl_setup_remoteass_unknownaccpwd_icon"}, 144, 24, Kind::Normal);
    // Playback and firmware-update pages.
    add_page("/diff/ctl_setup_playback_ini_list_page.jpg", 476, 340,
             {{"title", 12, 4, 390, 32, Style::Title}, {"keys", 8, 305, 460, 34, Style::Hint}});
    add_icon("/comm/playback_play.jpg", 60, 50, play_state(0, 1));
    add_icon("/comm/playback_pause.jpg", 60, 50, play_state(1, 1));
    for (int s : {2, 4, 6}) {
        add_icon("/comm/playback_forward" + std::to_string(s) + ".jpg", 60, 50, play_state(2, s));
        add_icon("/comm/playback_backward" + std::to_string(s) + ".jpg", 60, 50, play_state(3, s));
    }
    add_icon("/comm/playback_stop.jpg", 60, 50, play_state(4, 1));
    add_icon("/comm/playback_last.jpg", 60, 50, play_state(5, 1));
    add_icon("/comm/playback_next.jpg", 60, 50, play_state(6, 1));
    add_icon("/comm/playbacking_area.jpg", 104, 28, nullptr);
    add_item("/comm/ctl_setup_fwupdate_buttion_normal.jpg", "comm/ctl_setup_fwupdate_buttion", 81, 27,
             Kind::Normal);
    add_item("/diff/ctl_setup_fwupdate_buttion_focus.jpg", "comm/ctl_setup_fwupdate_buttion", 81, 27,
             Kind::Focus);
    add_row("/comm/ctl_setup_fw_updating_normal.jpg", 296, 36, Kind::Normal);
    add_row("/diff/ctl_setup_fw_updating_focus.jpg", 296, 36, Kind::Focus);
    add_page("/diff/ctl_setup_fwupdate_init_page.jpg", 335, 253,
             {label("current", 8, 10, 188, 22),
              label("package", 8, 40, 188, 22),
              {"keys", 8, 200, 319, 44, Style::Hint}});
    // Record list and schedule pages.
    add_page("/diff/ctl_setup_record_ini_list_page.jpg", 576, 340,
             {{"title", 10, 4, 280, 30, Style::Title}, {"keys", 60, 302, 226, 36, Style::Hint}});
    add_focus_normal("/diff/ctl_record_", {"new_schedule"}, 200, 24);
    for (const char* n : {"nodisk_focus", "taskfull_focus", "taskconflict_f", "noenoughdisk_focus"})
        add_item(std::string("/diff/ctl_record_") + n + ".jpg", std::string("diff/ctl_record_") + n, 200, 24,
                 Kind::Focus);
    add_each_item("/diff/record_item_", {"once", "daily", "weekly"}, 80, 23, Kind::Normal);
    add_each_item("/comm/record_item_", {"qcif", "qhd1", "qd1"}, 60, 23, Kind::Normal);
    add_each_item("/comm/record_source_", {"cv", "cam"}, 80, 22, Kind::Normal);
    for (bool focus : {true, false})
        for (bool chosen : {true, false}) {
            std::string state = std::string(focus ? "focus" : "normal") + (chosen ? "_select" : "_nor");
            add_icon("/comm/ctl_week_checkbox_" + state + ".jpg", 13, 13, week_box(false, focus, chosen));
            add_icon("/comm/ctl_week_radiobox_" + state + ".jpg", 15, 15, week_box(true, focus, chosen));
        }
    // The editor, relative to its place (290, 41) in the record list: rows and the weekdays.
    for (int m = 0; m <= 2; m++) {
        std::vector<Text> t = {label("repeat", 6, 7, 92, 23),         label("start", 6, 80, 92, 23),
                               label("length", 6, 118, 110, 23),      label("source", 6, 155, 92, 23),
                               label("disk", 6, 192, 92, 23),         label("need", 6, 232, 90, 23),
                               {"keys", 6, 259, 274, 39, Style::Hint}};
        if (m == 0) t.push_back(label("date", 6, 43, 92, 23));
        // Daily and weekly: the weekday boxes from x 7 at y 47, their days below them.
        const int day_x[] = {7, 44, 86, 123, 168, 205, 242};
        for (int d = 0; m > 0 && d < 7; d++)
            t.push_back({"day" + std::to_string(d), day_x[d] - 7, 63, 30, 17, Style::Hint});
        add_page("/diff/page_record_set_init_mode" + std::to_string(m) + ".jpg", 286, 299, t);
        g_pictures.back().texts_of = "diff/page_record_set_init_mode";
    }
}

// --- Texts -------------------------------------------------------------------------------------

// The texts table: "picture<TAB>part" to the text of each language, in the order of kLanguages.
using Texts = std::map<std::string, std::vector<std::string>>;

static bool read_texts(const char* file, Texts& texts) {
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "make_menu_pictures: cannot read %s\n", file);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#' || number == 1) continue;  // the first line names the columns
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, '\t');) cells.push_back(cell);
        if (cells.size() != 5) {
            fprintf(stderr, "%s:%d: %s: a line holds picture, part and three texts, tab-separated\n", file,
                    number, cells.empty() ? "" : cells[0].c_str());
            return false;
        }
        for (size_t i = 2; i < 5; i++) {  // a written "\n" breaks the line
            for (size_t at; (at = cells[i].find("\\n")) != std::string::npos;) cells[i].replace(at, 2, "\n");
        }
        if (!texts
                 .emplace(cells[0] + "\t" + cells[1],
                          std::vector<std::string>(cells.begin() + 2, cells.end()))
                 .second) {
            fprintf(stderr, "%s:%d: %s %s is listed twice\n", file, number, cells[0].c_str(),
                    cells[1].c_str());
            return false;
        }
    }
    return true;
}

// --- Drawing -----------------------------------------------------------------------------------

static const char* kFamilies = "DejaVu Sans, WenQuanYi Micro Hei";

// Whether the fonts the pictures are set in are installed (scripts/install-deps installs them).
static bool fonts_present() {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    std::set<std::string> names;
    for (int i = 0; i < count; i++) names.insert(pango_font_family_get_name(families[i]));
    g_free(families);
    bool ok = true;
    for (const char* family : {"DejaVu Sans", "WenQuanYi Micro Hei"})
        if (!names.count(family)) {
            fprintf(stderr, "make_menu_pictures: the font \"%s\" is not installed (scripts/install-deps)\n",
                    family);
            ok = false;
        }
    return ok;
}

static double pixel_size(Style style) {
    switch (style) {
        case Style::Title:
            return 20;
        case Style::Body:
            return 18;
        case Style::Label:
            return 15;
        case Style::Hint:
            return 13;
        case Style::Item:
            return 14;
        case Style::Glyph:
            return 17;
    }
    return 15;
}

static PangoLayout* layout_text(cairo_t* cr, const std::string& text, Style style, double px, int width,
                                bool centred) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(kFamilies);
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    if (style == Style::Title) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (width > 0) pango_layout_set_width(layout, width * PANGO_SCALE);  // else one line
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

static bool draw_text_fits(cairo_t* cr, const std::string& text, Style style, double px, int w, int h) {
    PangoLayout* layout = layout_text(cr, text, style, px, w, true);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    bool fits = pango_layout_get_line_count(layout) <= 1 && ink.x >= 0 && ink.x + ink.width <= w &&
                ink.height <= h - 2;
    g_object_unref(layout);
    return fits;
}

// Sets `text` in the box, centred upright; false when it does not fit (a word wider than the
// box, or more lines than its height holds). A glyph takes the largest size that fits its cell.
static bool draw_text(cairo_t* cr, const std::string& text, Style style, double x, double y, int w, int h,
                      bool centred, double px = 0) {
    if (px == 0) px = pixel_size(style);
    if (style == Style::Glyph && px > 9 && !draw_text_fits(cr, text, style, px, w, h))
        return draw_text(cr, text, style, x, y, w, h, centred, px - 1);
    // A text is laid out 2 px narrower than its place: the ink of a letter may stand out of its
    // advance. A glyph is set by its ink, centred in its cell; other texts by their lines.
    bool glyph = style == Style::Glyph;
    if (!glyph) x += 1, w -= 2;
    PangoLayout* layout = layout_text(cr, text, style, px, w, centred);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    int margin = glyph ? 0 : 1;  // the 1 px either side taken off above
    bool fits = (glyph ? ink.height <= h : logical.height <= h) && ink.x >= -margin &&
                ink.x + ink.width <= w + margin;
    // A line may only begin where the language allows a break: not inside a word that was too long.
    int count = 0;
    const PangoLogAttr* breaks = pango_layout_get_log_attrs_readonly(layout, &count);
    const char* start = pango_layout_get_text(layout);
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        long at = g_utf8_pointer_to_offset(start, start + line->start_index);
        if (at > 0 && at < count && !breaks[at].is_line_break) fits = false;
    }
    if (fits) {
        cairo_move_to(
            cr, x, glyph ? y + std::round((h - ink.height) / 2.0) - ink.y : y + (h - logical.height) / 2.0);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    return fits;
}

static void symbol_text(cairo_t* cr, const char* text, double px, double x, double y, double w, double h) {
    PangoLayout* layout = layout_text(cr, text, Style::Title, px, 0, true);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    cairo_move_to(cr, x + (w - logical.width) / 2.0, y + (h - logical.height) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

static uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// The range of 5-bit components a kind's colours are drawn from: {low, high} of red, green, blue.
struct Range {
    int low[3], high[3];
};

static Range range_of(Kind kind) {
    switch (kind) {
        case Kind::Page:
        case Kind::Blank:
            return {{1, 4, 9}, {5, 9, 17}};  // dark blue
        case Kind::Caution:
            return {{9, 2, 4}, {16, 6, 10}};  // dark red
        case Kind::Focus:
            return {{27, 16, 0}, {31, 25, 7}};  // amber
        case Kind::Normal:
            return {{5, 8, 12}, {12, 15, 21}};  // slate
        case Kind::Icon:
            return {{2, 3, 5}, {8, 9, 12}};  // dark grey-blue
        case Kind::Glyph:
            return {{0, 1, 3}, {6, 6, 10}};  // near black
    }
    return {{0, 0, 0}, {31, 31, 31}};
}

// A colour of 5-bit components within the kind's range that no other picture has (never the key).
static int pick_colour(const std::string& board_path, Kind kind, std::set<int>& taken) {
    Range r = range_of(kind);
    int span[3], size = 1;
    for (int i = 0; i < 3; i++) size *= span[i] = r.high[i] - r.low[i] + 1;
    uint32_t h = fnv1a(board_path);
    for (int tries = 0; tries < size; tries++) {
        int k = int((h + uint32_t(tries)) % uint32_t(size));
        int c = ((r.low[0] + k % span[0]) << 10) | ((r.low[1] + k / span[0] % span[1]) << 5) |
                (r.low[2] + k / span[0] / span[1]);
        if (c != ((31 << 10) | (27 << 5) | 31) && taken.insert(c).second) return c;
    }
    return -1;
}

static uint8_t component(int five_bits) {
    return uint8_t(five_bits * 8 + 4);
}

static bool write_jpeg(const fs::path& file, const std::vector<uint8_t>& rgb, int width, int height) {
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);  // our own pictures: a failure here is a build failure
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Stored as RGB, not as luminance and colour difference: the flat colour then comes back
    // within a step or two even beside text, where the colour conversion would add up to four.
    jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int i = 0; i < 3; i++) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(cinfo.next_scanline) * size_t(width) * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(f) == 0;
}

static Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Draws the picture's look over its background colour; false (after saying why) when a text
// does not fit.
static bool draw_picture(cairo_t* cr, const Picture& p, Rgb fill, const std::vector<std::string>& texts,
                         const char* lang) {
    int w = p.width, h = p.height;
    bool focus = p.kind == Kind::Focus;
    bool pointed = focus && h >= 20 && w >= 60 && !texts.empty();
    Rgb ink = focus ? kInk : kWhite;
    // A frame: pages and cautions a light rule inside their edge, items a darker or brighter edge.
    if (p.kind == Kind::Page || p.kind == Kind::Caution) {
        set(cr, mix(fill, kWhite, 0.35));
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        if (p.kind == Kind::Caution) {
            set(cr, kAmber);
            cairo_set_line_width(cr, 2);
            cairo_rectangle(cr, 7, 7, w - 14, h - 14);
            cairo_stroke(cr);
        }
    } else if (p.kind == Kind::Focus || p.kind == Kind::Normal) {
        // Only the outermost pixels: the program's tests look at the colour just inside them.
        set(cr, focus ? mix(fill, kWhite, 0.6) : mix(fill, kWhite, 0.25));
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_stroke(cr);
        if (pointed) {
            set(cr, kInk);  // the focus pointer before the name
            pointer(cr, 6, h / 2.0 - 5, 7, 10, 1);
        }
    }
    if (p.symbol) p.symbol(cr, w, h);
    if (!p.fixed.empty()) {
        set(cr, ink);
        if (!draw_text(cr, p.fixed, p.kind == Kind::Glyph ? Style::Glyph : Style::Item, 0, 0, w, h, true)) {
            fprintf(stderr, "make_menu_pictures: \"%s\" does not fit %s (%s)\n", p.fixed.c_str(),
                    p.path.c_str(), lang);
            return false;
        }
    }
    for (size_t i = 0; i < p.texts.size(); i++) {
        const Text& t = p.texts[i];
        set(cr, t.style == Style::Hint ? (focus ? kInk : Rgb{1, 0.86, 0.45}) : ink);
        int inset = t.style == Style::Item && focus && pointed ? 10 : 0;  // room for the pointer
        if (!draw_text(cr, texts[i], t.style, t.x + inset, t.y, t.w - inset, t.h, t.centred)) {
            fprintf(stderr,
                    "make_menu_pictures: the %s text \"%s\" does not fit its %d x %d place in %s (%s)\n",
                    t.part.c_str(), texts[i].c_str(), t.w, t.h, p.path.c_str(), lang);
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_menu_pictures TEXTS OUT_DIR MANIFEST\n");
        return 2;
    }
    list_pictures();
    Texts texts;
    if (!read_texts(argv[1], texts) || !fonts_present()) return 1;
    std::set<std::string> names, used;
    for (const Picture& p : g_pictures) {
        if (!names.insert(p.path).second) {
            fprintf(stderr, "make_menu_pictures: %s is listed twice\n", p.path.c_str());
            return 1;
        }
    }
    fs::path out = argv[2];
    std::string manifest;
    std::set<int> taken;
    for (size_t l = 0; l < 3; l++) {
        const char* lang = kLanguages[l];
        for (const Picture& p : g_pictures) {
            std::string rel = lang + p.path;
            std::vector<std::string> shown;
            for (const Text& t : p.texts) {
                auto it = texts.find(p.texts_of + "\t" + t.part);
                if (it == texts.end() || it->second[l].empty()) {
                    fprintf(stderr, "make_menu_pictures: %s needs the text \"%s\" of %s in %s\n",
                            p.path.c_str(), t.part.c_str(), p.texts_of.c_str(), lang);
                    return 1;
                }
                used.insert(it->first);
                shown.push_back(it->second[l]);
            }
            int c = pick_colour("/dvs/bmp/" + rel, p.kind, taken);
            if (c < 0) {
                fprintf(stderr, "make_menu_pictures: no colour left for %s\n", rel.c_str());
                return 1;
            }
            uint8_t mark[3] = {component(c >> 10), component((c >> 5) & 31), component(c & 31)};
            Rgb fill{mark[0] / 255.0, mark[1] / 255.0, mark[2] / 255.0};
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
            cairo_t* cr = cairo_create(surface);
            set(cr, fill);
            cairo_paint(cr);
            bool drawn = draw_picture(cr, p, fill, shown, lang);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            std::vector<uint8_t> rgb(size_t(p.width * p.height * 3));
            const uint8_t* data = cairo_image_surface_get_data(surface);
            int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < p.height; y++)
                for (int x = 0; x < p.width; x++) {
                    uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                    // The mark: the pixels 1 to 5 px inside the top-left corner keep the colour.
                    bool marker = x >= 1 && x <= 5 && y >= 1 && y <= 5;
                    uint8_t* o = &rgb[size_t(y * p.width + x) * 3];
                    o[0] = marker ? mark[0] : uint8_t(px >> 16);
                    o[1] = marker ? mark[1] : uint8_t(px >> 8);
                    o[2] = marker ? mark[2] : uint8_t(px);
                }
            cairo_surface_destroy(surface);
            if (!drawn) return 1;
            fs::path file = out / rel;
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (!write_jpeg(file, rgb, p.width, p.height)) {
                fprintf(stderr, "make_menu_pictures: cannot write %s\n", file.c_str());
                return 1;
            }
            char line[256];
            snprintf(line, sizeof line, "%s %d %d %02x%02x%02x\n", rel.c_str(), p.width, p.height, mark[0],
                     mark[1], mark[2]);
            manifest += line;
        }
    }
    for (const auto& [key, text] : texts)
        if (!used.count(key)) {
            fprintf(stderr, "make_menu_pictures: the text %s of %s is shown by no picture\n",
                    key.substr(key.find('\t') + 1).c_str(), key.substr(0, key.find('\t')).c_str());
            return 1;
        }
    FILE* m = fopen(argv[3], "w");
    if (!m || fputs(manifest.c_str(), m) < 0 || fclose(m) != 0) {
        fprintf(stderr, "make_menu_pictures: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
