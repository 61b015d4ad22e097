// Reachability of the internet ports.
#include "kel_reachability.h"

#include <arpa/inet.h>

#include <cstdio>

#include "kel_dev.h"
#include "kel_upnp.h"

// The address test of `first`, or of `second` when `first` has none; `what` names it in the lines
// ("Static LocalIP" or "PPPOE IP") and `tag` tells intranet from internet.
static int address_test(const char* first, const char* second, const char* what, const char* tag) {
    in_addr address, mask;
    if (!UPnP_InterfaceAddress(first, &address, &mask) && !UPnP_InterfaceAddress(second, &address, &mask))
        return -1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    printf("\n[LUPNP] The %s:   %s\n", what, text);
    if (UPnP_IsLANIP(text)) {
        printf("\n [%s] Intranet IP Address", tag);
        return 1;
    }
    printf("\n[%s] Internet IP Address", tag);
    return 2;
}

int TestLocalIP() { return address_test("eth0", "rausb0", "Static LocalIP", "LUPNP"); }

int TestPppOE() { return address_test("ppp0", "rausb0", "PPPOE IP", "PPOE"); }

int CheckRedLight(int net_type) {
    int found = net_type == 8 ? TestPppOE() : TestLocalIP();
    if (found < 0) {
        Kel_Driver_SetLed_Dark(LED_LAN);
    } else {
        Kel_Driver_SetLed_Light(LED_LAN);
    }
    return 1;
}

// Mapping and echo tests are not built yet: a regular pass counts the ports unreachable, as a UPnP
// mode that neither maps nor tests does, so the device never claims a reachability it has not seen.
int SearchUpnpNetStu(int first) { return first == 1 ? 1 : -1; }
