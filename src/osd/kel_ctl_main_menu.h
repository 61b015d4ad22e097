// Main menu, setup menu, system information, language and clock pages. All run on the "MSG RECV"
// thread, called from the key procedures of the menu's controls.
//
// Built so far: the desktop's information panel, the system-information texts and the caution the
// default-language page holds back. The pages themselves are not built yet.
#pragma once

#include <atomic>

// The caution page that the default-language page opens once a language is confirmed: 1 for page 89
// (no channel for the TV output), 96 or 97 (no signal), anything else none. Written by the desktop.
extern std::atomic<int> g_locak_null_source;
int kel_SetDefLanLocalNullSource(int page);

// Converts the letters a to z of `text` to upper case in place; its length.
int StringToUpper(char* text);

// The desktop's information panel: the box's IP address, device ID, MAC address, software version
// and network way over its background at the playback list's place.
void Init_Disp_Info_FastKey();

// The main menu's background and items; the setup menu with the language page; the language choice
// of the first power-on.
void Main_Menu_Init();
void Init_Disp_Setup_Page();
void Init_Disp_DefLan_Page();
// The first configuration's OK: the main menu with the channel-scan page, its country focused. 0.
int First_PowerOn_Config_ChnTable();
