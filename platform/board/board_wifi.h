// The USB Wi-Fi adapter (rausb0) of the simulated board and the networks around it. The board keeps
// a site list that `dvs-board wifi` shows and changes; the adapter's tools are acted out on it:
// `ifconfig rausb0 up`, `iwlist rausb0 scan`, and `iwpriv rausb0 get_site_survey`, which writes the
// survey to /dvs/wifi/wifilist as the adapter's driver prints it.
#pragma once

#include <string>

// One network of the site list: the signal as the survey prints it (45 for -45 dBm), encryption
// ("TKIP, AES", "NONE"), authentication ("(WPA-PSK)"), network type ("Infra") and name.
struct BoardWifiSite {
    int signal;
    std::string encryption, auth, type, name;
};

// The survey text of the site list: two heading lines, one line per network in the order added
// (number, "-" and the signal, name, hardware address, encryption, authentication, type), then one
// empty line.
std::string board_wifi_survey();
// Registers the `wifi` control verb and the adapter's tools.
void board_wifi_start();
