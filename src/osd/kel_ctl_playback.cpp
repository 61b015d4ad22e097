// Directory lists and playback pages.
#include "kel_ctl_playback.h"

#include "kel_debug.h"

std::atomic<int> g_video_play_mode{0};
std::atomic<int> g_stop_keycommand_flag{0};

// The directory lists and the playback pages are not built yet: there is nothing to draw or free,
// and their controls stay unregistered.
int Display_DirItem(int, int, int, int, int, int, int) { return 0; }
void Destroy_Both_DirLists() {}
void Open_Playback_List() { Kel_Printf(LOG_INFO, "The playback list is not built yet\n"); }
int Flush_ListArea(int) {
    Kel_Printf(LOG_INFO, "The directory lists are not built yet\n");
    return 0;
}
std::string Playback_FocusedFile() { return {}; }
void KelOsdCreat_Playback_ListBox() {}
void KelOsdCreat_Playback_ControlSWBox() {}
