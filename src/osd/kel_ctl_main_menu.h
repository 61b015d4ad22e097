// Main menu, setup menu, system information, language and clock pages. All run on the "MSG RECV"
// thread, called from the key procedures of the menu's controls.
//
// The main items 1 to 5 lead to the picture, channel-scan, setup, network and UPnP pages; the
// setup items 25 to 29 to the language list 30, the clock page (time-zone switch 31, OK button 37),
// the system information, the firmware update and the remote assistance. The default-language list
// 104 is the first power-on's language choice. A key that would give the focus to a page not built
// yet leaves it where it is.
#pragma once

#include <atomic>

#include "osd/kel_dvs_osd.h"

// The caution page that the default-language page opens once a language is confirmed: 1 for page 89
// (no channel for the TV output), 96 or 97 (no signal), anything else none. Written by the desktop.
extern std::atomic<int> g_locak_null_source;
int kel_SetDefLanLocalNullSource(int page);

// Converts the letters a to z of `text` to upper case in place; its length.
int StringToUpper(char* text);

// The desktop's information panel: the box's IP address, device ID, MAC address, software version
// and network way over its background at the playback list's place.
void Init_Disp_Info_FastKey();

// The main menu's background and its items 1, 3, 4 and 5, normal.
void Main_Menu_Init();
// The setup menu's items, normal, with the language page.
void Init_Disp_Setup_Page();
// The language page: the chosen language marked and highlighted.
void Init_Disp_Lan_Page();
// The first power-on's language choice, the chosen language marked and highlighted.
void Init_Disp_DefLan_Page();
// The five system-information texts over their page.
void Disp_Setup_SysInfo();
// The clock page: the stored zone, the date and time, the OK button.
void Init_Disp_Setup_ClkSet_Page();
// The board's local date and time on the clock page.
void Init_Disp_Setup_ClkSet_TimePage();

// The clock page's OK button (37): moves the board clock to the chosen zone and stores the zone.
int OsdCtl_SetupClkSetOKPorc(int id, int code, void* data, const OsdMsg* msg);
