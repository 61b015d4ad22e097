// Menu controls: registry, soft messages, the clear timer and the settings bridge.
#include "osd/kel_dvs_ctl_creat.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "board/board.h"
#include "devices/kel_set_tv.h"
#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_caution.h"
#include "osd/kel_ctl_chn_area.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_main_menu.h"
#include "osd/kel_ctl_network_set.h"
#include "osd/kel_ctl_pic_chn_set.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_ctl_record_list.h"
#include "osd/kel_ctl_record_sche.h"
#include "osd/kel_ctl_setup_remoteass.h"
#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_ctl_upnp_set.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_video_font.h"
#include "system/kel_dvs_end.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_dvs_ctl_creat";

OsdControl gOsdControl[kOsdCtlCount];

// ---- Control registry

void Osd_Ctl_ListInit() {
    std::scoped_lock l(gDvsOsd.dispatch_lock);
    gDvsOsd.ctl_list.next = gDvsOsd.ctl_list.prev = &gDvsOsd.ctl_list;
    std::scoped_lock f(gDvsOsd.focus_lock);
    gDvsOsd.cur_ctl = gDvsOsd.prev_ctl = 0;
}

int RegisterContrl(OsdControl* control) {
    std::scoped_lock l(gDvsOsd.dispatch_lock);
    OsdControl* head = &gDvsOsd.ctl_list;
    control->prev = head;
    control->next = head->next;
    head->next->prev = control;
    head->next = control;
    return 0;
}

int CreatContrl(OsdControl* control) {
    if (!control) {
        printf("the osd pointer is null\n");
        return -1;
    }
    return RegisterContrl(control);
}

void Osd_Ctl_Register(int id, int kind, OsdCtlProc proc, void* data) {
    OsdControl& c = gOsdControl[id];
    c.kind = kind;
    c.id = id;
    c.proc = proc;
    c.data = data;
    CreatContrl(&c);
}

void SendSoftMsg(int id, int code) {
    OsdFocus_Move(id);
    if (Kel_Osd_MsgSnd(OsdMsg{OSD_MSG_SOFT, code}, OSD_MSG_SOFT) != 0) KEL_ERROR("IR send msg error\n");
}

// ---- Creation

// The clock page shows its date and time as text: no key ever focuses its date and time boxes, so
// their creator registers nothing.
void KelOsdCreat_Setup_ClkSetTimeEditBox() {}

void KelOsdCreat_OK_Buttion() {
    struct Button {
        int id;
        int x, y, width, height;
        uint8_t focus;
        const char* focus_pic;
        const char* normal_pic;
        const char* active_pic;  // the scan button's third picture, shown while a scan runs
        OsdCtlProc proc;         // the page's key procedure
    };
    static const char* const kOk = "/diff/ctl_ok_focus.jpg";
    static const char* const kOkNormal = "/diff/ctl_ok_normal.jpg";
    static const Button kButtons[] = {
        {37, 460, 330, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtl_SetupClkSetOKPorc},
        {87, 458, 208, 122, 24, 0, "/diff/start_scan_button_f.jpg", "/diff/start_scan_button.jpg",
         "/diff/stop_scan_button.jpg", OsdCtl_ChnScanStartButtonProc},
        {46, 460, 344, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtl_SetupRemoteAssOKPorc},
        {57, 474, 348, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtl_NetworkOKPorc},
        {63, 474, 320, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtl_UpnpOKPorc},
        {78, 553, 306, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtlRecordScheOKPorc},
        {81, 330, 280, 81, 27, 1, kOk, kOkNormal, nullptr, OsdCtlRecordErrOKPorc},
    };
    static CtlStatic records[std::size(kButtons)];
    for (size_t i = 0; i < std::size(kButtons); i++) {
        const Button& b = kButtons[i];
        records[i] = {b.focus, {0, b.x, b.y, b.width, b.height}, b.focus_pic, b.normal_pic, b.active_pic};
        OsdControl& c = gOsdControl[b.id];
        c.kind = 2;
        c.id = b.id;
        c.proc = b.proc;
        c.data = &records[i];
        CreatContrl(&c);
    }
}

