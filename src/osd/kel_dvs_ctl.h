// Control kinds of the menu: the records a control's data points to (static pictures and buttons,
// number and text boxes, switch boxes, list boxes, check and radio boxes, file lists, progress
// bars), their drawing routines, their default procedures, which a page's key procedure calls to
// draw the control focused (code 0) or normal (code 1), and the key rules the pages share: the
// number entry of number boxes and the wrap-around of switch boxes and lists.
//
// The records are filled once by the creators at start-up and then changed by the pages' key
// procedures on the "MSG RECV" thread. Drawing goes through the screen (pictures shown at once,
// alpha flag 1) and the text output; an index outside its record's items is never read: the entry
// or mark it would pick is not drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osd/kel_dvs_osd.h"

// Colours of the controls, 1-5-5-5.
constexpr int kCtlFocusColour = 0x7F48;
constexpr int kCtlWhite = 0x7FFF;
constexpr int kCtlBarEmpty = 0x2153;

// A static picture, button, menu item or caution page.
struct CtlStatic {
    uint8_t focus;  // 1 focused, 0 normal; the tristate button: 0 normal, 1 focused, 2 active
    OsdArea area;
    const char* focus_pic;
    const char* normal_pic;
    const void* user;  // the page's: a question page's answer word, the tristate's third picture
};

// One element drawn on a progress bar or a caution page.
struct CtlItem {
    uint8_t focus;          // picks the picture of a picture item
    int kind;               // 0 text, anything else picture
    OsdArea area;           // a text item uses only layer, x and y
    const char* focus_pic;  // or the text of a text item
    const char* normal_pic;
};

// A static picture with items drawn over its focused picture (the no-channel question).
struct CtlStaticItems {
    uint8_t focus;
    OsdArea area;
    const char* focus_pic;
    const char* normal_pic;
    uint8_t count;
    CtlItem* items;
};

// A box's text holds any value the settings files hold (255 characters), so a stored text is
// never cut on its way through a box.
constexpr size_t kCtlTextSize = 256;

// A number box or a text box.
struct CtlEdit {
    uint8_t focus;
    uint8_t digit_style;      // 1 the highlighted digit pictures, 0 the normal ones
    uint8_t align;            // numbers: 0 right with leading zeros, 1 right with blanks, 2 left, 3 centred
    uint8_t length;           // digits shown, or the longest text shown uncut
    uint8_t entry;            // number boxes: 1 while digits are being typed
    char text[kCtlTextSize];  // the typed digits, or the box's text
    int value;                // the number shown
    int x, y;                 // top-left corner on layer 0
    int width;                // of one digit (number box) or of the box (text box)
    int height;
    uint8_t secret;  // text boxes: 1 for a password, drawn as one '*' per character
};

// A value chosen from a row of pictures.
struct CtlSwitchBox {
    uint8_t focus;
    uint8_t count;
    uint8_t current;  // the picture shown
    OsdArea area;
    const char* const* pictures;  // count paths
};

// One entry of the Wi-Fi list.
struct CtlWifiItem {
    uint8_t shown;  // 0: an empty entry, only its normal picture is drawn
    uint8_t focus;
    OsdArea area;
    const char* focus_pic;
    const char* normal_pic;
    char name[32];           // as shown; shortened in place when too long
    const char* signal_pic;  // or null
    const char* lock_pic;    // or null
};

// No entry: the selected or previous selected item of a list that marks none.
constexpr uint8_t kCtlNone = 255;

// A vertical list with one focused entry (current) and one marked as chosen (selected).
struct CtlListBox {
    uint8_t focus;  // 0: the entries carry their own focus byte
    uint8_t count;
    uint8_t current;
    uint8_t selected;
    uint8_t prev_selected;    // whose mark is to be erased, or kCtlNone
    CtlStatic* items;         // ordinary lists
    CtlWifiItem* wifi_items;  // the Wi-Fi list
};

struct CtlCheckItem {
    uint8_t focus;
    uint8_t ticked;
    OsdArea area;
};

// Pictures of the check and radio boxes, in this order.
enum CtlMarkPicture { CTL_FOCUS_ON = 0, CTL_FOCUS_OFF = 1, CTL_NORMAL_ON = 2, CTL_NORMAL_OFF = 3 };

// A row of independent check boxes of which one is current.
struct CtlCheckBox {
    uint8_t count;
    uint8_t current;
    const char* pictures[4];  // CtlMarkPicture: "on" is ticked
    CtlCheckItem* items;
};

// A row of mutually exclusive choices.
struct CtlRadioBox {
    uint8_t focus;
    uint8_t count;
    uint8_t current;          // the focused choice
    uint8_t selected;         // the chosen value
    const char* pictures[4];  // CtlMarkPicture: "on" is selected
    const OsdArea* items;
};

