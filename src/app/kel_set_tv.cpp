// TV channel tables, scanning and tuning.
#include "kel_dev.h"

// Channel scans are not built yet: none ever runs.
int Kel_TVScan_IsScanning() { return 0; }
