// Desktop: the live TV screen.
#include "kel_osd.h"

// Volume and channel restore come with the desktop.
int TV_Init() { return 0; }
