// How dvsd ends, in one place: a reboot through the board's "reboot", an exit after a firmware
// package was staged or after a fault, and a stop request (SIGTERM). Each first closes what a sudden
// end would damage: the running recording's part (without its index it does not play), the output
// still buffered and the file systems' dirty pages. Any thread.
#pragma once

// Closes a running recording and flushes output and file systems; the program then ends.
void Kel_Dvs_Closing();
// Closes as above and runs the board's "reboot"; its status (the system goes down a moment after a 0).
int Kel_Dvs_Reboot();
// Closes as above and ends the program with `status`.
[[noreturn]] void Kel_Dvs_Exit(int status);
