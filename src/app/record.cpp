// Record scheduler.
#include "kel_media.h"

// The record scheduler is not built yet.
int Dvs_Record() { return 0; }