void Creat_All_Osd_Ctl() {
    static void (*const kCreators[])() = {
        KelOsdCreat_Desktop_Ctl,
        KelOsdCreat_Main_Lev0,
        KelOsdCreat_Pic_ParaAdjProgressBar,
        KelOsdCreat_Chn_Lev1,
        KelOsdCreat_Chn_Lev2ListBox,
        KelOsdCreat_Setup_Lev1,
        KelOsdCreat_Setup_Lan_ListBox,
        KelOsdCreat_Setup_ClkSetTimeZoneSWBox,
        KelOsdCreat_Setup_ClkSetTimeEditBox,
        KelOsdCreat_Setup_FwUpdateListBox,
        KelOsdCreat_Setup_FwUpdateProgressBar,
        KelOsdCreat_Setup_RemoteAss_Lev2,
        KelOsdCreat_Setup_RemoteAss_EnableLev3,
        KelOsdCreat_Setup_RemoteAss_UnknowCheckBox,
        KelOsdCreat_Network_SetListBox,
        KelOsdCreat_Network_Set_DhcpLev3,
        KelOsdCreat_Network_Set_PppoeLev3,
        KelOsdCreat_Network_Set_StaticIPLev3,
        KelOsdCreat_Network_Set_WifiLev3,
        KelOsdCreat_Network_Set_WifiStaticipLev3,
        KelOsdCreat_Upnp_Set_ListBox,
        KelOsdCreat_Upnp_Set_CustomLev3,
        KelOsdCreat_Upnp_Set_DisableLev3,
        KelOsdCreat_Default_Lan_ListBox,
        KelOsdCreat_OK_Buttion,
        KelOsdCreat_Keyboard_ListBox,
        KelOsdCreat_Playback_ListBox,
        KelOsdCreat_Playback_ControlSWBox,
        KelOsdCreat_Record_ListBox,
        KelOsdCreat_Record_ScheSWBox,
        KelOsdCreat_Record_ScheduleSetEditBox,
        KelOsdCreat_Record_WeekCheckBox,
        KelOsdCreat_Record_WeekRadioBox,
        KelOsdCreat_Caution_Frame,
    };
    for (auto creator : kCreators) creator();
    CreatClearOsdThread();
    // The device starts in standby, so the page's message itself is dropped; the page keeps the
    // focus for the first keys after power-on.
    if (gCtrlDesktop.first_config == 0) SendSoftMsg(kFirstConfigPage, kOsdFocusCode);
}

// ---- Clear timer

std::atomic<uint8_t> gDispStatus[kDispStatusBytes];
std::atomic<uint8_t> dispinfoflag{0};
std::atomic<uint8_t> gsystimestopflag{0};
std::atomic<bool> gShowSysTimeRunning{false};

// The record list and the schedule page; the schedule's source switch (95) belongs to them too.
static bool schedule_pages(int id) {
    return (id >= 67 && id <= 80) || id == 95;
}

bool Osd_Restarts_MenuTimeout(int id) {
    return (id >= 1 && id <= 80 && id != 39 && id != 66) || id == 95;
}

namespace {
struct Overlay {
    int byte;
    uint8_t timeout;  // seconds
};
constexpr Overlay kOverlays[] = {
    {kDispVoice, 6}, {kDispChn, 6}, {kDispMenu, 120}, {kDispRecErr, 5}, {kDispInfo, 15}};

// Counts a running overlay down; true when its time is up.
bool count_down(ClearOsdTimer* t, int byte, long ticks) {
    if (gDispStatus[byte] == kDispIdle || t->counter[byte] == 0) return false;
    t->counter[byte] = uint8_t(t->counter[byte] - std::min<long>(ticks, t->counter[byte]));
    return t->counter[byte] == 0;
}

// Ends an overlay: a request made meanwhile keeps its byte, so the next pass starts it again.
void end_overlay(int byte) {
    uint8_t counting = kDispCounting;
    gDispStatus[byte].compare_exchange_strong(counting, kDispIdle);
}

void close_menu() {
    // The record list's clock draws into the menu region: it stops first.
    Stop_ShowSystemTime();
    std::scoped_lock l(gDvsOsd.dispatch_lock);
    // A key during that wait restarted the time-out: the viewer is still at work.
    if (gDispStatus[kDispMenu] == kDispRestart) return;
    if (gDispStatus[kDispMenu] != kDispIdle) Desktop_ClearMenuArea(gPosRecList);
    gDispStatus[kDispMenu] = kDispIdle;
    int current = OsdFocus_Current();
    if (current == 38 || current == 65)
        Destroy_Both_DirLists();
    else if (schedule_pages(current))
        Reset_RecList();
    OsdFocus_Set(kDesktop);
    VIDEO_SetFont("15_19_d");
}
}  // namespace

