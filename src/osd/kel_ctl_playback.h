// Directory lists and playback pages: the sorted lists of recordings and firmware packages that
// the playback and firmware-update lists show, and the playback mode.
#pragma once

#include <atomic>
#include <string>

// 0 play the files in list order, 1 repeat the chosen file, 2 play it once. Menu thread.
extern std::atomic<int> g_video_play_mode;

// Draws the base names of `count` entries from entry `first` (1-based), one a row.
int Display_DirItem(int first, int count, int x, int y, int row_height, int name_width, int colour);
// Frees both directory lists (the menu time-out, when a list page has the focus).
void Destroy_Both_DirLists();
// 1 when the playback's stop key ended the file; the recording notices clear it.
extern std::atomic<int> g_stop_keycommand_flag;
// The desktop's PLAY/PAUSE key: empties both directory lists, draws the playback list page from its
// first entry with the recordings on the USB disks and gives it the focus.
void Open_Playback_List();
// Redraws a list page: the firmware package list (kind 0) or the playback list (kind 1).
int Flush_ListArea(int kind);
// The full path of the playback list's focused recording, as the directory list holds it; empty
// while the list has none.
std::string Playback_FocusedFile();

void KelOsdCreat_Playback_ListBox();
void KelOsdCreat_Playback_ControlSWBox();
