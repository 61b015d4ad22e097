// Remote-assistance pages.
#include "kel_ctl_setup_remoteass.h"

#include "kel_debug.h"

// The remote-assistance pages are not built yet: the setup menu's item keeps the keys.
void Init_Disp_SetupRemoteAss_Page() {
    Kel_Printf(LOG_INFO, "The remote-assistance page is not built yet\n");
}