void Clear_Osd_Timer_Pass(ClearOsdTimer* t, time_t now, bool scanning) {
    // A pass normally follows the last by a second; the board clock moved forward counts in full,
    // one moved back as one second.
    long ticks = t->started ? std::max<long>(1, long(now - t->last)) : 1;
    t->started = true;
    t->last = now;
    for (const Overlay& o : kOverlays) {
        uint8_t restart = kDispRestart;
        if (gDispStatus[o.byte].compare_exchange_strong(restart, kDispCounting))
            t->counter[o.byte] = o.timeout;
    }
    if (gDispStatus[kDispMenu] == kDispIdle) t->counter[kDispMenu] = 0;

    if (count_down(t, kDispVoice, ticks)) {
        Clear_Osd_Area(&gPosVoice);
        end_overlay(kDispVoice);
    }
    if (count_down(t, kDispChn, ticks)) {
        Clear_Osd_Area(&gPosChn);
        end_overlay(kDispChn);
    }
    // The menu never times out during a TV scan: the count holds until the scan ends.
    if (!scanning && count_down(t, kDispMenu, ticks)) close_menu();
    if (count_down(t, kDispInfo, ticks)) {
        Desktop_ClearMenuArea(gPosRecList);
        end_overlay(kDispInfo);
        dispinfoflag = 0;
    }
    if (count_down(t, kDispRecErr, ticks)) {
        Desktop_ClearMenuArea(gPosRecList);
        end_overlay(kDispRecErr);
        OsdFocus_Set(kDesktop);
    }
}

// The sum of the moves of the board clock that were no time spent (a new time zone).
static std::atomic<long> g_clock_moved{0};

void Clear_Osd_Timer_ClockMoved(long seconds) {
    g_clock_moved += seconds;
}

time_t Clear_Osd_Timer_Clock() {
    return board_time() - g_clock_moved;
}

void* Clear_Osd_Timer(void*) {
    ClearOsdTimer timer;
    while (!Kel_Dvs_Stopping()) {
        Clear_Osd_Timer_Pass(&timer, Clear_Osd_Timer_Clock(), Kel_TVScan_IsScanning() != 0);
        board_sleep(1);
    }
    return nullptr;
}

int CreatClearOsdThread() {
    pthread_t tid;
    if (Kel_PthreadMng_Create("Clear_Osd_Timer", &tid, nullptr, Clear_Osd_Timer, nullptr) != 0) {
        KEL_ERROR("Creat osdclear thread Error\n");
        return -1;
    }
    return 0;
}

// ---- Settings bridge