// A paged list of files: 0 firmware packages, 1 playback files, 2 the record list.
struct CtlSlipList {
    uint8_t kind;
    uint8_t page_counter;  // 1: the page shows "page/pages"
    uint8_t row;           // focused row on the page
    uint32_t entry;        // focused entry in the whole list (a disk may hold thousands)
    uint16_t page;
    uint8_t on_page;  // entries on the current page
    uint8_t per_page;
    uint8_t row_height;
    uint8_t name_width;
    int x, y;  // text position of the first row
};

// A bar with text and picture items.
struct CtlProgressBar {
    uint8_t focus;  // picks the colour of the done part
    uint8_t count;
    OsdArea area;
    int percent;                              // 0..100
    int bar_x, bar_y, bar_height, bar_width;  // on layer 0
    const char* background;                   // or null
    CtlItem* items;
};

// ---- Default procedures: code 0 draws focused, 1 normal; any other code is logged (the static
// kinds ignore it). 0, or -1 for a null record.
int CtlStaticDefaultProc(int id, int code, CtlStatic* c);
// Code 0 when focused already shows the third picture (active); code 1 returns to normal.
int CtlStaticTristateDefaultProc(int id, int code, CtlStatic* c);
int CtlStaticADataDefaultProc(int id, int code, CtlStaticItems* c);
int CtlEditDefaultProc(int id, int code, CtlEdit* box);
int CtlEditTextDefaultProc(int id, int code, CtlEdit* box);
int CtlStaticIPEditTextDefaultProc(int id, int code, CtlEdit* box);
int CtlSWitchBoxDefaultProc(int id, int code, CtlSwitchBox* sw);
int CtlSWitchBoxHorDefaultProc(int id, int code, CtlSwitchBox* sw);
int CtlListBoxDefaultProc(int id, int code, CtlListBox* list);
int CtlListBoxWifiDefaultProc(int id, int code, CtlListBox* list);
int CtlCheckBoxDefaultProc(int id, int code, CtlCheckBox* box);
int CtlRadioBoxDefaultProc(int id, int code, CtlRadioBox* box);
int CtlDllSlipListBoxDefaultProc(int id, int code, CtlSlipList* list);
int CtlChnScanProgressBarDefaultProc(int id, int code, CtlProgressBar* bar);

// ---- Drawing routines. 0, or -1 (a plain line printed) for a null record.
int Drew_UPItem(const CtlItem* item);
int DrawEditFrame(const CtlEdit* box);
int DrawSwitchBox(const CtlSwitchBox* sw);
int DrawSwitchBoxHor(const CtlSwitchBox* sw);
int DrawListBox(const CtlListBox* list);
// Shortens a name longer than 11 characters in the entry itself ("12345678..").
int DrawListBoxWifi(CtlListBox* list);
int DrawCheckBox(const CtlCheckBox* box);
int DrawRadioBox(const CtlRadioBox* box);
// Code 0 the focused row picture, any other the normal one; then the entry's name.
int DrawDllSlipItem(int code, const CtlSlipList* list);
// The done part, the rest, then the items.
int Update_PB(const CtlProgressBar* bar);
// The items, then the done part and the rest.
int Update_PBV2(const CtlProgressBar* bar);

// ---- Key rules the pages share.

// The number entry of a number box. A digit key (KEY_1..KEY_9, KEY_0 for 0) starts a new number
// when no digits are being typed or `length` digits are there already, appends the digit and sets
// the value to the typed number limited to lo..hi; KEY_UP and KEY_DOWN step the value by one,
// wrapping at lo and hi, and end the typing. The box is not drawn. 1 when the code was one of
// these keys (the value may have changed), else 0.
int CtlEdit_NumberKey(CtlEdit* box, int code, int lo, int hi);
// The box hands the focus to `next`: typing ends, SendSoftMsg(next, 0), then it draws itself normal.
void CtlEdit_Leave(int id, CtlEdit* box, int next);
// The next (step +1) or previous (-1) of `count` items after `current`, wrapping at both ends.
uint8_t Ctl_StepItem(uint8_t current, uint8_t count, int step);
// A page's answer to a code it has no entry for: "the %d msg type error!!!!" with the id; 0.
int Ctl_MsgTypeError(int id);
// A list's choice (KEY_OK): the old choice's mark is to be erased, the focused entry is chosen.
void CtlListBox_Select(CtlListBox* list);

// Switches the four LEDs off and prints "System reboot!!": the OK buttons that reboot call it last.
void PowerOffDealwith();
// Reboots the box, a running recording stopped through the recorder first.
void Osd_Reboot();
// The end of a network or UPnP page's OK: the saved and rebooting notices, then the reboot.
void Osd_SettingsSaved_Reboot();
