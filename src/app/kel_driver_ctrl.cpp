// Device-node control: LEDs, decoder chip, tuners and the hardware watchdog.
#include <unistd.h>

#include "kel_dev.h"

// The tuner driver is not built yet.
int Kel_Driver_TunerReInit() { return 0; }

// Until the watchdog driver exists the thread only keeps its place in the registry.
void* kv_wtd_proc(void*) {
    for (;;) sleep(20);
}
