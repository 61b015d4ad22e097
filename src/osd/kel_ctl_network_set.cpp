// Network pages.
#include "osd/kel_ctl_network_set.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "board/board.h"
#include "net/kel_wcp_setting.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_keyboard.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_video_font.h"
#include "system/kel_debug.h"
#include "system/kel_sys.h"

// The module tag is a plain source path without an extension.
static const char KEL_MODULE[] = "src/app/kel_ctl_network_set";

// Byte 0 holds the number of networks found, entry k starts at 1 + k * kWifiEntrySize, and the
// configured network's name sits at kWifiConfiguredName. Init_Disp_Network_Wifi_Page clears the
// whole array before each survey, so a typed password kept in an entry does not outlive a redraw
// of that page.
uint8_t wifies[kWifiListSize];

namespace {

// A mode's number is its row in the mode list and also its index in kFirstControl, kSaves and
// kPictures. Adding or moving a mode means changing these tables, the constants below and
// draw_mode_page together.
constexpr int kModeCount = 5;
constexpr int kWifiDhcpMode = 3;
constexpr int kWifiStaticMode = 4;
constexpr int kStaticMode = 2;

// ---- Records

CtlStatic g_mode_items[kModeCount];
// The records below have static storage because their addresses go to Osd_Ctl_Register and come
// back later as the key procedures' `data`; they must stay alive and in place.
CtlListBox g_mode_list;
CtlEdit g_host_name, g_pppoe_account, g_pppoe_password;
CtlEdit g_addresses[4];
CtlWifiItem g_wifi_items[kWifiEntries];
CtlListBox g_wifi_list;  // shared by the two Wi-Fi lists

// The static-IP page's entry and its cursor marker.
StaticIpEntry g_entry;
// True while a marker picture stands at gPosHiLightNow. A page redraw that paints over the marker
// has to reset it, or the next erase would paint a blank patch at the old place.
bool g_marker_shown = false;

// The control whose page the OK button came from.
int g_ok_came_from = kNetModeList;

// The cast is unchecked: Record must be the type that was registered under this id, and the
// control must already be registered.
template <class Record>
Record* record_of(int id) {
    return static_cast<Record*>(gOsdControl[id].data);
}

uint8_t* wifi_entry(int k) {
    return wifies + 1 + k * kWifiEntrySize;
}
const char* wifi_text(int k, int at) {
    return reinterpret_cast<const char*>(wifi_entry(k) + at);
}
// The count byte is clamped to kWifiEntries, so loops over it stay inside g_wifi_items even if
// byte 0 holds more.
int wifi_count() {
    return wifies[0] <= kWifiEntries ? wifies[0] : kWifiEntries;
}

// The Wi-Fi list's chosen network, or -1.
int chosen_network() {
    return g_wifi_list.selected < g_wifi_list.count ? g_wifi_list.selected : -1;
}

void show(const char* path, const OsdArea& area) {
    Osd_Show_Picture(path, area);
}

// Code 0 draws the box focused and 1 normal. The address boxes are recognised by id range, so the
// ids from kNetAddressBox to kNetDnsBox have to stay consecutive.
void box_draw(int id, int code) {
    if (id >= kNetAddressBox && id <= kNetDnsBox)
        CtlStaticIPEditTextDefaultProc(id, code, record_of<CtlEdit>(id));
    else
        CtlEditTextDefaultProc(id, code, record_of<CtlEdit>(id));
}

void ok_draw(int code) {
    CtlStaticDefaultProc(kNetOkButton, code, record_of<CtlStatic>(kNetOkButton));
}

// ---- Mode list

void draw_mode(int code) {
    CtlListBoxDefaultProc(kNetModeList, code, &g_mode_list);
}

// The page of a mode, drawn beside the list as its highlight passes.
void draw_mode_page(int mode) {
    switch (mode) {
        case 0:
            Init_Disp_Network_Dhcp_Page();
            break;
        case 1:
            Init_Disp_Network_Pppoe_Page();
            break;
        case kStaticMode:
            Init_Disp_Network_StaticIP_Page();
            break;
        default:
            Init_Disp_Network_Wifi_Page();
            break;
    }
}

// UP and DOWN move the highlight and preview the page beside it, OK chooses the mode without
// leaving the list, and RIGHT chooses it and gives the focus to the page's first control. The
// chosen mode, not the highlighted one, is what save_and_reboot stores.
int OsdCtl_Network_List_Porc(int id, int code, void*, const OsdMsg*) {
    CtlListBox& list = g_mode_list;
    switch (code) {
        case kOsdFocusCode:
            draw_mode(0);
            break;
        case KEY_UP:
        case KEY_DOWN:
            // The old item is drawn normal before `current` changes, because the drawing works on
            // the current item.
            draw_mode(1);
            list.current = Ctl_StepItem(list.current, list.count, code == KEY_DOWN ? 1 : -1);
            draw_mode(0);
            // Passing onto either Wi-Fi mode runs a new survey, which drops the chosen network and
            // picks the configured one again if it is found.
            draw_mode_page(list.current);
            break;
        case KEY_OK:
            CtlListBox_Select(&list);
            draw_mode(0);
            break;
        case KEY_RIGHT: {
            static const int kFirstControl[kModeCount] = {kNetHostNameBox, kNetPppoeAccountBox,
                                                          kNetAddressBox, kNetWifiList, kNetWifiStaticList};
            // A Wi-Fi mode without a network found keeps the keys here.
            if (list.current >= kWifiDhcpMode && g_wifi_list.count == 0) break;
            if (list.current == kStaticMode) g_marker_shown = false;
            CtlListBox_Select(&list);
            SendSoftMsg(kFirstControl[list.current], kOsdFocusCode);
            draw_mode(1);
            break;
        }
        case KEY_MENU:
        case KEY_LEFT:
            SendSoftMsg(kNetworkItem, kOsdFocusCode);
            draw_mode(1);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// ---- Host-name and PPPoE boxes

struct BoxKeys {
    int id;
    int right, down, up, left, menu;
};
// The vertical moves wrap through the OK button: from the host-name box UP and DOWN both reach it,
// while on the PPPoE page UP from the account goes to the password. MENU leads back to the mode
// list from each of the three boxes.
constexpr BoxKeys kBoxKeys[] = {
    {kNetHostNameBox, kNetOkButton, kNetOkButton, kNetOkButton, kNetModeList, kNetModeList},
    {kNetPppoeAccountBox, kNetPppoePasswordBox, kNetPppoePasswordBox, kNetPppoePasswordBox, kNetModeList,
     kNetModeList},
    {kNetPppoePasswordBox, kNetOkButton, kNetOkButton, kNetPppoeAccountBox, kNetPppoeAccountBox,
     kNetModeList},
};

// Handles the host-name and PPPoE boxes alike, with the differences held in kBoxKeys. A control
// registered with this procedure needs a row there, since the direction keys and MENU read their
// target from it.
int OsdCtl_Network_Text_Proc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    const BoxKeys* keys = nullptr;
    for (const BoxKeys& k : kBoxKeys)
        if (k.id == id) keys = &k;
    int next = -1;
    switch (code) {
        case kOsdFocusCode:
            box_draw(id, 0);
            return 0;
        case KEY_OK:
            Keyboard_Open(id, box->text);
            return 0;
        case KEY_RIGHT:
            next = keys->right;
            break;
        case KEY_DOWN:
            next = keys->down;
            break;
        case KEY_UP:
            next = keys->up;
            break;
        case KEY_LEFT:
            next = keys->left;
            break;
        case KEY_MENU:
            next = keys->menu;
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    SendSoftMsg(next, kOsdFocusCode);
    box_draw(id, 1);
    return 0;
}

// ---- Static-IP page

int group_limit(int box, int group) {
    return group == 0 && box != kNetAddressBox + 1 ? 223 : 255;
}

// Each group takes four characters, three digit places and a separator, so group 2 starts at
// buffer[8]. k from 0 to 2 is a digit place and k = 3 the separator.
char& at(StaticIpEntry* e, int k) {
    return e->buffer[4 * e->group + k];
}

// The separator counts too, so the result is the number of digits plus one: 1 for an empty group
// and 4 for a full one. load_entry puts a '.' at buffer[15] as well, which makes this hold for the
// last group.
int non_blanks(const StaticIpEntry* e) {
    int n = 0;
    for (int k = 0; k < 4; k++) n += e->buffer[4 * e->group + k] != ' ';
    return n;
}

// Clears the three digit places but keeps the separator, and leaves the cursor at the group's
// right end, where digits are entered.
void blank_group(StaticIpEntry* e) {
    for (int k = 0; k < 3; k++) at(e, k) = ' ';
    e->column = 3;
    e->selected = 0;
}

// The cursor stands before at(column), so column 3 is behind the last digit. Digits are
// right-aligned, and this moves the cursor over leading blanks: with "  7" and column 0 it stops
// at column 2.
void skip_blanks(StaticIpEntry* e) {
    for (int i = 0; i < 4 && e->column < 3 && at(e, e->column) == ' '; i++) e->column++;
}

bool blank_before_cursor(StaticIpEntry* e) {
    return e->column == 0 || at(e, e->column - 1) == ' ';
}

// Inserts a digit left of the cursor by shifting what stands before it one place to the left. A
// selected "192" followed by 7, 5, 9 becomes "  7", " 75", "759" and is then capped to the group's
// limit.
void type_digit(StaticIpEntry* e, int box, char digit) {
    // A selected group is replaced as a whole by the first digit typed.
    if (e->selected) blank_group(e);
    skip_blanks(e);
    // Three digits already, or nothing left of the cursor to make room in: refused.
    if (non_blanks(e) > 3 || e->column == 0 || at(e, 0) != ' ') return;
    // Just the part left of the cursor moves; digits to its right stay. In " 12" with the cursor
    // at column 2, typing 0 gives "102".
    memmove(&at(e, 0), &at(e, 1), size_t(e->column - 1));
    at(e, e->column - 1) = digit;
    // The limit is tested once the group has three digits, as two digits cannot exceed it. Both
    // limits are three digits long, so the copy fills the group exactly.
    if (at(e, 0) != ' ') {
        const int limit = group_limit(box, e->group);
        if (atoi(std::string(&at(e, 0), 3).c_str()) > limit) {
            char text[4];
            snprintf(text, sizeof text, "%d", limit);
            memcpy(&at(e, 0), text, 3);
        }
    }
    // A full group passes the entry on to the next one, selected so that typing replaces it. The
    // last group has no successor and keeps the cursor.
    if (e->group <= 2 && non_blanks(e) == 4) {
        e->group++;
        e->column = 3;
        e->selected = 1;
    }
}

// A selected group is cleared whole. Otherwise the digit before the cursor goes and the rest moves
// right: "192" with the cursor at its end becomes " 19".
void backspace(StaticIpEntry* e) {
    if (e->selected) {
        blank_group(e);
        return;
    }
    if (e->group == 0 && e->column == 0) return;
    // With no digit before the cursor, the deletion carries on at the end of the previous group
    // and takes one digit there, as that group is entered unselected.
    if (blank_before_cursor(e) && e->group > 0) {
        e->group--;
        e->column = 3;
    }
    if (e->column == 0) return;
    memmove(&at(e, 1), &at(e, 0), size_t(e->column - 1));
    at(e, 0) = ' ';
}

// The first press on a selected group with digits just drops the selection with the cursor at the
// end; the next one enters the following group and selects it. A selected blank group is left at
// once.
void cursor_right(StaticIpEntry* e) {
    // Position 15 is group 3, column 3, the end of the address. Stopping there keeps group at 3 or
    // below, and with it the buffer index in range.
    if (4 * e->group + e->column > 14) return;
    if (e->selected && !blank_before_cursor(e)) {
        e->selected = 0;
        e->column = 3;
        return;
    }
    if (e->column < 3) {
        e->column++;
    } else {
        e->group++;
        e->column = 3;
        e->selected = 1;
    }
    skip_blanks(e);
}

// On a selected group with digits the selection is dropped and the cursor steps over the last
// digit to column 2. When no digit is left before the cursor, the previous group is entered at its
// end, selected; in group 0 the cursor stays.
void cursor_left(StaticIpEntry* e) {
    if (e->group == 0 && e->column == 0) return;
    if (e->selected && !blank_before_cursor(e)) {
        e->selected = 0;
        e->column = 2;
    } else if (e->column > 0 && !blank_before_cursor(e)) {
        e->column--;
    } else if (e->group > 0) {
        e->group--;
        e->column = 3;
        e->selected = 1;
    }
}

// The entry's buffer from a box's text: the 15-character form whatever the text held.
void load_entry(StaticIpEntry* e, const char* text) {
    // Characters are taken by position, not parsed, so the text must already have its groups in
    // three-character columns, as draw_entry writes them. An empty text gives four blank groups.
    const size_t length = strnlen(text, 15);
    for (size_t i = 0; i < 16; i++) e->buffer[i] = i % 4 == 3 ? '.' : i < length ? text[i] : ' ';
    e->buffer[16] = '\0';
    e->group = 0;
    e->column = 3;
    e->selected = 1;
}

// Paints the blank picture at gPosHiLightNow, so it has to run before that area is moved to the
// new cursor place.
void erase_marker() {
    if (g_marker_shown) Osd_Show_Picture("/comm/ctl_highlight_flag_no.jpg", gPosHiLightNow);
    g_marker_shown = false;
}

// The box's text from the entry, drawn focused with its selected group and the cursor marker.
void draw_entry(int id, CtlEdit* box) {
    // The box's text is overwritten at each step and not just on leaving, so there is no earlier
    // value to return to. The copy comes before box_draw, which draws from the record.
    memcpy(box->text, g_entry.buffer, 15);
    box->text[15] = '\0';
    box_draw(id, 0);
    // The selected group is drawn again in inverted colours over the box; a blank group has
    // nothing to invert. The colours are put back afterwards for the text drawn next.
    if (g_entry.selected && non_blanks(&g_entry) > 1) {
        b_VIDEO_SetTextColor(kCtlWhite);
        b_VIDEO_SetTextBgColor(0);
        const std::string group(&g_entry.buffer[4 * g_entry.group], 3);
        // A character is 11 pixels wide, so a group with its separator takes 44.
        b_TextOut(0, box->x + 44 * g_entry.group, box->y, group.c_str(), 1, 0);
        b_VIDEO_SetTextColor(0);
        b_VIDEO_SetTextBgColor(kCtlFocusColour);
    }
    g_light_flag_location = uint8_t(g_entry.column + 4 * g_entry.group);
    erase_marker();
    gPosHiLightPre = gPosHiLightNow;
    // The marker follows the cursor position in characters: group 1, column 3 is position 7, which
    // in a box at x = 462 puts it at 462 + 77 - 4 = 535.
    gPosHiLightNow = {0, box->x + 11 * g_light_flag_location - 4, box->y + 21, 14, 9};
    Osd_Show_Picture("/comm/ctl_highlight_flag_focus.jpg", gPosHiLightNow);
    g_marker_shown = true;
}

// The four boxes share the single g_entry, reloaded from the box's text whenever a box gets the
// focus. Keys not handled here, OK among them, are ignored with result 0.
int OsdCtl_Network_StaticIP_Proc(int id, int code, void* data, const OsdMsg*) {
    auto* box = static_cast<CtlEdit*>(data);
    switch (code) {
        case kOsdFocusCode:
            load_entry(&g_entry, box->text);
            draw_entry(id, box);
            break;
        case KEY_1:
        case KEY_2:
        case KEY_3:
        case KEY_4:
        case KEY_5:
        case KEY_6:
        case KEY_7:
        case KEY_8:
        case KEY_9:
        case KEY_0:
        case KEY_BACKSPACE:
        case KEY_RIGHT:
        case KEY_LEFT:
            StaticIp_EntryStep(&g_entry, id, code);
            draw_entry(id, box);
            break;
        case KEY_UP:
        case KEY_DOWN: {
            g_entry.column = 3;
            g_entry.group = 0;
            box_draw(id, 1);
            // No further draw_entry follows when the OK button takes the focus, so the marker is
            // erased here. Between two address boxes the next box's draw_entry erases it.
            if (code == KEY_DOWN && id == kNetDnsBox) {
                erase_marker();
                g_entry.selected = 0;
                SendSoftMsg(kNetOkButton, kOsdFocusCode);
                break;
            }
            // UP adds 3 modulo 4, which is one step back: from the first box it wraps to
            // kNetDnsBox. DOWN does not wrap, since the DNS box was handled above.
            const int step = code == KEY_UP ? 3 : 1;
            SendSoftMsg(kNetAddressBox + (id - kNetAddressBox + step) % 4, kOsdFocusCode);
            break;
        }
        case KEY_MENU:
            // In Wi-Fi static mode this page replaced the network list, so going back draws the
            // Wi-Fi page again, with a new survey.
            if (g_mode_list.selected == kWifiStaticMode) {
                SendSoftMsg(kNetModeList, kOsdFocusCode);
                Init_Disp_Network_Wifi_Page();
                break;
            }
            erase_marker();
            g_entry.selected = 0;
            SendSoftMsg(kNetModeList, kOsdFocusCode);
            box_draw(id, 1);
            break;
        default:
            break;
    }
    return 0;
}

// ---- Wi-Fi lists

const char* signal_picture(int value) {
    static const char* const kPictures[] = {
        "/comm/network_wifi_signal_0.jpg", "/comm/network_wifi_signal_1.jpg",
        "/comm/network_wifi_signal_2.jpg", "/comm/network_wifi_signal_3.jpg",
        "/comm/network_wifi_signal_4.jpg"};
    if (value <= 20) return kPictures[0];
    if (value <= 40) return kPictures[1];
    if (value <= 60) return kPictures[2];
    if (value <= 80) return kPictures[3];
    return kPictures[4];
}

// The match is exact, so any other encryption text, an empty one included, counts as protected and
// leads to the password keyboard.
bool open_network(int k) {
    return strcmp(wifi_text(k, WIFI_ENCRYPTION), "NONE") == 0;
}

void draw_wifi(int id, int code) {
    CtlListBoxWifiDefaultProc(id, code, &g_wifi_list);
}

// The static-IP page after a Wi-Fi network was chosen on list 105.
void wifi_static_page() {
    Osd_Show_Picture("/diff/ctl_net_wifi_staticip_from_keyboard_page.jpg", gPosMain);
    Init_Disp_Network_StaticIP_Page();
    SendSoftMsg(kNetAddressBox, kOsdFocusCode);
}

// Serves both Wi-Fi lists on one record; the id decides where OK leads for an open network. UP and
// DOWN do nothing on an empty list.
int OsdCtl_Network_Wifi_Proc(int id, int code, void*, const OsdMsg*) {
    CtlListBox& list = g_wifi_list;
    switch (code) {
        case kOsdFocusCode:
            if (list.current < list.count) draw_wifi(id, 0);
            break;
        case KEY_UP:
        case KEY_DOWN:
            if (list.count == 0) break;
            draw_wifi(id, 1);
            list.current = Ctl_StepItem(list.current, list.count, code == KEY_DOWN ? 1 : -1);
            draw_wifi(id, 0);
            break;
        case KEY_MENU:
        case KEY_LEFT:
            SendSoftMsg(kNetModeList, kOsdFocusCode);
            if (list.current < list.count) draw_wifi(id, 1);
            break;
        case KEY_OK:
            if (list.current >= list.count) break;
            // The choice is made before the encryption is looked up and before the keyboard opens,
            // because Network_Wifi_SetChosenPassword writes to the chosen network. An open network
            // on kNetWifiList goes straight to the OK button's KEY_OK, which saves and reboots
            // without a further key.
            CtlListBox_Select(&list);
            draw_wifi(id, 0);
            if (!open_network(list.selected))
                Keyboard_Open(id, nullptr);
            else if (id == kNetWifiList)
                SendSoftMsg(kNetOkButton, KEY_OK);
            else
                wifi_static_page();
            break;
        // RIGHT has no target here and is accepted silently instead of being reported as an
        // unknown code.
        case KEY_RIGHT:
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// ---- OK button

// The addresses are checked for the static modes, and a Wi-Fi mode needs its chosen network.
bool form_ok() {
    const int mode = g_mode_list.selected;
    if ((mode == kStaticMode || mode == kWifiStaticMode) && config_standard_form() != 0) return false;
    if ((mode == kWifiDhcpMode || mode == kWifiStaticMode) && chosen_network() < 0) return false;
    return true;
}

// Checks the form, saves the chosen mode's settings and then the mode itself, and reboots. Nothing
// is saved if the check fails.
void save_and_reboot() {
    Clear_Osd_Area(&gPosRecList);
    if (!form_ok()) {
        Osd_Show_Picture("/diff/notice_staticip_form_err_page.jpg", gPosCaution);
        // The notice stays for three seconds, during which this thread handles no keys. The menu
        // and the network page are then drawn again, with the OK button focused because the focus
        // has not moved.
        board_sleep(3);
        Main_Menu_Init();
        Disp_Network_List_Page();
        ok_draw(0);
        return;
    }
    // The ids to save for each mode, with -1 as filler. Mode 4 needs both the Wi-Fi network and
    // the addresses. A selection outside the table falls back to row 0.
    static const int kSaves[kModeCount][2] = {{kNetHostNameBox, -1},
                                              {kNetPppoeAccountBox, -1},
                                              {kNetAddressBox, -1},
                                              {kNetWifiList, -1},
                                              {kNetWifiList, kNetAddressBox}};
    for (int id : kSaves[g_mode_list.selected < kModeCount ? g_mode_list.selected : 0])
        if (id >= 0) Osd_Para_Save(id);
    Osd_Para_Save(kNetModeList);
    Osd_SettingsSaved_Reboot();
}

// The first control of the page a control belongs to.
int first_of_page(int id) {
    if (id == kNetHostNameBox) return kNetHostNameBox;
    if (id == kNetPppoeAccountBox || id == kNetPppoePasswordBox) return kNetPppoeAccountBox;
    if (id >= kNetAddressBox && id <= kNetDnsBox) return kNetAddressBox;
    return kNetModeList;
}

// ---- Creation helpers

CtlEdit text_box(int x, int y, int width, int height, uint8_t length, uint8_t secret) {
    // Value-initialised, so fields not set below, such as the text, start as zero.
    CtlEdit box{};
    box.digit_style = 1;
    box.length = length;
    box.x = x;
    box.y = y;
    box.width = width;
    box.height = height;
    box.secret = secret;
    return box;
}

// Text boxes are kind 3, the address boxes kind 2.
void register_box(int id, CtlEdit* box, OsdCtlProc proc, int kind = 3) {
    Osd_Ctl_Register(id, kind, proc, box);
}
}  // namespace

// Remembers which control gave it the focus, so that UP and LEFT return there, while RIGHT and
// DOWN go to the first control of that page. Coming from the PPPoE password box, RIGHT leads to
// the account box.
int OsdCtl_NetworkOKPorc(int id, int code, void* data, const OsdMsg*) {
    auto* button = static_cast<CtlStatic*>(data);
    switch (code) {
        case kOsdFocusCode:
            // The keyboard is not remembered as the origin, so UP and LEFT still lead to the
            // control noted before it was opened.
            if (OsdFocus_Previous() != kKeyboardCtl) g_ok_came_from = OsdFocus_Previous();
            CtlStaticDefaultProc(id, 0, button);
            break;
        case KEY_OK:
            save_and_reboot();
            break;
        case KEY_MENU:
            SendSoftMsg(kNetModeList, kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        case KEY_UP:
        case KEY_LEFT:
            SendSoftMsg(g_ok_came_from, kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        case KEY_RIGHT:
        case KEY_DOWN:
            SendSoftMsg(first_of_page(g_ok_came_from), kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// Changes the entry and draws nothing; the caller shows the result with draw_entry. `box` is the
// control's id and matters just for the limit of the first group. Other codes leave the entry as
// it is.
void StaticIp_EntryStep(StaticIpEntry* e, int box, int code) {
    if (code >= KEY_1 && code <= KEY_0)
        type_digit(e, box, code == KEY_0 ? '0' : char('0' + code));
    else if (code == KEY_BACKSPACE)
        backspace(e);
    else if (code == KEY_RIGHT)
        cursor_right(e);
    else if (code == KEY_LEFT)
        cursor_left(e);
}

// Stores the password in the chosen network's entry in `wifies`, from where Network_Wifi_ParaSave
// writes it out. Without a chosen network nothing happens. Text beyond kWifiPasswordSize - 1
// characters is cut.
void Network_Wifi_SetChosenPassword(const char* password) {
    const int k = chosen_network();
    if (k < 0) return;
    char* field = reinterpret_cast<char*>(wifi_entry(k) + WIFI_PASSWORD);
    memset(field, 0, kWifiPasswordSize);
    snprintf(field, kWifiPasswordSize, "%s", password);
}

// Puts the configured network's name behind the survey's entries, cut to 31 characters, or an
// empty text if none is stored.
void Network_Wifi_ParaRead(int) {
    char* name = reinterpret_cast<char*>(wifies + kWifiConfiguredName);
    memset(name, 0, 32);
    snprintf(name, 32, "%s", iniparser_getstring(NET_WAY_INI, "wifi:essid", "").c_str());
}

// Writes the chosen network from the survey's data, and leaves the file alone if there is none.
// For an open network the wifi:wifipwd value already in the file is kept.
void Network_Wifi_ParaSave(int) {
    const int k = chosen_network();
    if (k < 0) return;
    iniparser_setstring(NET_WAY_INI, "wifi:essid", wifi_text(k, WIFI_NAME));
    iniparser_setstring(NET_WAY_INI, "wifi:enctype", wifi_text(k, WIFI_ENCRYPTION));
    if (!open_network(k)) iniparser_setstring(NET_WAY_INI, "wifi:wifipwd", wifi_text(k, WIFI_PASSWORD));
    iniparser_setstring(NET_WAY_INI, "wifi:auth", wifi_text(k, WIFI_AUTH));
    iniparser_setstring(NET_WAY_INI, "wifi:networktype", wifi_text(k, WIFI_TYPE));
}

// ---- Pages

void Init_Disp_Network_List_Page() {
    // The stored values are read first, as the pages draw the boxes from their records.
    for (int id : {kNetModeList, kNetHostNameBox, kNetPppoeAccountBox, kNetAddressBox}) Osd_Para_Read(id);
    Disp_Network_List_Page();
    g_mode_list.current = 0;
}

void Disp_Network_List_Page() {
    show("/comm/ctl_lev1_no_page.jpg", gPosition1);
    // `current` serves as the drawing position here and is set back to 0 afterwards, matching the
    // DHCP page drawn beside the list. The chosen mode in `selected` is not touched.
    for (uint8_t i = 0; i < g_mode_list.count; i++) {
        g_mode_list.current = i;
        draw_mode(1);
    }
    ok_draw(1);
    g_mode_list.current = 0;
    Init_Disp_Network_Dhcp_Page();
}

void Init_Disp_Network_Dhcp_Page() {
    // The page picture goes first; the box and the button are drawn over it.
    show("/diff/ctl_network_dhcp_ini_page.jpg", gPosition2);
    box_draw(kNetHostNameBox, 1);
    ok_draw(1);
}

void Init_Disp_Network_Pppoe_Page() {
    show("/diff/ctl_network_pppoe_ini_page.jpg", gPosition2);
    box_draw(kNetPppoeAccountBox, 1);
    box_draw(kNetPppoePasswordBox, 1);
    ok_draw(1);
}

void Init_Disp_Network_StaticIP_Page() {
    show("/diff/ctl_network_staticip_ini_page.jpg", gPosition2);
    // The page is drawn afresh: no cursor marker to erase.
    g_marker_shown = false;
    for (int id = kNetAddressBox; id <= kNetDnsBox; id++) box_draw(id, 1);
    ok_draw(1);
}

// Surveys the networks and rebuilds the shared list from the result. The old list and the choice
// are cleared beforehand, so a mode change cannot keep an index into an outdated list.
void Init_Disp_Network_Wifi_Page() {
    show("/diff/ctl_lev3_wifi_search.jpg", gPosition2);
    memset(wifies, 0, kWifiListSize);
    for (CtlWifiItem& item : g_wifi_items) item.shown = 0;
    g_wifi_list.count = 0;
    g_wifi_list.current = 0;
    g_wifi_list.selected = g_wifi_list.prev_selected = kCtlNone;
    // A failed survey is logged and the page goes on with the count found in `wifies`, zero if
    // nothing was written there. The "not found" picture is for a survey that succeeded without a
    // network.
    if (Kel_Wifi_Survey(wifies) != 0) {
        Kel_PrintSysError("Open wifilist");
    } else if (wifi_count() == 0) {
        show("/diff/ctl_lev3_wifi_notfound.jpg", gPosition2);
        return;
    }
    const int count = wifi_count();
    for (int k = 0; k < count; k++) {
        CtlWifiItem& item = g_wifi_items[k];
        item.shown = 1;
        snprintf(item.name, sizeof item.name, "%.31s", wifi_text(k, WIFI_NAME));
        const int signal = atoi(wifi_text(k, WIFI_SIGNAL));
        printf("get signal: %d\n", signal);
        item.signal_pic = signal_picture(signal);
        item.lock_pic = open_network(k) ? nullptr : "/comm/network_wifi_pw.jpg";
    }
    g_wifi_list.count = uint8_t(count);
    // This has to come after the memset above, which also clears the configured name compared
    // below.
    Osd_Para_Read(kNetWifiList);
    const char* configured = reinterpret_cast<const char*>(wifies + kWifiConfiguredName);
    // Marks the configured network as chosen, so OK can save it again without a new choice. If two
    // entries have the same name the first one wins; without a match nothing is chosen.
    for (int k = 0; k < count; k++) {
        if (strncmp(wifi_text(k, WIFI_NAME), configured, 32) == 0) {
            g_wifi_list.selected = g_wifi_list.prev_selected = uint8_t(k);
            break;
        }
    }
    show("/comm/ctl_lev2_no_page.jpg", gPosition2);
    // As with the mode list, `current` walks through the items to draw them normal and is then
    // reset to the first. The shared record lets this drawing serve both Wi-Fi modes.
    for (uint8_t k = 0; k < count; k++) {
        g_wifi_list.current = k;
        draw_wifi(kNetWifiList, 1);
    }
    g_wifi_list.current = 0;
}

// ---- Creators

void KelOsdCreat_Network_SetListBox() {
    static const char* const kPictures[kModeCount][2] = {
        {"/diff/ctl_network_dhcp_focus.jpg", "/diff/ctl_network_dhcp_normal.jpg"},
        {"/diff/ctl_network_pppoe_focus.jpg", "/diff/ctl_network_pppoe_normal.jpg"},
        {"/diff/ctl_network_staticip_focus.jpg", "/diff/ctl_network_staticip_normal.jpg"},
        {"/comm/ctl_network_wifi_focus.jpg", "/comm/ctl_network_wifi_normal.jpg"},
        {"/diff/ctl_network_wifi_staticip_focus.jpg", "/diff/ctl_network_wifi_staticip_normal.jpg"},
    };
    for (int i = 0; i < kModeCount; i++)
        g_mode_items[i] = {0, {0, 278, 93 + 31 * i, 184, 31}, kPictures[i][0], kPictures[i][1], nullptr};
    g_mode_list = {0, kModeCount, 0, 0, kCtlNone, g_mode_items, nullptr};
    Osd_Ctl_Register(kNetModeList, 4, OsdCtl_Network_List_Porc, &g_mode_list);
}

void KelOsdCreat_Network_Set_DhcpLev3() {
    g_host_name = text_box(460, 129, 174, 31, 16, 0);
    register_box(kNetHostNameBox, &g_host_name, OsdCtl_Network_Text_Proc);
}

void KelOsdCreat_Network_Set_PppoeLev3() {
    g_pppoe_account = text_box(460, 129, 140, 22, 16, 0);
    // The last argument marks this box's text as secret; the account box passes 0.
    g_pppoe_password = text_box(460, 192, 140, 22, 16, 1);
    register_box(kNetPppoeAccountBox, &g_pppoe_account, OsdCtl_Network_Text_Proc);
    register_box(kNetPppoePasswordBox, &g_pppoe_password, OsdCtl_Network_Text_Proc);
}

void KelOsdCreat_Network_Set_StaticIPLev3() {
    static const int kY[4] = {128, 192, 255, 319};
    for (int i = 0; i < 4; i++) {
        // Fifteen characters are four groups of three digits and three separators. The boxes take
        // consecutive ids from kNetAddressBox, which the wrap-around in
        // OsdCtl_Network_StaticIP_Proc counts on.
        g_addresses[i] = text_box(462, kY[i], 140, 22, 15, 0);
        register_box(kNetAddressBox + i, &g_addresses[i], OsdCtl_Network_StaticIP_Proc, 2);
    }
}

void KelOsdCreat_Network_Set_WifiLev3() {
    for (int k = 0; k < kWifiEntries; k++)
        g_wifi_items[k] = {0,
                           0,
                           {0, 472, 92 + 23 * k, 161, 23},
                           "/comm/network_wifi_item_focus.jpg",
                           "/comm/net_wifi_item_normal.jpg",
                           {},
                           nullptr,
                           nullptr};
    // The list starts empty and without a choice; Init_Disp_Network_Wifi_Page fills it from the
    // survey.
    g_wifi_list = {0, 0, 0, kCtlNone, kCtlNone, nullptr, g_wifi_items};
    Osd_Ctl_Register(kNetWifiList, 4, OsdCtl_Network_Wifi_Proc, &g_wifi_list);
}

// Registers the same record under a second id, so both lists share networks, highlight and choice,
// and a password typed from either goes to the same entry.
void KelOsdCreat_Network_Set_WifiStaticipLev3() {
    Osd_Ctl_Register(kNetWifiStaticList, 4, OsdCtl_Network_Wifi_Proc, &g_wifi_list);
}
