// UPnP pages: the port-mapping mode list (control 58: automatic, custom, disabled), the port forms
// of the custom (106, 107, 59) and disabled (60, 61, 62) modes and their OK button (63), which
// saves the mode and its ports in /dvs/net_way.ini and reboots the device.
//
// Threads: everything runs on the "MSG RECV" thread; the OK button holds it through its notices
// until the reboot.
#pragma once

#include "osd/kel_dvs_osd.h"

// The UPnP mode list at the level-1 place of the main menu, with the page of the chosen mode: the
// stored mode and ports read anew, the chosen mode highlighted. The main menu's UPnP item.
void Init_Disp_Upnp_List_Page();
void Init_Disp_Upnp_Set_Auto_Page();
void Init_Disp_Upnp_Set_Custom_Page();
void Init_Disp_Upnp_Set_Diable_Page();

// Whether three ports hold two equal values; those cannot be saved.
bool Upnp_Ports_Clash(int rtsp, int control, int av);

int OsdCtl_Upnp_List_Porc(int id, int code, void* data, const OsdMsg* msg);
// The six port boxes, told apart by their id.
int OsdCtl_Upnp_Port_Proc(int id, int code, void* data, const OsdMsg* msg);
int OsdCtl_UpnpOKPorc(int id, int code, void* data, const OsdMsg* msg);
