// Remote-assistance pages: whether the box may be helped from afar, and the helper's account.
#pragma once

// The remote-assistance page at the level-2 place: the setup menu's remote-assistance preview.
void Init_Disp_SetupRemoteAss_Page();
