// UPnP pages.
#include "kel_ctl_upnp_set.h"

#include "kel_debug.h"

// The UPnP pages are not built yet: the main menu's UPnP item keeps the keys.
void Init_Disp_Upnp_List_Page() {
    Kel_Printf(LOG_INFO, "The UPnP page is not built yet\n");
}
