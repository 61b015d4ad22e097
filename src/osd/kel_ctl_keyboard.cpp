// On-screen keyboard.
#include "osd/kel_ctl_keyboard.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_network_set.h"
#include "osd/kel_ctl_setup_remoteass.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_video_font.h"

// Edits one line of text with the remote's keys and hands it to the control that asked for it.
// KelOsdCreat_Keyboard_ListBox must run first, since drawing and moving read the cell table it
// installs. Keyboard_Open notes the caller and loads the line; the key procedure then moves the
// focus, edits and redraws the whole page for each key. OK, cancel or MENU leads to
// deal_key_board_return, which delivers or drops the line and rebuilds the caller's page. The
// record's line and length and the cursor g_light_flag_location change together, with the cursor
// kept within 0 to length.
CtlKeyboard gCtlKeyboardListBox;
uint8_t g_virtual_keyboard_x = 0;
uint8_t g_virtual_keyboard_y = 0;
uint8_t g_light_flag_location = 0;
uint8_t g_caps_flag = 0;

namespace {

// The letters of the cells, row by row; a key wider than one cell repeats its letter.
constexpr const char* kLayout[kKeyboardRows] = {"CCBBEELLRR", "1234567890", "qwertyuiop",
                                                "asdfghjkl@", "zxcvbnm._-", "N     OOAA"};
// Capitals in the layout are commands or this empty cell, so they never clash with the typed
// letters: 'n' is a character, 'N' is nothing.
constexpr char kEmpty = 'N';

// The callers whose line is a password: shown as asterisks.
bool secret_caller(int caller) {
    return caller == kRemoteAssRouterPasswordBox || caller == kNetPppoePasswordBox ||
           caller == kNetWifiList || caller == kNetWifiStaticList;
}

// The longest line a caller takes.
size_t line_limit(int caller) {
    // Checked only when a character is inserted: a longer text passed in at opening stays whole
    // but cannot grow until it is shortened below the limit.
    return caller == kRemoteAssPhoneBox || caller == kNetPppoePasswordBox ? 15 : 29;
}

// The name of a key's pictures after "/comm/kb/kb_".
std::string picture_name(char letter) {
    switch (letter) {
        case '@':
            return "char_at";
        case '.':
            return "char_dot";
        case '_':
            return "underline";
        case '-':
            return "hengxian";
        case ' ':
            return "space";
        case 'C':
            return "caps";
        case 'B':
            return "back";
        case 'E':
            return "clear";
        case 'L':
            return "arrow_left";
        case 'R':
            return "arrow_right";
        case 'O':
            return "ok";
        case 'A':
            return "cancel";
        default:
            break;
    }
    // The digit 7 gives "num_7" and the letter q gives "alpha_q".
    return (letter >= '0' && letter <= '9' ? "num_" : "alpha_") + std::string(1, letter);
}

std::array<const KeyboardKey*, kKeyboardRows * kKeyboardCols> g_table;
int g_caller = -1;  // the control that opened the keyboard; -1 while none did

// Builds the keys once: one per run of equal letters in a row, each cell pointing to its key.
void build_table() {
    // Both containers outlive the call because the cells point into them. The deque matters:
    // adding a path leaves the earlier strings in place, so the c_str() pointers already stored in
    // keys stay valid.
    static std::vector<KeyboardKey> keys;
    static std::deque<std::string> paths;
    if (!keys.empty()) return;
    // The cells take addresses inside this vector while it grows, so it must not reallocate. There
    // can be no more keys than cells.
    keys.reserve(g_table.size());
    for (int row = 0; row < kKeyboardRows; row++) {
        for (int col = 0; col < kKeyboardCols; col++) {
            const char letter = kLayout[row][col];
            if (col == 0 || kLayout[row][col - 1] != letter) {
                // The picture stands at the first cell of the run. OK starts at column 6 of row 5,
                // so x is 4 + 44 * 6 = 268 and y is 47 + 38 * 5 = 237.
                KeyboardKey k{uint8_t(letter == 'C'), letter, 4 + 44 * col, 47 + 38 * row, nullptr, nullptr};
                if (letter != kEmpty) {
                    const std::string base = "/comm/kb/kb_" + picture_name(letter);
                    k.focus_pic = paths.emplace_back(base + "_focus.jpg").c_str();
                    k.normal_pic = paths.emplace_back(base + "_normal.jpg").c_str();
                }
                keys.push_back(k);
            }
            g_table[size_t(row * kKeyboardCols + col)] = &keys.back();
        }
    }
}

// Does no wrapping of its own: col must be 0 to 9 and row 0 to 5.
char letter_at(int col, int row) {
    return g_table[size_t(row * kKeyboardCols + col)]->letter;
}

// The arrow keys move the focused cell over a key's other cells and the empty cell.
void move_focus(int code, int& col, int& row) {
    if (code == KEY_RIGHT || code == KEY_LEFT) {
        // Going left adds 9 modulo 10, which is one step back without a negative remainder.
        const int step = code == KEY_RIGHT ? 1 : kKeyboardCols - 1;
        const char left_behind = letter_at(col, row);
        // The widest walk is five steps: right from the space key at column 1 passes columns 2 to
        // 5 and stops on OK at 6. Seven tries therefore suffice for this layout and bound the
        // loop.
        for (int i = 0; i < 7; i++) {
            col = (col + step) % kKeyboardCols;
            const char c = letter_at(col, row);
            if (c != left_behind && c != kEmpty) break;
        }
    } else if (code == KEY_UP || code == KEY_DOWN) {
        // The column is kept, then moved off the empty cell: down from 'z' lands on column 0 of
        // the last row and steps right to the space key.
        row = (row + (code == KEY_DOWN ? 1 : kKeyboardRows - 1)) % kKeyboardRows;
        const int step = col <= 5 ? 1 : kKeyboardCols - 1;
        for (int i = 0; i < 3 && letter_at(col, row) == kEmpty; i++) col = (col + step) % kKeyboardCols;
    }
    // The focus stands on the first column of its key.
    for (int i = 0; i < 7 && col > 0 && letter_at(col - 1, row) == letter_at(col, row); i++) col--;
}

void delete_before_cursor(CtlKeyboard* kb) {
    if (g_light_flag_location == 0 || kb->length == 0) return;
    // The count includes the ending zero. With "abcd" and the cursor at 2, the three bytes "cd"
    // and zero move over 'b', leaving "acd" and the cursor at 1.
    memmove(kb->line + g_light_flag_location - 1, kb->line + g_light_flag_location,
            size_t(kb->length - g_light_flag_location + 1));
    g_light_flag_location--;
    kb->length--;
}

void insert_at_cursor(CtlKeyboard* kb, char c) {
    if (kb->length >= line_limit(g_caller)) return;
    // Capitals are applied to the stored character only; digits and signs pass unchanged.
    if (g_caps_flag && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Opens a gap by moving the tail and its ending zero one place right, so the line stays ended
    // when typing in its middle.
    memmove(kb->line + g_light_flag_location + 1, kb->line + g_light_flag_location,
            size_t(kb->length - g_light_flag_location + 1));
    kb->line[g_light_flag_location] = c;
    kb->length++;
    g_light_flag_location++;
}

// Judges the key's layout letter before capitals are applied, so capital letters are rightly
// absent here.
bool typed_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '_' || c == '@' ||
           c == '-';
}

// A line counts when one of its first 20 characters is not a blank.
bool line_has_text(const CtlKeyboard* kb) {
    for (size_t i = 0; i < 20 && kb->line[i]; i++)
        if (kb->line[i] != ' ') return true;
    return false;
}

// OK on the focused key; true when the keyboard has ended.
bool act_on_key(CtlKeyboard* kb, const KeyboardKey& key) {
    // After cancel or OK the caller's page is already on the screen. The true result keeps the key
    // procedure from drawing the keyboard over it.
    switch (key.letter) {
        case 'C':
            g_caps_flag = !g_caps_flag;
            break;
        case 'B':
            delete_before_cursor(kb);
            break;
        case 'E':
            // All three are reset together: a cursor left beyond the new length would make the
            // byte counts in the insert and delete moves wrong.
            kb->length = 0;
            kb->line[0] = '\0';
            g_light_flag_location = 0;
            break;
        case 'L':
            if (g_light_flag_location > 0) g_light_flag_location--;
            break;
        case 'R':
            if (g_light_flag_location < kb->length) g_light_flag_location++;
            break;
        case 'A':
            deal_key_board_return(g_caller, 0);
            return true;
        case 'O':
            printf("OK input end quit!!");
            // A blank line ends like a cancel, so a text box keeps the text it had.
            deal_key_board_return(g_caller, line_has_text(kb) ? 1 : 0);
            return true;
        default:
            if (typed_character(key.letter))
                insert_at_cursor(kb, key.letter);
            else
                printf("\nvirtual_keyboard bad !!!!!!!!!");
            break;
    }
    return false;
}

template <class Record>
Record* record_of(int id) {
    // The cast is unchecked: id must belong to a control registered with this Record type. The
    // result is null while the control has no record.
    return static_cast<Record*>(gOsdControl[id].data);
}

// The box `id` drawn normal, when its page is built.
void box_normal(int id) {
    if (auto* box = record_of<CtlEdit>(id)) CtlEditTextDefaultProc(id, 1, box);
}

void ok_normal(int id) {
    if (auto* button = record_of<CtlStatic>(id)) CtlStaticDefaultProc(id, 1, button);
}

void show_page(const char* path) {
    Osd_Show_Picture(path, gPosMain);
}

// The Wi-Fi list's entries drawn normal, the highlight back on the chosen network, the focus back
// on the list.
void wifi_list_back(int list_id) {
    auto* list = record_of<CtlListBox>(list_id);
    if (list) {
        // The draw procedure gets only the list, so each entry in turn is made the current one.
        // That overwrites the highlight, which is why it is set again after the loop; a chosen
        // index outside the list falls back to entry 0.
        for (uint8_t i = 0; i < list->count; i++) {
            list->current = i;
            CtlListBoxWifiDefaultProc(list_id, 1, list);
        }
        list->current = list->selected < list->count ? list->selected : 0;
    }
    // Sent last, once the highlight is restored, and also when the list has no record.
    SendSoftMsg(list_id, kOsdFocusCode);
}
}  // namespace

