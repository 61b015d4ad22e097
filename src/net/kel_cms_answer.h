// The registration answer thread: the servers' notices on the device's UDP answer port (a force
// logout, a busy query, the echo of a reachability test). One thread at a time; its owner (the
// "CMS-UPNP" thread) starts it and, when the ports change, stops it before starting it on the new
// port. The thread reads the registration state only through kel_regist_loop's accessors.
#pragma once

// Binds UDP `port` and starts the answer thread on it; 0, or -1 when either failed (logged).
int Kel_CmsAnswer_Start(int port);
// Ends the answer thread, waits for it and closes its socket.
void Kel_CmsAnswer_Stop();
