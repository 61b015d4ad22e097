// On-screen keyboard (control 64): the owner types one line of text with the arrow and OK keys of
// the remote, on a page of 6 rows of 10 cells, some keys wider than one cell. A text box or a
// Wi-Fi list opens it with its own text; the keyboard gives the line back to that control (the
// box's text, or the chosen network's password), redraws the control's page and returns the focus.
//
// Menu thread ("MSG RECV") only, like every key procedure.
#pragma once

#include <cstdint>

#include "osd/kel_dvs_osd.h"

constexpr int kKeyboardCtl = 64;
constexpr int kKeyboardCols = 10;
constexpr int kKeyboardRows = 6;
constexpr size_t kKeyboardLineSize = 256;

// One key of the keyboard.
struct KeyboardKey {
    uint8_t caps;           // 1 on the caps key only
    char letter;            // the character typed, or 'C' caps, 'B' backspace, 'E' clear, 'L' and 'R'
                            // cursor, 'O' OK, 'A' cancel, 'N' the empty cell
    int x, y;               // the key's picture, from the top-left corner of the keyboard page
    const char* focus_pic;  // null for the empty cell
    const char* normal_pic;
};

// The record of control 64.
struct CtlKeyboard {
    uint8_t header[6];
    uint8_t length;                   // characters in the line
    char line[kKeyboardLineSize];     // the text being edited, ended
    const KeyboardKey* const* table;  // kKeyboardRows x kKeyboardCols cells, row by row
};
extern CtlKeyboard gCtlKeyboardListBox;

// The focused cell: always the first column of the focused key.
extern uint8_t g_virtual_keyboard_x, g_virtual_keyboard_y;
// The edit position (0 .. length); the static-IP page's cursor location while that page is open.
extern uint8_t g_light_flag_location;
// Capitals on (1) or off; kept from one opening to the next.
extern uint8_t g_caps_flag;

// Opens the keyboard for control `caller` with the line `text` (null: empty): the caller becomes
// the previous control, 64 the current one (no soft message), the keyboard page is drawn. The
// keyboard gives its result to this caller whatever else moves the focus while it is open.
void Keyboard_Open(int caller, const char* text);

// Draws the page with the cursor at the end of the line and the focus on the caps key; 0.
int init_display_keyboard();
// Draws the whole keyboard page; 0.
int Draw_Keyboard();
int OsdCtl_Keyboard_ListBox_Porc(int id, int code, void* data, const OsdMsg* msg);
// Ends the keyboard: when `accepted`, the line goes to the caller; then the caller's page is
// redrawn and the caller (or the network OK button, for an accepted Wi-Fi password on list 94)
// takes the focus. A caller without a page here hands the focus to the desktop. 0.
int deal_key_board_return(int caller, int accepted);
