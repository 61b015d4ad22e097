// Main menu, setup menu, system information, language and clock pages.
#include "osd/kel_ctl_main_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "board/board.h"
#include "net/kel_dev_search.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_boxrec.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_network_set.h"
#include "osd/kel_ctl_pic_chn_set.h"
#include "osd/kel_ctl_setup_remoteass.h"
#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_ctl_upnp_set.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_osd.h"
#include "system/kel_debug.h"
#include "system/kel_sys.h"

std::atomic<int> g_locak_null_source{0};

int kel_SetDefLanLocalNullSource(int page) {
    g_locak_null_source = page;
    return 0;
}

int StringToUpper(char* text) {
    int length = 0;
    for (; text[length]; length++)
        if (text[length] >= 'a' && text[length] <= 'z') text[length] = char(text[length] - 'a' + 'A');
    return length;
}

namespace {

constexpr int kLanguageList = 30;
constexpr int kZoneSwitch = 31;
constexpr int kClockOk = 37;

// The five system-information lines, at (x, y + step * k), in text colour 0, each cut before x
// `right`, where the page they are written on ends.
void put_system_info(int x, int y, int step, int right) {
    // The pages show the full device ID; the search answer keeps the base ID in gSystemInfo.
    char full_id[12] = {};
    memcpy(full_id, gSystemInfo.id, 6);
    GetSeriNutoTen(full_id);
    StringToUpper(gSystemInfo.netway);
    const char* lines[] = {gSystemInfo.ip, full_id, gSystemInfo.mac, gSystemInfo.version, gSystemInfo.netway};
    b_VIDEO_SetTextColor(0);
    for (int k = 0; k < 5; k++) {
        std::string shown(lines[k]);
        shown.resize(size_t(VIDEO_FittingLength(shown.c_str(), right - x)));
        Put_String(x, y + step * k, shown.c_str(), 0, 1);
    }
}

// ---- Records

CtlStatic g_main_items[5];
CtlStatic g_setup_items[5];
CtlStatic g_language_items[2];
CtlStatic g_default_language_items[2];
CtlListBox g_language_list;
CtlListBox g_default_language_list;
CtlSwitchBox g_zone_switch;

const char* g_zone_pictures[kTimeZoneCount];

CtlStatic* item_of(int id) {
    return static_cast<CtlStatic*>(gOsdControl[id].data);
}

// Draws a menu item focused (code 0) or normal (code 1).
void draw_item(int id, int code) {
    CtlStaticDefaultProc(id, code, item_of(id));
}

// ---- Moving between items

// What a key on an item does: draw a page (or nothing), then give the focus to `target`.
struct Move {
    void (*page)();
    int target;
};

// Hands the focus to `target` after drawing its page; the item draws itself normal.
void move(int id, const Move& m) {
    if (m.page) m.page();
    SendSoftMsg(m.target, kOsdFocusCode);
    draw_item(id, 1);
}

// The OK buttons of the network pages (y 348) and of the clock page (y 330) reach below the level
// areas (y 88 to 341) onto the menu's frame, where no later page draws: leaving those items, the
// frame (and the setup menu within it) is drawn anew before the next page.
void fresh_frame_leaving(int id) {
    if (id != kNetworkItem && id != kClockItem) return;
    Main_Menu_Init();
    if (id == kClockItem) Init_Disp_Setup_Page();
}

void close_menu() {
    Desktop_ClearMenuArea(gPosRecList);
    SendSoftMsg(kDesktop, kOsdFocusCode);
    gDispStatus[kDispMenu] = kDispIdle;
}

// The keys of a main or setup item, by the table of its row.
struct ItemKeys {
    int id;
    Move ok, up, down;
};

const ItemKeys kMainKeys[] = {
    {kPictureItem,
     {nullptr, kBrightnessBox},
     {Init_Disp_Upnp_List_Page, kUpnpItem},
     {Init_Disp_Setup_Page, kSetupItem}},
    {kChannelItem,
     {nullptr, kCountrySwitch},
     {Init_Disp_Pic_Page, kPictureItem},
     {Init_Disp_Setup_Page, kSetupItem}},
    {kSetupItem,
     {nullptr, kLanguageItem},
     {Init_Disp_Pic_Page, kPictureItem},
     {Init_Disp_Network_List_Page, kNetworkItem}},
    {kNetworkItem,
     {Init_Disp_Network_List_Page, kNetModeList},
     {Init_Disp_Setup_Page, kSetupItem},
     {Init_Disp_Upnp_List_Page, kUpnpItem}},
    {kUpnpItem,
     {Init_Disp_Upnp_List_Page, kUpnpModeList},
     {Init_Disp_Network_List_Page, kNetworkItem},
     {Init_Disp_Pic_Page, kPictureItem}},
};

const ItemKeys kSetupKeys[] = {
    {kLanguageItem,
     {nullptr, kLanguageList},
     {Init_Disp_SetupRemoteAss_Page, kRemoteAssItem},
     {Init_Disp_Setup_ClkSet_Page, kClockItem}},
    {kClockItem,
     {nullptr, kZoneSwitch},
     {Init_Disp_Lan_Page, kLanguageItem},
     {Disp_Setup_SysInfo, kSysInfoItem}},
    {kSysInfoItem,
     {nullptr, -1},
     {Init_Disp_Setup_ClkSet_Page, kClockItem},
     {Disp_Setup_FwUpdate_prompt_Page, kFwUpdateItem}},
    {kFwUpdateItem,
     {FwUpdate_Open_List, kFwPackageList},
     {Disp_Setup_SysInfo, kSysInfoItem},
     {Init_Disp_SetupRemoteAss_Page, kRemoteAssItem}},
    {kRemoteAssItem,
     {nullptr, kRemoteAssRadio},
     {Disp_Setup_FwUpdate_prompt_Page, kFwUpdateItem},
     {Init_Disp_Lan_Page, kLanguageItem}},
};

template <size_t N>
const ItemKeys& keys_of(const ItemKeys (&table)[N], int id) {
    for (const ItemKeys& k : table)
        if (k.id == id) return k;
    return table[0];
}

int OsdCtl_MainItemPorc(int id, int code, void*, const OsdMsg*) {
    const ItemKeys& k = keys_of(kMainKeys, id);
    switch (code) {
        case kOsdFocusCode:
            draw_item(id, 0);
            break;
        case KEY_OK:
        case KEY_RIGHT:
            // The channel item comes back to the scan page with the stored country.
            if (id == kChannelItem) Osd_Para_Read(kChannelItem);
            move(id, k.ok);
            // The setup item's language page goes with the focus into the setup menu.
            if (id == kSetupItem && OsdFocus_Current() == kLanguageItem) Init_Disp_Lan_Page();
            break;
        case KEY_UP:
        case KEY_DOWN:
            fresh_frame_leaving(id);
            move(id, code == KEY_UP ? k.up : k.down);
            break;
        case KEY_MENU:
            close_menu();
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

int OsdCtl_SetupItemProc(int id, int code, void*, const OsdMsg*) {
    const ItemKeys& k = keys_of(kSetupKeys, id);
    switch (code) {
        case kOsdFocusCode:
            draw_item(id, 0);
            break;
        case KEY_OK:
        case KEY_RIGHT:
            if (k.ok.target < 0) break;
            // The remote-assistance radio box opens on its chosen value.
            if (id == kRemoteAssItem)
                if (auto* radio = static_cast<CtlRadioBox*>(gOsdControl[kRemoteAssRadio].data))
                    radio->current = radio->selected;
            move(id, k.ok);
            break;
        case KEY_UP:
        case KEY_DOWN:
            fresh_frame_leaving(id);
            move(id, code == KEY_UP ? k.up : k.down);
            break;
        case KEY_MENU:
        case KEY_LEFT:
            move(id, {nullptr, kSetupItem});
            break;
        case KEY_SOURCE:
            if (id != kRemoteAssItem) return Ctl_MsgTypeError(id);
            // The whole menu closes from here, the item not drawn again.
            Desktop_ClearMenuArea(gPosMain);
            SendSoftMsg(kDesktop, kOsdFocusCode);
            gDispStatus[kDispMenu] = kDispIdle;
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// ---- Language lists

// The highlight moves to the other of the two entries; a stored language beyond them highlights
// none, and then the first.
void toggle_highlight(CtlListBox* list) {
    if (list->current < list->count) {
        list->items[list->current].focus = 0;
        DrawListBox(list);
    }
    list->current = list->current == 0 ? 1 : 0;
    list->items[list->current].focus = 1;
    DrawListBox(list);
}

// Highlight := the chosen entry (none for a language beyond the list), drawn with the marks.
void highlight_chosen(CtlListBox* list) {
    for (uint8_t i = 0; i < list->count; i++) {
        list->current = i;
        list->items[i].focus = 0;
        DrawListBox(list);
    }
    list->current = list->selected;
}

// The keys both language lists share: code 0 draws the list focused, UP and DOWN move the highlight.
// True when `code` was one of them; KEY_OK on an entry chooses it and gives false.
bool language_list_key(int id, int code, CtlListBox* list) {
    switch (code) {
        case kOsdFocusCode:
            CtlListBoxDefaultProc(id, 0, list);
            return true;
        case KEY_UP:
        case KEY_DOWN:
            toggle_highlight(list);
            return true;
        case KEY_OK:
            // A stored language beyond the list highlights no entry to choose.
            if (list->current >= list->count) return true;
            CtlListBox_Select(list);
            return false;
    }
    return false;
}

int OsdCtl_Lan_ListBox_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* list = static_cast<CtlListBox*>(data);
    if (language_list_key(id, code, list)) return 0;
    switch (code) {
        case KEY_OK:
            gOsdLanguage = list->selected;
            Osd_Para_Save(kLanguageList);
            Osd_Show_Picture("/diff/ctl_setup_lan_effect.jpg", gPosMain);
            Init_Disp_Lan_Page();
            CtlListBoxDefaultProc(id, 0, list);
            break;
        case KEY_MENU:
        case KEY_LEFT:
            SendSoftMsg(kLanguageItem, kOsdFocusCode);
            CtlListBoxDefaultProc(id, 1, list);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// The caution the desktop held back for the language choice; while the first configuration is
// pending, its page when there is none.
int page_after_language() {
    switch (g_locak_null_source.load()) {
        case 1:
            return 89;
        case 96:
        case 97:
            return g_locak_null_source;
    }
    return gCtrlDesktop.first_config == 0 ? kFirstConfigPage : kDesktop;
}

int OsdCtl_DefLan_ListBox_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* list = static_cast<CtlListBox*>(data);
    if (language_list_key(id, code, list)) return 0;
    switch (code) {
        case KEY_OK:
            g_language_list.selected = list->selected;
            g_language_list.prev_selected = list->prev_selected;
            gOsdLanguage = list->selected;
            kel_SetDefOSD_Language(1);
            Osd_Para_Save(kDefaultLanguagePage);
            Desktop_ClearMenuArea(gPosRecList);
            SendSoftMsg(page_after_language(), kOsdFocusCode);
            break;
        default:
            printf("Default Language the %d msg type error!!!!\n", code);
    }
    return 0;
}

// ---- Clock page

const char kWeekdays[7][10] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int OsdCtl_Setup_Clk_SwitchBox_Porc(int id, int code, void* data, const OsdMsg*) {
    auto* sw = static_cast<CtlSwitchBox*>(data);
    switch (code) {
        case kOsdFocusCode:
            CtlSWitchBoxDefaultProc(id, 0, sw);
            break;
        case KEY_UP:
        case KEY_DOWN:
            sw->current = Ctl_StepItem(sw->current, sw->count, code == KEY_UP ? 1 : -1);
            CtlSWitchBoxDefaultProc(id, 0, sw);
            break;
        case KEY_RIGHT:
            CtlSWitchBoxDefaultProc(id, 1, sw);
            SendSoftMsg(kClockOk, kOsdFocusCode);
            break;
        case KEY_MENU:
        case KEY_LEFT:
            CtlSWitchBoxDefaultProc(id, 1, sw);
            SendSoftMsg(kClockItem, kOsdFocusCode);
            break;
        case KEY_OK:
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// Moves the board clock by the change from the stored zone to the chosen one and stores the
// chosen one. Without a stored zone there is nothing to move from: the clock stays.
void shift_clock() {
    std::optional<std::string> stored = iniparser_getstr(NET_WAY_INI, "time:time_zone");
    if (!stored) {
        Kel_Printf(LOG_INFO, "No time zone stored: the clock stays\n");
    } else {
        long minutes = timezone_to_minutes(stored->c_str()) -
                       timezone_to_minutes(TimeZoneTable[g_zone_switch.current].text);
        g_dvs_server.clock_set = 1;
        // Not time spent: the menu's time-out must not count it.
        Clear_Osd_Timer_ClockMoved(minutes * 60);
        board_set_time(board_time() + minutes * 60);
        time_t now = board_time();
        Kel_Printf(LOG_INFO, "ctime:%s\n", ctime(&now));
    }
    Osd_Para_Save(kZoneSwitch);
}

}  // namespace

int OsdCtl_SetupClkSetOKPorc(int id, int code, void* data, const OsdMsg*) {
    auto* button = static_cast<CtlStatic*>(data);
    switch (code) {
        case kOsdFocusCode:
            CtlStaticDefaultProc(id, 0, button);
            break;
        case KEY_OK:
            shift_clock();
            Init_Disp_Setup_ClkSet_Page();
            SendSoftMsg(kClockItem, kOsdFocusCode);
            break;
        case KEY_MENU:
            SendSoftMsg(kClockItem, kOsdFocusCode);
            CtlStaticDefaultProc(id, 1, button);
            break;
        case KEY_RIGHT:
        case KEY_UP:
        case KEY_LEFT:
        case KEY_DOWN:
            CtlStaticDefaultProc(id, 1, button);
            SendSoftMsg(kZoneSwitch, kOsdFocusCode);
            break;
        default:
            return Ctl_MsgTypeError(id);
    }
    return 0;
}

// ---- Pages

void Init_Disp_Info_FastKey() {
    Osd_Show_Picture("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", gPosPlayBackList);
    put_system_info(338, 136, 48, gPosPlayBackList.x + gPosPlayBackList.width);
}

void Main_Menu_Init() {
    Osd_Show_Picture("/comm/page_menu_start.jpg", gPosMain);
    for (int id : {kPictureItem, kSetupItem, kNetworkItem, kUpnpItem}) draw_item(id, 1);
}

void Init_Disp_Setup_Page() {
    Osd_Show_Picture("/comm/ctl_lev1_no_page.jpg", gPosition1);
    for (int id = kLanguageItem; id <= kRemoteAssItem; id++) draw_item(id, 1);
    Init_Disp_Lan_Page();
}

void Init_Disp_Lan_Page() {
    Osd_Show_Picture("/comm/ctl_lev2_no_page.jpg", gPosition2);
    highlight_chosen(&g_language_list);
}

void Init_Disp_DefLan_Page() {
    Osd_Show_Picture("/comm/ctl_def_language_page.jpg", gDefLanPosition);
    highlight_chosen(&g_default_language_list);
}

void Disp_Setup_SysInfo() {
    Osd_Show_Picture("/diff/ctl_setup_sysinfo_ini.jpg", gPosition2);
    // 48 rows apart as on the information panel: at 56 the fifth line (y 351) fell below the page
    // (y 88 to 341), where no later page draws over it. From x 452, not 462: a MAC address takes
    // 150 to 173 px in this font, and x 462 leaves 156 to the page's edge.
    put_system_info(452, 127, 48, gPosition2.x + gPosition2.width);
}

void Init_Disp_Setup_ClkSet_Page() {
    Osd_Para_Read(kZoneSwitch);
    Osd_Show_Picture("/diff/page_setup_clk_init.jpg", gPosition2);
    g_zone_switch.focus = 0;
    DrawSwitchBox(&g_zone_switch);
    Init_Disp_Setup_ClkSet_TimePage();
    draw_item(kClockOk, 1);
}

void Init_Disp_Setup_ClkSet_TimePage() {
    struct tm t = board_localtime();
    char text[64];
    b_VIDEO_SetTextColor(0x7FFF);
    snprintf(text, sizeof text, "%4d/%02d/%02d  %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             kWeekdays[(t.tm_wday % 7 + 7) % 7]);
    Put_String(460, 214, text, 0, 1);
    snprintf(text, sizeof text, "%02d:%02d\n", t.tm_hour, t.tm_min);
    Put_String(460, 286, text, 0, 1);
}

// ---- Creators

namespace {
struct ItemRow {
    int id;
    int y;
    const char* focus_pic;
    const char* normal_pic;
};

void create_items(const ItemRow* rows, size_t count, CtlStatic* records, int x, int width, int height,
                  OsdCtlProc proc) {
    for (size_t i = 0; i < count; i++) {
        const ItemRow& r = rows[i];
        records[i] = {0, {0, x, r.y, width, height}, r.focus_pic, r.normal_pic, nullptr};
        Osd_Ctl_Register(r.id, 2, proc, &records[i]);
    }
}

// The two languages of a list at x, from y a row of `step` apart; 144 wide, so that at x 474 they end
// with the language page (x 445, 173 wide), where nothing draws over what passes it.
void create_language_list(int id, CtlListBox* list, CtlStatic* items, int x, int y, int step,
                          OsdCtlProc proc) {
    items[0] = {0,
                {0, x, y, 144, 31},
                "/diff/ctl_lan_english_focus.jpg",
                "/diff/ctl_lan_english_normal.jpg",
                nullptr};
    items[1] = {0,
                {0, x, y + step, 144, 31},
                "/diff/ctl_lan_chinese_tra_focus.jpg",
                "/diff/ctl_lan_chinese_tra_normal.jpg",
                nullptr};
    *list = {0, 2, 0, 0, 0, items, nullptr};
    Osd_Ctl_Register(id, 4, proc, list);
}
}  // namespace

void KelOsdCreat_Main_Lev0() {
    static const ItemRow kRows[] = {
        {kPictureItem, 92, "/diff/ctl_pic_param_focus.jpg", "/diff/ctl_pic_param_normal.jpg"},
        {kChannelItem, 151, "/diff/ctl_channel_set_focus.jpg", "/diff/ctl_channel_set_normal.jpg"},
        {kSetupItem, 166, "/diff/ctl_setup_focus.jpg", "/diff/ctl_setup_normal.jpg"},
        {kNetworkItem, 240, "/diff/ctl_network_set_focus.jpg", "/diff/ctl_network_set_normal.jpg"},
        {kUpnpItem, 314, "/diff/ctl_upnp_set_focus.jpg", "/diff/ctl_upnp_set_normal.jpg"},
    };
    create_items(kRows, std::size(kRows), g_main_items, 85, 153, 37, OsdCtl_MainItemPorc);
    g_main_items[0].focus = 1;
}

void KelOsdCreat_Setup_Lev1() {
    static const ItemRow kRows[] = {
        {kLanguageItem, 93, "/diff/ctl_setup_language_focus.jpg", "/diff/ctl_setup_language_normal.jpg"},
        {kClockItem, 124, "/diff/ctl_setup_clkset_focus.jpg", "/diff/ctl_setup_clkset_normal.jpg"},
        {kSysInfoItem, 155, "/diff/ctl_setup_sysinfo_focus.jpg", "/diff/ctl_setup_sysinfo_normal.jpg"},
        {kFwUpdateItem, 186, "/diff/ctl_setup_sysupdate_focus.jpg", "/diff/ctl_setup_sysupdate_normal.jpg"},
        {kRemoteAssItem, 217, "/diff/ctl_setup_remoteass_focus.jpg", "/diff/ctl_setup_remoteass_normal.jpg"},
    };
    create_items(kRows, std::size(kRows), g_setup_items, 258, 184, 31, OsdCtl_SetupItemProc);
}

void KelOsdCreat_Setup_Lan_ListBox() {
    create_language_list(kLanguageList, &g_language_list, g_language_items, 474, 93, 31,
                         OsdCtl_Lan_ListBox_Porc);
    Osd_Para_Read(kLanguageList);
}

void KelOsdCreat_Setup_ClkSetTimeZoneSWBox() {
    for (int i = 0; i < kTimeZoneCount; i++) g_zone_pictures[i] = TimeZoneTable[i].picture;
    g_zone_switch = {0, kTimeZoneCount, 12, {0, 458, 131, 122, 24}, g_zone_pictures};
    Osd_Ctl_Register(kZoneSwitch, 5, OsdCtl_Setup_Clk_SwitchBox_Porc, &g_zone_switch);
    Osd_Para_Read(kZoneSwitch);
}

void KelOsdCreat_Default_Lan_ListBox() {
    kel_SetDefOSD_Language(0);
    create_language_list(kDefaultLanguagePage, &g_default_language_list, g_default_language_items, 294, 157,
                         35, OsdCtl_DefLan_ListBox_Porc);
    Osd_Para_Read(kDefaultLanguagePage);
}
