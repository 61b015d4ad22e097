// How dvsd ends, in one place: a reboot through the board's "reboot", an exit after a firmware
// package was staged or after a fault, and a stop request (SIGTERM). Each first closes what a sudden
// end would damage: the running recording's part (without its index it does not play), the output
// still buffered and the file systems' dirty pages. Any thread.
//
// The sanitizer builds (DVS_CLEAN_STOP) end a stop request through a clean stop instead of the
// signal, so that the leak check runs at the end: every long-lived thread is asked to stop
// (Kel_Dvs_Stop), each ends its loop on Kel_Dvs_Stopping, and main joins them and returns.
#pragma once

#include <chrono>

// Closes a running recording and flushes output and file systems; the program then ends.
void Kel_Dvs_Closing();
// Closes as above and runs the board's "reboot"; its status (the system goes down a moment after a 0).
int Kel_Dvs_Reboot();
// Closes as above and ends the program with `status`.
[[noreturn]] void Kel_Dvs_Exit(int status);

// Asks the long-lived threads to stop: from now on Kel_Dvs_Stopping is true, every board sleep and
// device wait is over at once, and the waits that neither ends (the network loop's poll, the menu
// queue, the local sound's pass-through) are ended. Only the clean stop calls it.
void Kel_Dvs_Stop();
// Whether a clean stop is under way: a long-lived thread then leaves its loop.
bool Kel_Dvs_Stopping();
// Waits `limit` of host time, or less once a clean stop is under way; whether it is.
bool Kel_Dvs_StopWait(std::chrono::seconds limit);
