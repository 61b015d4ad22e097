// The kernel stand-in's "sim ktimer" thread: it runs the timers and the tasklets scheduled from
// process context.
#pragma once

// Has the thread run the queued tasklets.
void ktimer_wake_for_tasklets();
