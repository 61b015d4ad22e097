// relaymate's writes to /dvs/net_way.ini. Each starts from a fresh load of the file, so it changes
// what dvsd last saved rather than the relay's older copy, and ends with the store's atomic save.
// Main thread only.
#pragma once

#include "kel_proxy_info.h"

// Stores a P2P server address as "proxy_cms:defp2pip"; 1, or -1 (also when the file was not saved).
int WriteDefProxyIp(const char* address);
// Whether the ports, UPnP mode and random-port flag of a record pushed by the relay server are
// values dvsd can run with: RTSP, control and AV ports 1..65535, the second control and AV ports 0
// (none) or 1..65535, UPnP mode 0..2, random-port flag 0 or 1. Prints the [IniError] line of the
// first bad value.
bool ProxyInfo_SettingsValid(const SKv_ProxyInfo& info);
// Stores the seven port and UPnP keys of `info`; a record with a bad value writes nothing. 1, or -1
// (also when the file was not saved).
int WriteIniAtrb(const SKv_ProxyInfo& info);
// Records that an assistance took place: "proxy_cms:ishelped" = "Yes" for code 1 or -1, then saves
// and waits 5 s on the board clock. 0, or -1 when the file cannot be reloaded or was not saved.
int kel_WriteConfige(int code);
