// On-screen display module.
#include "kel_osd.h"

// The menu is not built yet.
int Kel_Osd_Init() { return 0; }
