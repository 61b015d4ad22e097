// Reachability of the device's internet ports (RTSP, control, AV): each registration pass maps them
// on the home router by UPnP when the UPnP mode asks for it, has the P2P server echo a test datagram
// through each mapping, keeps an internet listener on each port, and sets the LEDs; unreachable
// drawn ports, or a port that cannot be listened on, are replaced by a new draw. Runs on the
// "CMS-UPNP" thread only; the listeners reach the network loop through Kel_NetLink_OfferListener.
#pragma once

// The port tables of the draw: every third draw comes from the high table. A drawn AV port P gives
// RTSP port P + 2000 and control port P + 2200.
extern const int g_Arry_AVPort[15];
extern const int g_Arry_HighPort[15];

// Forgets the draws and the listeners' ports of a previous start.
void Kel_Reach_Init();
// 1 for a private address text (first octet 10 or 0, 192.168, 172.16 to 172.31), else 0.
int TestIsLANIP(const char* text);
// The address of "eth0" (or, without one, "rausb0"): -1 none, 1 private, 2 public.
int TestLocalIP();
// The address of "ppp0" (or, without one, "rausb0"): -1 none, 1 private, 2 public.
int TestPppOE();
// LED 1 on while the interface of the network type has an address, else off; 1.
int CheckRedLight(int net_type);
// The internet LED goes dark, LED 1 shows the address and the device counts as unreachable, unless
// clients are logged in, whose flashing the LEDs show.
void Kel_Reach_DarkLed();
// An AV port drawn from the tables.
int Rand_DvsPort();
// The UDP echo test of port `t` through the P2P server: 1 or -1 (at once on a first pass or with an
// unset P2P server). For the RTSP port the answer thread receives the echo and the test waits for
// its flag.
int TestPackageBack(int t, int is_rtsp, int first);
// Opens the internet listener of `role` on `port`, or keeps the one that already listens there: 1;
// on a failed bind 2 (the pass goes on), -1 (public address) or -2.
int Listen_at_port(int role, int port);
// One reachability pass (first = 1 before the first registration): 1 when the ports are reachable
// or on a first pass, else -1 (a port unreachable) or -9 (a listener could not be opened).
int SearchUpnpNetStu(int first);