void KelOsdCreat_Keyboard_ListBox() {
    build_table();
    gCtlKeyboardListBox = {};
    const uint8_t header[6] = {0, 3, 0, 0, 0, 0};
    memcpy(gCtlKeyboardListBox.header, header, sizeof header);
    // Set after the record was emptied, which also cleared this pointer.
    gCtlKeyboardListBox.table = g_table.data();
    Osd_Ctl_Register(kKeyboardCtl, 4, OsdCtl_Keyboard_ListBox_Porc, &gCtlKeyboardListBox);
}

void Keyboard_Open(int caller, const char* text) {
    // Kept apart from the focus history, and set before drawing because it decides whether the
    // line is shown as asterisks.
    g_caller = caller;
    OsdFocus_Set(caller);
    OsdFocus_Move(kKeyboardCtl);
    // Must precede init_display_keyboard, which takes the length and cursor from the line. Text
    // past 255 characters is cut, so the length fits its single byte.
    snprintf(gCtlKeyboardListBox.line, sizeof gCtlKeyboardListBox.line, "%s", text ? text : "");
    init_display_keyboard();
}

int init_display_keyboard() {
    CtlKeyboard* kb = &gCtlKeyboardListBox;
    Clear_Osd_Area(&gPosRecList);
    VIDEO_SetFont("d_16");
    kb->length = uint8_t(strlen(kb->line));
    g_light_flag_location = kb->length;
    printf("location is  %d\n", g_light_flag_location);
    g_virtual_keyboard_x = 0;
    g_virtual_keyboard_y = 0;
    return Draw_Keyboard();
}

