// UPnP pages: the port-mapping mode list and the port forms.
#pragma once

// The UPnP mode list at the level-2 place of the main menu: the UPnP item's preview.
void Init_Disp_Upnp_List_Page();
