// Desktop: the live TV screen.
#include "kel_control_desktop.h"

#include "kel_osd.h"

DesktopState gCtrlDesktop;

// Volume and channel restore come with the desktop.
int TV_Init() { return 0; }
