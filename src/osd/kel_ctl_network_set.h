// Network pages: the network mode list and the forms of each mode.
#pragma once

// The network mode list at the level-2 place of the main menu: the network item's preview.
void Init_Disp_Network_List_Page();
