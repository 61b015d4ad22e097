// Device search on the LAN and the system information the menu shows.
#include "kel_net.h"

SystemInfo gSystemInfo = {"192.168.1.100", "DVSSIM", "00:00:00:00:00:00", "0.0.0", "DHCP"};

// The "Device Search" thread is not built yet.
int Kel_Dvs_Intranet_Search() { return 0; }
