// Reachability of the device's internet ports: the address tests that give the network type, the
// local-network LED, and the reachability pass of each registration pass. Runs on the "CMS-UPNP"
// thread; no state of its own.
#pragma once

// The address of "eth0" (or, without one, "rausb0"): -1 none, 1 private, 2 public.
int TestLocalIP();
// The address of "ppp0" (or, without one, "rausb0"): -1 none, 1 private, 2 public.
int TestPppOE();
// LED 1 on while the interface of the network type has an address, else off; 1.
int CheckRedLight(int net_type);
// One reachability pass (first = 1 before the first registration): 1 when the ports are reachable
// or on a first pass, else -1.
int SearchUpnpNetStu(int first);
