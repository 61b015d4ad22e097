// Menu controls: the fixed table of 256 controls, their registration at start-up (every control
// of every page once, by its page's creator), soft messages that move the focus, the clear timer
// that ends the overlays and the menu after their time-outs, and the settings bridge that moves
// the user's settings between the controls' records and the configuration files.
//
// Threads: the creators and the bridge's first reads run at start-up; the key procedures (and so
// the bridge and SendSoftMsg) on the "MSG RECV" thread; SendSoftMsg and the overlay bytes also on
// the page threads, the recorder and the infrared receive thread; the clear timer on a plain
// thread of its own, which reads the board clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "osd/kel_dvs_osd.h"

// ---- Control registry

constexpr int kOsdCtlCount = 256;
// Indexed by control id. An id without a control keeps an empty entry and is never registered.
extern OsdControl gOsdControl[kOsdCtlCount];

// Empties the registered controls and gives the focus to the desktop (current and previous 0).
void Osd_Ctl_ListInit();
// Links the control in front of the registered ones; 0.
int RegisterContrl(OsdControl* control);
// Registers a filled entry; 0, or -1 with "the osd pointer is null" printed.
int CreatContrl(OsdControl* control);
// Fills entry `id` with its kind, key procedure and record, and registers it.
void Osd_Ctl_Register(int id, int kind, OsdCtlProc proc, void* data);

// previous := current, current := id, then queues the soft message {2, code}, which the dispatch
// hands to control `id` (code 0: it takes the focus). A failed send is logged; the focus change
// stays. Any thread, also from inside a key procedure.
void SendSoftMsg(int id, int code);

// Runs the creators of every page in their fixed order, starts the clear timer and, while the first
// configuration is pending, gives the focus to the first-configuration page.
void Creat_All_Osd_Ctl();

// The creators: each fills its controls and registers them.
void KelOsdCreat_Main_Lev0();
void KelOsdCreat_Pic_ParaAdjProgressBar();
void KelOsdCreat_Chn_Lev1();
void KelOsdCreat_Chn_Lev2ListBox();
void KelOsdCreat_Setup_Lev1();
void KelOsdCreat_Setup_Lan_ListBox();
void KelOsdCreat_Setup_ClkSetTimeZoneSWBox();
void KelOsdCreat_Setup_ClkSetTimeEditBox();
void KelOsdCreat_Setup_RemoteAss_Lev2();
void KelOsdCreat_Setup_RemoteAss_EnableLev3();
void KelOsdCreat_Setup_RemoteAss_UnknowCheckBox();
void KelOsdCreat_Network_SetListBox();
void KelOsdCreat_Network_Set_DhcpLev3();
void KelOsdCreat_Network_Set_PppoeLev3();
void KelOsdCreat_Network_Set_StaticIPLev3();
void KelOsdCreat_Network_Set_WifiLev3();
void KelOsdCreat_Network_Set_WifiStaticipLev3();
void KelOsdCreat_Upnp_Set_ListBox();
void KelOsdCreat_Upnp_Set_CustomLev3();
void KelOsdCreat_Upnp_Set_DisableLev3();
void KelOsdCreat_Default_Lan_ListBox();
void KelOsdCreat_Keyboard_ListBox();
void KelOsdCreat_Record_ScheSWBox();
void KelOsdCreat_Record_ScheduleSetEditBox();
void KelOsdCreat_Record_WeekCheckBox();
void KelOsdCreat_Record_WeekRadioBox();
void KelOsdCreat_Desktop_Ctl();
// The seven OK buttons of the clock, scan, remote-assistance, network, UPnP, schedule and
// recording-error pages (37, 87, 46, 57, 63, 78, 81).
void KelOsdCreat_OK_Buttion();

// ---- Overlay time-outs

// The bytes of gDispStatus, one an overlay.
enum DispByte { kDispVoice = 0, kDispChn = 1, kDispMenu = 4, kDispRecErr = 5, kDispInfo = 6 };
constexpr int kDispStatusBytes = 7;
// What a byte holds: its overlay is off, counting down, or asks for a (re)start of its time-out.
enum DispState : uint8_t { kDispIdle = 0, kDispCounting = 1, kDispRestart = 2 };

