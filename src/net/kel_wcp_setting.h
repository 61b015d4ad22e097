// Device settings commands of the control protocol: the account, the box information, the network
// mode, the ports and UPnP mode, the registration settings, remote assistance and the Wi-Fi site
// survey; and the three text functions the menu's Wi-Fi page shares. "INTRANET" thread only (the
// text functions: any thread).
//
// A command that changes settings checks every field before it sets any: a refused command leaves
// the settings in memory as they were, so no later save (by anyone) writes half a change. Who may
// change which setting is the dispatch's command table (kel_wcp_process.cpp); the readers give other
// accounts than the owner's the passwords as zeros.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// Wire sizes of the records.
constexpr uint32_t kUserAccountSize = 133;
constexpr uint32_t kBoxInfoSize = 948;
constexpr uint32_t kNetSettingSize = 300;
constexpr uint32_t kHelpInfoSize = 120;
constexpr uint32_t kWifiListSize = 1553;
constexpr int kWifiEntries = 10;
constexpr int kWifiEntrySize = 152;

void Kel_Wcp_GetUserInfo(WcpHeader* header, uint8_t* payload, ClientSession* session);      // 4.2
void Kel_Wcp_ChPwd(WcpHeader* header, uint8_t* payload, ClientSession* session);            // 4.3
void Kel_Wcp_SetPort(WcpHeader* header, uint8_t* payload, ClientSession* session);          // 8.1
void Kel_Wcp_GetBoxInfo(WcpHeader* header, uint8_t* payload, ClientSession* session);       // 8.7
void Kel_Wcp_SetNetwork(WcpHeader* header, uint8_t* payload, ClientSession* session);       // 8.10
void Kel_Wcp_GetRemoteConfig(WcpHeader* header, uint8_t* payload, ClientSession* session);  // 8.11
void Kel_Wcp_SetRemoteConfig(WcpHeader* header, uint8_t* payload, ClientSession* session);  // 8.12
void Kel_Wcp_EnableHelp(WcpHeader* header, uint8_t* payload, ClientSession* session);       // 8.17
void Kel_Wcp_GetHelpInfo(WcpHeader* header, uint8_t* payload, ClientSession* session);      // 8.18
void Kel_Wcp_GetWifiInfor(WcpHeader* header, uint8_t* payload, ClientSession* session);     // 10.3

// Whether the `size`-byte field at `field` holds a text that ends within it and has no control
// character; empty texts pass only with `may_be_empty`.
bool Kel_Wcp_FieldIsText(const uint8_t* field, int size, bool may_be_empty);

// Replaces every occurrence of `pattern` in `text`, going on after each inserted replacement (so a
// replacement that holds the pattern ends too). -1, `text` unchanged, when text or pattern is null,
// the pattern is empty or absent, or the result would not stay below 512 bytes; else 0. REQUIRES:
// `text` can hold the result.
int ReplaceStr(char* text, const char* pattern, const char* replacement);
// Cuts the last three characters and the blanks before them; -1 for null or at most 2 characters.
int reverseReplace(char* text);
// Rewrites a decimal signal value as a strength: below 50 "90", 50..59 "70", 60..69 "50", 70..79
// "30", else "10". REQUIRES: text holds at least 3 bytes. 0, or -1 for null.
int wifi_signal_indicate(char* text);
// Parses one survey line into a 152-byte WifiEntry (zeroed first; left zero when the line does not
// match the survey's pattern). 0 when it matched, else -1.
int Kel_Wifi_ParseLine(const char* line, uint8_t* entry);
// Reads the survey file into a 1553-byte WifiList; 0, or -1 when the file cannot be opened.
int Kel_Wifi_ReadList(const char* path, uint8_t* list);
// Runs the site survey with the board's Wi-Fi tools and reads its file into `list` (1553 bytes),
// as Kel_Wifi_ReadList. Waits for the tools.
int Kel_Wifi_Survey(uint8_t* list);

// Where the fields of a WifiEntry lie (each text ended within its field), and the configured
// network's name in a WifiList.
enum WifiEntryAt {
    WIFI_SIGNAL = 0,
    WIFI_NAME = 8,
    WIFI_ENCRYPTION = 40,
    WIFI_AUTH = 56,
    WIFI_TYPE = 72,
    WIFI_PASSWORD = 88
};
constexpr int kWifiPasswordSize = 64;
constexpr int kWifiConfiguredName = 1 + kWifiEntries * kWifiEntrySize;
