// Infrared receive and key decoding.
#include "kel_dev.h"

// The "IR RECV" thread is not built yet.
int IR_Init() { return 0; }