const TimeZone TimeZoneTable[kTimeZoneCount] = {
    {"GMT+12:00", "/comm/pic_gmt_m12.jpg"}, {"GMT+11:00", "/comm/pic_gmt_m11.jpg"},
    {"GMT+10:00", "/comm/pic_gmt_m10.jpg"}, {"GMT+09:00", "/comm/pic_gmt_m09.jpg"},
    {"GMT+08:00", "/comm/pic_gmt_m08.jpg"}, {"GMT+07:00", "/comm/pic_gmt_m07.jpg"},
    {"GMT+06:00", "/comm/pic_gmt_m06.jpg"}, {"GMT+05:00", "/comm/pic_gmt_m05.jpg"},
    {"GMT+04:30", "/comm/pic_gmt_m4h.jpg"}, {"GMT+04:00", "/comm/pic_gmt_m04.jpg"},
    {"GMT+03:30", "/comm/pic_gmt_m3h.jpg"}, {"GMT+03:00", "/comm/pic_gmt_m03.jpg"},
    {"GMT+02:00", "/comm/pic_gmt_m02.jpg"}, {"GMT+01:00", "/comm/pic_gmt_m01.jpg"},
    {"GMT+00:00", "/comm/pic_gmt_00.jpg"},  {"GMT-01:00", "/comm/pic_gmt_p01.jpg"},
    {"GMT-02:00", "/comm/pic_gmt_p02.jpg"}, {"GMT-03:00", "/comm/pic_gmt_p03.jpg"},
    {"GMT-03:30", "/comm/pic_gmt_p3h.jpg"}, {"GMT-04:00", "/comm/pic_gmt_p04.jpg"},
    {"GMT-04:30", "/comm/pic_gmt_p4h.jpg"}, {"GMT-05:00", "/comm/pic_gmt_p05.jpg"},
    {"GMT-05:30", "/comm/pic_gmt_p5h.jpg"}, {"GMT-05:45", "/comm/pic_gmt_p5q.jpg"},
    {"GMT-06:00", "/comm/pic_gmt_p06.jpg"}, {"GMT-06:30", "/comm/pic_gmt_p6h.jpg"},
    {"GMT-07:00", "/comm/pic_gmt_p07.jpg"}, {"GMT-08:00", "/comm/pic_gmt_p08.jpg"},
    {"GMT-09:00", "/comm/pic_gmt_p09.jpg"}, {"GMT-09:30", "/comm/pic_gmt_p9h.jpg"},
    {"GMT-10:00", "/comm/pic_gmt_p10.jpg"}, {"GMT-11:00", "/comm/pic_gmt_p11.jpg"},
    {"GMT-12:00", "/comm/pic_gmt_p12.jpg"}, {"GMT-13:00", "/comm/pic_gmt_p13.jpg"},
};

static std::atomic<int> g_osd_default_language{0};  // written by the menu thread and at start-up

int kel_SetDefOSD_Language(int flag) {
    g_osd_default_language = flag;
    return 0;
}

int kel_GetDefOSD_Language() {
    return g_osd_default_language;
}

