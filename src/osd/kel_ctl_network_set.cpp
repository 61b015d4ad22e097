// Network pages.
#include "kel_ctl_network_set.h"

#include "kel_debug.h"

// The network pages are not built yet: the main menu's network item keeps the keys.
void Init_Disp_Network_List_Page() {
    Kel_Printf(LOG_INFO, "The network page is not built yet\n");
}
