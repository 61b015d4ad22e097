// AV data transport: the AV connection of a client's session. "INTRANET" thread.
#pragma once

#include "kel_net.h"

// Gives an accepted AV connection to the first session of `peer_ip` that has none yet (AvState 0),
// which moves to AvState 1. 0 with the session stored through `out`, or -1 when no session takes it.
int AVDT_Add_Target(int socket, const char* peer_ip, ClientSession** out);