int Draw_Keyboard() {
    const CtlKeyboard* kb = &gCtlKeyboardListBox;
    const int X = gPosPlayBackList.x, Y = gPosPlayBackList.y;
    // Another page may have drawn in between (a recorder's question): the keyboard's font again.
    VIDEO_SetFont("d_16");
    Kel_Osd_Display("/comm/kb/ctl_keyboard_page.jpg", 0, X, Y, 0, 0, 1, 1);
    // Only the picture is masked; the record keeps the real characters for the caller.
    const std::string shown = secret_caller(g_caller) ? std::string(kb->length, '*') : std::string(kb->line);
    b_VIDEO_SetTextColor(0);
    Put_String(X + 10, Y + 14, shown.c_str(), 0, 1);
    int width = 0;
    // Measures the text before the cursor as it is shown, asterisks included, so the mark below
    // the line matches a masked password too.
    Static_String_Length(shown.c_str(), g_light_flag_location, &width);
    Kel_Osd_Display("/comm/ctl_highlight_flag_focus.jpg", 0, X + 7 + width, Y + 40, 14, 9, 1, 1);
    // The page picture is drawn afresh each time, which removes the former focus; only the focused
    // key needs its own picture on top.
    const KeyboardKey* key = kb->table[g_virtual_keyboard_y * kKeyboardCols + g_virtual_keyboard_x];
    if (key->focus_pic) Kel_Osd_Display(key->focus_pic, 0, X + key->x, Y + key->y, 0, 0, 1, 1);
    // Drawn after the focus picture, so that a focused caps key shows both states at once. Cell 0
    // is the caps key by the layout.
    if (g_caps_flag) {
        const KeyboardKey* caps = kb->table[0];
        const bool focused = g_virtual_keyboard_x == 0 && g_virtual_keyboard_y == 0;
        Kel_Osd_Display(focused ? "/comm/kb/kb_caps_focus_select.jpg" : "/comm/kb/kb_caps_normal_select.jpg",
                        0, X + caps->x, Y + caps->y, 0, 0, 1, 1);
    }
    return 0;
}