// Written by any thread, read by the clear timer.
extern std::atomic<uint8_t> gDispStatus[kDispStatusBytes];
// 1 while the desktop's information panel is shown.
extern std::atomic<uint8_t> dispinfoflag;
// The record list's clock thread: 1 asks it to stop, it writes 2 when it has stopped.
extern std::atomic<uint8_t> gsystimestopflag;
// Set by the record list's clock thread while it runs: only then does a time-out wait for it.
extern std::atomic<bool> gShowSysTimeRunning;

// True for a control whose messages restart the menu time-out: the menu pages 1..80 but the
// firmware progress (39) and the playback bar (66), and the schedule's source switch (95).
bool Osd_Restarts_MenuTimeout(int id);

// The clear timer's counters between passes.
struct ClearOsdTimer {
    uint8_t counter[kDispStatusBytes] = {};
    time_t last = 0;  // board time of the last pass
    bool started = false;
};
// One pass at board time `now`: takes the (re)start requests, counts every running overlay down by
// the seconds since the last pass (at least one; the menu's not while `scanning`) and ends those
// whose time is up. An overlay asked for in the pass before second 0 ends in the pass N-1 seconds
// later.
void Clear_Osd_Timer_Pass(ClearOsdTimer* timer, time_t now, bool scanning);
// The board clock was moved by `seconds` without time passing (a new time zone): the time-outs do
// not count the move. Any thread.
void Clear_Osd_Timer_ClockMoved(long seconds);
// The clock the time-outs count by: the board clock without those moves.
time_t Clear_Osd_Timer_Clock();
// Body of the clear timer: a pass every second of board time, for ever.
void* Clear_Osd_Timer(void* arg);
// Starts the clear timer as a plain thread; 0, or -1 (logged).
int CreatClearOsdThread();

// ---- Settings bridge

// Loads the settings of control `id` from their file into its records; 0. An id without settings
// is logged.
int Osd_Para_Read(int id);
// Writes them back and rewrites the whole file; 0. An id without settings is logged.
int Osd_Para_Save(int id);

// The picture values 0..99 of the boxes 6 to 9 (the stored setting while the boxes do not exist),
// for the local output and the control protocol; any thread.
int Osd_Para_GetBRIGHT();
int Osd_Para_GetCONTRAST();
int Osd_Para_GetHUE();
int Osd_Para_GetSATURATION();
// Held while the picture page changes a value and sets it on the chip, and while another thread
// puts the menu's values on a decoder input, so that the chip ends with the values served above.
// Inside it only the chip and the settings file are touched.
[[nodiscard]] std::unique_lock<std::mutex> Osd_Para_PictureHold();

// Rewrites a dotted address ("192.168.1.10") in place into the boxes' form: four numbers right
// aligned in three characters, blanks before, dots between ("192.168.  1. 10"). `size` is the
// text's buffer: -1, text unchanged, when it cannot hold the 15 characters and the end.
int change_to_standard_ip_format(char* text, size_t size);
// Copies the text without its blanks into `out` (`size` bytes, cut to fit, always ended).
void change_stand_to_reduce(const char* text, char* out, size_t size);
// 0 when every three-character group of the address boxes 53 to 56 holds something else than
// blanks; -1 when a group is all blanks (an empty number) or a box does not exist.
int config_standard_form();

// The clock page's time zones by time:timezone_id: the text stored in time:time_zone (POSIX sign)
// and the switch's picture.
struct TimeZone {
    const char* text;
    const char* picture;
};
constexpr int kTimeZoneCount = 34;
extern const TimeZone TimeZoneTable[kTimeZoneCount];

// 1 once a default language was confirmed at the first power-on (language:def_language).
int kel_SetDefOSD_Language(int flag);
int kel_GetDefOSD_Language();
