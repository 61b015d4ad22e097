// Network pages: the network mode list (DHCP, PPPoE, static IP, Wi-Fi with DHCP, Wi-Fi with a static
// IP), the host-name and PPPoE boxes, the static-IP page with its four address boxes, the Wi-Fi
// lists filled from a site survey, and the OK button that saves the chosen mode and reboots.
//
// Menu thread ("MSG RECV") only; the survey waits for the board's Wi-Fi tools on that thread.
#pragma once

#include <cstdint>

#include "osd/kel_dvs_osd.h"

// The controls of the pages.
constexpr int kNetModeList = 49;
constexpr int kNetHostNameBox = 50;
constexpr int kNetPppoeAccountBox = 51;
constexpr int kNetPppoePasswordBox = 52;
constexpr int kNetAddressBox = 53;  // 53 address, 54 mask, 55 gateway, 56 DNS server
constexpr int kNetDnsBox = 56;
constexpr int kNetOkButton = 57;
constexpr int kNetWifiList = 94;         // Wi-Fi with DHCP
constexpr int kNetWifiStaticList = 105;  // Wi-Fi with a static IP

// The network mode list and the DHCP page: the stored mode, host name, PPPoE texts and addresses
// are loaded first. The main menu's network item.
void Init_Disp_Network_List_Page();
// The mode list, its chosen mark and the DHCP page; the highlight on the first mode.
void Disp_Network_List_Page();
void Init_Disp_Network_Dhcp_Page();
void Init_Disp_Network_Pppoe_Page();
// Runs the site survey and draws the Wi-Fi list, the chosen network marked.
void Init_Disp_Network_Wifi_Page();
// The static-IP page with its four boxes and the OK button.
void Init_Disp_Network_StaticIP_Page();

// The keyboard's accepted text becomes the password of the Wi-Fi list's chosen network (nothing
// when none is chosen).
void Network_Wifi_SetChosenPassword(const char* password);

// The settings of the Wi-Fi lists (row 94 of the settings bridge): wifi:essid into the site list's
// configured name; the chosen network's keys (the password only for an encrypted one).
void Network_Wifi_ParaRead(int id);
void Network_Wifi_ParaSave(int id);

// The network OK button's key procedure (the button is created with the other OK buttons).
int OsdCtl_NetworkOKPorc(int id, int code, void* data, const OsdMsg* msg);

// The static-IP entry on one address text: the four groups of three characters, blank-padded on
// the left and separated by dots, plus the current group, the column within it and whether the
// group is selected (the next digit starts it afresh).
struct StaticIpEntry {
    char buffer[17];  // the box's 15 characters and a '.', ended
    int group;        // 0..3
    int column;       // 0..3: after that many characters of the group
    int selected;     // 1 or 0
};
// One key of the entry step (digits, BACKSPACE, LEFT, RIGHT) on the box `box` (53 to 56, which
// gives group 0's limit: 255 for the mask, else 223). Other keys change nothing.
void StaticIp_EntryStep(StaticIpEntry* entry, int box, int code);

// The menu's Wi-Fi site list (a WifiList of the control protocol).
extern uint8_t wifies[];
