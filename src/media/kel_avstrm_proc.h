// Stream threads: one "STREAM PROCESS" thread per AV channel opened at start-up fetches the
// channel's pairs from the platform and hands each to the channel's consumers, counting every pass
// in the stream progress counter that the watchdog thread reads. The thread holds its channel's
// encode lock while the channel runs and lets go when a reconfigurer asks (state word 1).
#pragma once

// Starts the threads for channels 0 up to the channel count - 1; 0, or -1 when one cannot start.
int Kel_Dvs_StrmProc();
// The thread body; the argument is the channel's AvChannel. Returns only after a failed release.
void* proc_stream(void* arg);