namespace {
constexpr int kPictureMax = 99;
constexpr int kDefaultCountry = 39;
constexpr int kDefaultTimeZone = 20;
constexpr int kLastTimeZone = kTimeZoneCount - 1;
// A language value keeps its meaning beyond the list's entries (2 and above: the third picture
// folder); only a value a byte cannot hold falls back.
constexpr int kLastLanguage = 254;

// The record of control `id`, or null while its page is not built.
template <class Record>
Record* record_of(int id) {
    return static_cast<Record*>(gOsdControl[id].data);
}

// A stored number that picks one of `count` entries; `fallback` when it picks none.
int stored_index(int file, const char* key, int fallback, int count) {
    int v = iniparser_getint(file, key, fallback);
    return v >= 0 && v < count ? v : fallback;
}

void set_number(int file, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    iniparser_setstring(file, key, text);
}

// A box's text := the stored text, kept as it is when the key is missing.
void load_text(int file, const char* key, CtlEdit* box) {
    std::optional<std::string> v = iniparser_getstr(file, key);
    if (box && v) snprintf(box->text, sizeof box->text, "%s", v->c_str());
}

void save_text(int file, const char* key, const CtlEdit* box) {
    if (box) iniparser_setstring(file, key, box->text);
}

// ---- The rows of the settings, by control id

const char* const kPictureKeys[] = {"module:video_brightness", "module:video_contrast", "module:video_hue",
                                    "module:video_saturation"};

// A stored picture value, read as a decimal number and held to what the boxes and the chip take.
int stored_picture(int box) {
    std::optional<std::string> v = iniparser_getstr(CONFIG_CHN_INI, kPictureKeys[box - 6]);
    return v ? int(std::clamp(strtol(v->c_str(), nullptr, 10), 0L, long(kPictureMax))) : 0;
}

// The boxes' values as the other threads read them: the menu thread publishes a box's value each
// time it loads or saves it, so the boxes themselves stay the menu thread's.
std::atomic<int> g_shared_picture[4];
std::mutex g_picture_lock;  // Osd_Para_PictureHold's

int picture_value(int box) {
    return record_of<CtlEdit>(box) ? g_shared_picture[box - 6].load() : stored_picture(box);
}

void read_desktop(int) {
    gCtrlDesktop.source_attr = iniparser_getint(CONFIG_CHN_INI, "comm_attr:source", 2);
    gCtrlDesktop.first_config = iniparser_getint(CONFIG_CHN_INI, "comm_attr:firstconf", 0);
    gCtrlDesktop.volume = Desktop_LastVolume();
    // Limited to the tuners' range by the desktop's creator: no remembered channel (-1) gives the
    // first, the one TV_Init tunes to.
    gCtrlDesktop.tv_channel = TVGet_Last_Chn();
}

void save_desktop(int) {
    set_number(CONFIG_CHN_INI, "comm_attr:source", gCtrlDesktop.source_attr);
    set_number(CONFIG_CHN_INI, "comm_attr:firstconf", gCtrlDesktop.first_config);
}

void read_country(int) {
    if (CtlSwitchBox* sw = record_of<CtlSwitchBox>(11))
        sw->current = uint8_t(stored_index(CONFIG_CHN_INI, "tv:country", kDefaultCountry, sw->count));
}

// The channel-table choice (the control protocol's): stored, and its table applied to both tuners.
// A chosen table is the first configuration done: the box no longer asks for it at power-on.
void save_channel_table(int) {
    gCtrlDesktop.first_config = 1;
    set_number(CONFIG_CHN_INI, "comm_attr:firstconf", 1);
    set_number(CONFIG_CHN_INI, "tv:area", gAreaOpra.area);
    set_number(CONFIG_CHN_INI, "tv:opra", gAreaOpra.operator_);
    iniparser_setstring(CONFIG_CHN_INI, "tv:tnum", gAreaOpra.table_no);
    Kel_TVTb_Set(atoi(gAreaOpra.table_no));
}

void read_picture(int id) {
    CtlEdit* box = record_of<CtlEdit>(id);
    if (!box) return;
    std::string v = iniparser_getstring(CONFIG_CHN_INI, kPictureKeys[id - 6], "");
    snprintf(box->text, sizeof box->text, "%s", v.c_str());
    box->value = g_shared_picture[id - 6] = stored_picture(id);
}

void save_picture(int id) {
    CtlEdit* box = record_of<CtlEdit>(id);
    if (!box) return;
    g_shared_picture[id - 6] = box->value;
    snprintf(box->text, sizeof box->text, "%d", box->value);
    iniparser_setstring(CONFIG_CHN_INI, kPictureKeys[id - 6], box->text);
}

// The language lists 30 and 104: the choice and the mark to erase.
void read_language(CtlListBox* list) {
    int v = stored_index(CONFIG_CHN_INI, "language:osd_language", 0, kLastLanguage + 1);
    if (list) list->selected = list->prev_selected = uint8_t(v);
}

void save_language(const CtlListBox* list) {
    if (list) set_number(CONFIG_CHN_INI, "language:osd_language", list->selected);
}

// The menu language: the pictures follow the list's choice.
void read_language_list(int) {
    CtlListBox* list = record_of<CtlListBox>(30);
    read_language(list);
    if (list) gOsdLanguage = list->selected;
}

void save_language_list(int) {
    save_language(record_of<CtlListBox>(30));
}

void read_time_zone(int) {
    CtlSwitchBox* sw = record_of<CtlSwitchBox>(31);
    if (!sw) return;
    int v = iniparser_getint(NET_WAY_INI, "time:timezone_id", kDefaultTimeZone);
    sw->current = uint8_t(v >= 0 && v <= kLastTimeZone ? v : kLastTimeZone);
}

void save_time_zone(int) {
    const CtlSwitchBox* sw = record_of<CtlSwitchBox>(31);
    if (!sw || sw->current > kLastTimeZone) return;
    set_number(NET_WAY_INI, "time:timezone_id", sw->current);
    iniparser_setstring(NET_WAY_INI, "time:time_zone", TimeZoneTable[sw->current].text);
}

const char* const kAssistKeys[] = {"proxy_cms:proxy_sn", "proxy_cms:usrphone", "proxy_cms:route_usrname",
                                   "proxy_cms:route_usrpassword"};

void read_assistance(int) {
    CtlRadioBox* radio = record_of<CtlRadioBox>(40);
    std::optional<std::string> helped = iniparser_getstr(NET_WAY_INI, "proxy_cms:ishelped");
    if (radio && helped) radio->selected = *helped == "No" ? 0 : 1;
    for (int i = 0; i < 4; i++) load_text(NET_WAY_INI, kAssistKeys[i], record_of<CtlEdit>(41 + i));
    CtlCheckBox* unknown = record_of<CtlCheckBox>(45);
    if (unknown && unknown->items && unknown->count > 0)
        unknown->items[0].ticked = iniparser_getint(NET_WAY_INI, "proxy_cms:unknowaccpsw", 0) != 0;
}

void save_assistance(int) {
    const CtlRadioBox* radio = record_of<CtlRadioBox>(40);
    if (!radio) return;
    // The client's help query reads isneedhelp: it tells the same as the menu.
    iniparser_setstring(NET_WAY_INI, "proxy_cms:isneedhelp", radio->selected != 0 ? "No" : "Yes");
    if (radio->selected != 0) {
        iniparser_setstring(NET_WAY_INI, "proxy_cms:ishelped", "Yes");
        return;
    }
    iniparser_setstring(NET_WAY_INI, "proxy_cms:ishelped", "No");
    const CtlCheckBox* unknown = record_of<CtlCheckBox>(45);
    const bool no_router = unknown && unknown->items && unknown->count > 0 && unknown->items[0].ticked;
    for (int i = 0; i < 4; i++) {
        // An account the owner did not give is not handed on: the old one is emptied. (No reader
        // looks for a placeholder: relaymate sends the texts as they are.)
        if (no_router && i >= 2)
            iniparser_setstring(NET_WAY_INI, kAssistKeys[i], "");
        else
            save_text(NET_WAY_INI, kAssistKeys[i], record_of<CtlEdit>(41 + i));
    }
    if (unknown && unknown->items && unknown->count > 0)
        set_number(NET_WAY_INI, "proxy_cms:unknowaccpsw", unknown->items[0].ticked);
}

// The network modes by the list's entry: netconfig:netway, and wifi:wifi_type for the Wi-Fi ones.
struct NetMode {
    const char* netway;
    const char* wifi_type;
};
constexpr NetMode kNetModes[] = {
    {"dhcp", nullptr}, {"pppoe", nullptr}, {"staticip", nullptr}, {"wifi", "dhcp"}, {"wifi", "staticip"}};

void read_network_mode(int) {
    CtlListBox* list = record_of<CtlListBox>(49);
    std::optional<std::string> way = iniparser_getstr(NET_WAY_INI, "netconfig:netway");
    if (!list || !way) return;
    if (*way == "wifi") {
        std::optional<std::string> type = iniparser_getstr(NET_WAY_INI, "wifi:wifi_type");
        list->selected = !type || *type == "dhcp" ? 3 : 4;
        return;
    }
    for (uint8_t i = 0; i < 3; i++)
        if (*way == kNetModes[i].netway) list->selected = i;
}

void save_network_mode(int) {
    const CtlListBox* list = record_of<CtlListBox>(49);
    if (!list || list->selected >= std::size(kNetModes)) return;
    const NetMode& mode = kNetModes[list->selected];
    iniparser_setstring(NET_WAY_INI, "netconfig:netway", mode.netway);
    if (mode.wifi_type) iniparser_setstring(NET_WAY_INI, "wifi:wifi_type", mode.wifi_type);
}

void read_host_name(int) {
    load_text(NET_WAY_INI, "dhcp:hostname", record_of<CtlEdit>(50));
}
void save_host_name(int) {
    save_text(NET_WAY_INI, "dhcp:hostname", record_of<CtlEdit>(50));
}

void read_pppoe(int) {
    load_text(NET_WAY_INI, "pppoe:pppoe_user", record_of<CtlEdit>(51));
    load_text(NET_WAY_INI, "pppoe:pppoe_pw", record_of<CtlEdit>(52));
}

void save_pppoe(int) {
    save_text(NET_WAY_INI, "pppoe:pppoe_user", record_of<CtlEdit>(51));
    save_text(NET_WAY_INI, "pppoe:pppoe_pw", record_of<CtlEdit>(52));
}

const char* const kAddressKeys[] = {"static_ip:address", "static_ip:subnetmask", "static_ip:gateway",
                                    "static_ip:dns1"};

void read_addresses(int) {
    for (int i = 0; i < 4; i++) {
        CtlEdit* box = record_of<CtlEdit>(53 + i);
        if (!box) continue;
        std::optional<std::string> v = iniparser_getstr(NET_WAY_INI, kAddressKeys[i]);
        snprintf(box->text, sizeof box->text, "%s", v.value_or("").c_str());
        if (v) change_to_standard_ip_format(box->text, sizeof box->text);
    }
}

void save_addresses(int) {
    for (int i = 0; i < 4; i++) {
        const CtlEdit* box = record_of<CtlEdit>(53 + i);
        if (!box) continue;
        char plain[kCtlTextSize];
        change_stand_to_reduce(box->text, plain, sizeof plain);
        iniparser_setstring(NET_WAY_INI, kAddressKeys[i], plain);
    }
}

constexpr int kUpnpModes = 3;

void read_upnp_mode(int) {
    CtlListBox* list = record_of<CtlListBox>(58);
    if (list) list->selected = uint8_t(stored_index(NET_WAY_INI, "netconfig:upnp", 0, kUpnpModes));
}

void save_upnp_mode(int) {
    const CtlListBox* list = record_of<CtlListBox>(58);
    if (!list) return;
    set_number(NET_WAY_INI, "netconfig:upnp", list->selected);
    set_number(NET_WAY_INI, "netconfig:rand_port", list->selected == 0 ? 1 : 0);
    set_number(NET_WAY_INI, "netconfig:enable_upnp", list->selected <= 1 ? 1 : 2);
}

// The RTSP, control and AV port boxes of one UPnP page.
const char* const kPortKeys[] = {"netconfig:rtsp_port", "netconfig:wcp_port", "netconfig:avdt_port"};

void read_ports(const int (&boxes)[3]) {
    for (int i = 0; i < 3; i++) {
        CtlEdit* box = record_of<CtlEdit>(boxes[i]);
        if (!box) continue;
        int v = iniparser_getint(NET_WAY_INI, kPortKeys[i], box->value);
        box->value = std::clamp(v, 1, 65535);
    }
}

void save_ports(const int (&boxes)[3]) {
    for (int i = 0; i < 3; i++)
        if (const CtlEdit* box = record_of<CtlEdit>(boxes[i]))
            set_number(NET_WAY_INI, kPortKeys[i], box->value);
}

constexpr int kCustomPorts[3] = {106, 107, 59};
constexpr int kDisabledPorts[3] = {60, 61, 62};

void read_custom_ports(int) {
    read_ports(kCustomPorts);
}
void save_custom_ports(int) {
    save_ports(kCustomPorts);
}
void read_disabled_ports(int) {
    read_ports(kDisabledPorts);
}
void save_disabled_ports(int) {
    save_ports(kDisabledPorts);
}

void read_default_language(int) {
    read_language(record_of<CtlListBox>(104));
    kel_SetDefOSD_Language(iniparser_getint(CONFIG_CHN_INI, "language:def_language", 0));
}

void save_default_language(int) {
    save_language(record_of<CtlListBox>(104));
    set_number(CONFIG_CHN_INI, "language:def_language", kel_GetDefOSD_Language());
}

// The settings of one control id or a range of ids, and the file they live in.
struct SettingsRow {
    int first, last;
    int file;
    void (*read)(int id);
    void (*save)(int id);
};

const SettingsRow kSettings[] = {
    {0, 0, CONFIG_CHN_INI, read_desktop, save_desktop},
    {2, 2, CONFIG_CHN_INI, read_country, save_channel_table},
    {6, 9, CONFIG_CHN_INI, read_picture, save_picture},
    {30, 30, CONFIG_CHN_INI, read_language_list, save_language_list},
    {31, 31, NET_WAY_INI, read_time_zone, save_time_zone},
    {40, 40, NET_WAY_INI, read_assistance, save_assistance},
    {49, 49, NET_WAY_INI, read_network_mode, save_network_mode},
    {50, 50, NET_WAY_INI, read_host_name, save_host_name},
    {51, 52, NET_WAY_INI, read_pppoe, save_pppoe},
    {53, 56, NET_WAY_INI, read_addresses, save_addresses},
    {58, 58, NET_WAY_INI, read_upnp_mode, save_upnp_mode},
    {59, 59, NET_WAY_INI, read_custom_ports, save_custom_ports},
    {60, 62, NET_WAY_INI, read_disabled_ports, save_disabled_ports},
    {94, 94, NET_WAY_INI, Network_Wifi_ParaRead, Network_Wifi_ParaSave},
    {104, 104, CONFIG_CHN_INI, read_default_language, save_default_language},
};

// Runs the read or the save of id's row: the file it touched, or -1 (reported on behalf of
// `caller`) for an id without that setting.
int run_settings(int id, void (*SettingsRow::*op)(int), const char* caller) {
    for (const SettingsRow& row : kSettings) {
        if (id < row.first || id > row.last || !(row.*op)) continue;
        (row.*op)(id);
        return row.file;
    }
    KEL_ERROR_AT(caller, __LINE__, "read para id error !!\n");
    return -1;
}
}  // namespace