int OsdCtl_Keyboard_ListBox_Porc(int, int code, void* data, const OsdMsg*) {
    auto* kb = static_cast<CtlKeyboard*>(data);
    printf("location is  %d\n", g_light_flag_location);
    int col = g_virtual_keyboard_x, row = g_virtual_keyboard_y;
    // Runs for each code, but leaves the cell unchanged for codes other than the arrows, since the
    // focus already stands on a key's first column.
    move_focus(code, col, row);
    g_virtual_keyboard_x = uint8_t(col);
    g_virtual_keyboard_y = uint8_t(row);
    switch (code) {
        // A shortcut for the caps key from wherever the focus is; the digit is not typed.
        case KEY_0:
            g_caps_flag = !g_caps_flag;
            break;
        case KEY_BACKSPACE:
            delete_before_cursor(kb);
            break;
        case KEY_MENU:
            deal_key_board_return(g_caller, 0);
            return 0;
        case KEY_OK:
            if (act_on_key(kb, *kb->table[row * kKeyboardCols + col])) return 0;
            break;
        default:
            break;
    }
    // Reached by unhandled codes as well, so a focus message for this control brings the keyboard
    // back with its line and cursor intact.
    Draw_Keyboard();
    return 0;
}

int deal_key_board_return(int caller, int accepted) {
    CtlKeyboard* kb = &gCtlKeyboardListBox;
    // The keyboard has no caller from here on; the rest works with the parameter.
    g_caller = -1;
    VIDEO_SetFont("15_19_d");
    // The line is delivered before it is zeroed below and before the page is rebuilt, so the
    // redrawn box can show the new text.
    if (accepted) {
        if (caller == kNetWifiList || caller == kNetWifiStaticList) {
            Network_Wifi_SetChosenPassword(kb->line);
        } else if (CtlEdit* box = (caller >= kRemoteAssNumberBox && caller <= kRemoteAssRouterPasswordBox) ||
                                          (caller >= kNetHostNameBox && caller <= kNetPppoePasswordBox)
                                      ? record_of<CtlEdit>(caller)
                                      : nullptr) {
            // Cut to what the box holds, with room for the ending zero.
            snprintf(box->text, sizeof box->text, "%.*s", int(sizeof box->text - 1), kb->line);
        }
    }
    memset(kb->line, 0, sizeof kb->line);
    kb->length = 0;
    Clear_Osd_Area(&gPosRecList);
    switch (caller) {
        case kRemoteAssNumberBox:
        case kRemoteAssPhoneBox:
        case kRemoteAssRouterNameBox:
        case kRemoteAssRouterPasswordBox:
            show_page("/diff/ctl_setup_remoteass_from_keyboard_page.jpg");
            Init_Disp_Setup_RemoteAss_Enable_Page();
            if (auto* radio = record_of<CtlRadioBox>(kRemoteAssRadio))
                CtlRadioBoxDefaultProc(kRemoteAssRadio, 1, radio);
            SendSoftMsg(caller, kOsdFocusCode);
            break;
        case kNetHostNameBox:
            show_page("/diff/ctl_net_dhcp_from_keyboard_page.jpg");
            SendSoftMsg(kNetHostNameBox, kOsdFocusCode);
            ok_normal(kNetOkButton);
            break;
        case kNetPppoeAccountBox:
        case kNetPppoePasswordBox:
            show_page("/diff/ctl_net_pppoe_from_keyboard_page.jpg");
            // Both boxes are drawn normal over the fresh page picture; the focus message then goes
            // to the one that opened the keyboard.
            box_normal(kNetPppoeAccountBox);
            box_normal(kNetPppoePasswordBox);
            ok_normal(kNetOkButton);
            SendSoftMsg(caller, kOsdFocusCode);
            break;
        case kNetWifiList:
            if (accepted) {
                // An accepted password acts as OK on the network page's button, so neither the
                // page nor the list is drawn again here.
                SendSoftMsg(kNetOkButton, KEY_OK);
                break;
            }
            show_page("/diff/ctl_net_wifi_from_keyboard_page.jpg");
            wifi_list_back(kNetWifiList);
            break;
        case kNetWifiStaticList:
            show_page("/diff/ctl_net_wifi_staticip_from_keyboard_page.jpg");
            if (!accepted) {
                wifi_list_back(kNetWifiStaticList);
                break;
            }
            // An accepted password on this list leads on to the address fields, while a cancel
            // returns to the list.
            Init_Disp_Network_StaticIP_Page();
            SendSoftMsg(kNetAddressBox, kOsdFocusCode);
            break;
        default:
            // Nothing here opened the keyboard: the keys go back to the live picture.
            SendSoftMsg(kDesktop, kOsdFocusCode);
            gDispStatus[kDispMenu] = kDispIdle;
            break;
    }
    return 0;
}
