// Directory lists and playback pages.
#include "kel_ctl_playback.h"

std::atomic<int> g_video_play_mode{0};

// The directory lists and the playback pages are not built yet: there is nothing to draw or free,
// and their controls stay unregistered.
int Display_DirItem(int, int, int, int, int, int, int) { return 0; }
void Destroy_Both_DirLists() {}
void KelOsdCreat_Playback_ListBox() {}
void KelOsdCreat_Playback_ControlSWBox() {}