int Osd_Para_Read(int id) {
    run_settings(id, &SettingsRow::read, __func__);
    return 0;
}

int Osd_Para_Save(int id) {
    int file = run_settings(id, &SettingsRow::save, __func__);
    if (file >= 0) iniparser_dump_ini(file);
    return 0;
}

std::unique_lock<std::mutex> Osd_Para_PictureHold() {
    return std::unique_lock(g_picture_lock);
}

int Osd_Para_GetBRIGHT() {
    return picture_value(6);
}
int Osd_Para_GetCONTRAST() {
    return picture_value(7);
}
int Osd_Para_GetHUE() {
    return picture_value(8);
}
int Osd_Para_GetSATURATION() {
    return picture_value(9);
}

int change_to_standard_ip_format(char* text, size_t size) {
    constexpr size_t kForm = 15;  // "ddd.ddd.ddd.ddd"
    if (!text || size <= kForm) return -1;
    char out[kForm + 1];
    memset(out, ' ', kForm);
    out[3] = out[7] = out[11] = '.';
    out[kForm] = '\0';
    const size_t scanned = strnlen(text, kForm);
    // The numbers before the first three dots take the first three groups, right-aligned...
    size_t start = 0;
    for (int group = 0; group < 3; group++) {
        const void* dot = memchr(text + start, '.', scanned - start);
        if (!dot) break;
        size_t end = size_t(static_cast<const char*>(dot) - text);
        size_t n = std::min<size_t>(end - start, 3);
        memcpy(out + 4 * group + 3 - n, text + end - n, n);
        start = end + 1;
    }
    // ...and the last number, up to its last digit, always the fourth.
    size_t end = start;
    for (size_t k = start; k < scanned; k++)
        if (text[k] >= '0' && text[k] <= '9') end = k + 1;
    size_t n = std::min<size_t>(end - start, 3);
    memcpy(out + 12 + 3 - n, text + start, n);
    memcpy(text, out, kForm + 1);
    return 0;
}

void change_stand_to_reduce(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (const char* c = text; c && *c && n + 1 < size; c++)
        if (*c != ' ') out[n++] = *c;
    out[n] = '\0';
}

int config_standard_form() {
    for (int id = 53; id <= 56; id++) {
        const CtlEdit* box = record_of<CtlEdit>(id);
        if (!box) return -1;
        const size_t length = strnlen(box->text, sizeof box->text);
        for (size_t group = 0; group < 4; group++) {
            bool number = false;
            for (size_t k = 4 * group; k < 4 * group + 3 && k < length; k++) number |= box->text[k] != ' ';
            if (!number) return -1;
        }
    }
    return 0;
}
