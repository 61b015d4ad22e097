// Directory lists and playback pages: the sorted lists of files on the USB disks that the playback
// and firmware-update lists show; the playback list (control 65) from which the viewer starts a
// recording; the "MP4 play timer" control thread that gives the TV output to the player, shows
// the position and moves on to the next or previous file by the play mode; the playback control
// bar (control 66). The USB-disk presence test is in kel_disks.h.
//
// Threads: the key procedures run on the "MSG RECV" thread; the control thread, its position
// thread and the player run beside it and share the atomic words below, each written by one side
// and polled by the other. The lists and the list control's row and page are changed by the menu
// thread, and by the control thread only while control 66 has the focus.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "osd/kel_dvs_ctl.h"

// ---- Directory lists

// One entry: kind 4 directory, 8 regular file, 0 anything else (as the directory said); path the
// entry's name (a directory with "/" appended) in a disk list, the full path in a file list.
struct DirListMember {
    uint8_t kind;
    char* path;  // heap text, owned by the member
    DirListMember* next;
};

// Members in ascending order of their base names (the text after the last "/"), compared byte by
// byte as unsigned characters; a name equal to one listed goes after it.
struct DirListHead {
    int count;
    DirListMember* first;
};

// The file list shown on the page and the disk list it is gathered from. Menu thread.
extern DirListHead g_struDir_ListHead;
extern DirListHead g_struDir_ListHead1;

// Adds every entry of `dir` but "." and ".."; 0, or -1 ("[Error][Info]opendir error!!!" or
// "[Error][Info] malloc error").
int Read_Dir(const char* dir, DirListHead* list);
// Adds every entry whose name ends with `suffix`, with its full path; 0 or -1 as Read_Dir (also for a
// `dir` that is a symbolic link, which adds nothing).
int Read_Dir_New(const char* dir, DirListHead* list, const char* suffix);
// Sorted insertion; the list owns the member from then on. 0.
int Bin_Insert_To_List(DirListMember* member, DirListHead* list);
int Add_To_DirList(DirListMember* member, DirListHead* list);
// The k-th member from 1; null for 0 or k above the count.
DirListMember* Get_DirList_Member(int k, const DirListHead* list);
// Frees every member; count 0.
void Destroy_DirList(DirListHead* list);
// Frees both directory lists (also the menu time-out, when a list page has the focus).
void Destroy_Both_DirLists();

// Rows on `page` of a list of `count` entries, `rows` a page: 0 for an empty list or a page
// beyond the last.
int GetCurPageItemNum(int page, int count, int rows);

// ---- Drawing

// Gathers the file list from the disks under the board path `root` ("/mnt/"; each directory D of it:
// root + D + subfolder, entries ending with `suffix`, a folder reached through a link skipped) and
// draws it: the playback list, or the firmware list for "tar.gz". One sort per folder.
int OSD_ShowRecordMp4(const char* root, const char* subfolder, const char* suffix);
// Redraws a list page: kind 1 the playback list, 0 the firmware list. The rows on the page are
// counted anew, so a page change never leaves the focus on an empty row. 0.
int Flush_ListArea(int kind, CtlSlipList* list);
// The x before which the names of a file list of `kind` (0 firmware, 1 playback, 2 record) end, so
// that none passes its page.
int List_NamesEnd(int kind);
// Draws the base names of `count` file-list entries from entry `first` (1-based), one a row, cut
// at `name_width` characters and before x `right`, as plain text in the current colours (with the
// background colour when `background` is not 0).
int Display_DirItem(int first, int count, int x, int y, int row_height, int name_width, int background,
                    int right);
// The position as "hh:mm:ss", one picture a character, in the position area.
void PrintPlaybackTime(int seconds);

// ---- Playback pages

// The play mode: 0 the files in list order, 1 repeat the chosen file, 2 play it once. Menu thread.
extern std::atomic<int> g_video_play_mode;
extern CtlSlipList gCtlPlaybackList;    // control 65
extern CtlSwitchBox gPlaybackCtlSWBox;  // control 66: the player's state as the page knows it, 9 ended

// Words shared by the threads of playback.
extern std::atomic<int> g_last_or_next_mp4;      // 0 none, 1 previous, 2 next (keys -> control thread)
extern std::atomic<int> g_stop_keycommand_flag;  // 1 when the stop key ended the file
extern std::atomic<int> g_playback_flg;          // 1 when another file of the list follows (player)
extern std::atomic<int> g_playback_stop_flg;     // 1 after the stop key (page -> player)
extern std::atomic<int> suremp4timerhasstopped;  // 1 when the position display has ended
extern std::atomic<int> dispreturnflag;          // 1 while a started playback may show the no-disk notice

// The "MP4 play timer" thread while one runs or has not been joined yet.
extern pthread_t gMP4PlayThread;

// The desktop's PLAY/PAUSE key: both lists emptied, the playback list gathered and drawn from its
// first entry, and focused.
void Open_Playback_List();
// The desktop's power-off and the recorder: ends a running playback without returning to the list
// (the control thread answers 2) and waits for its control thread; the live output is back when it
// returns. 0, or -1 when no playback ran.
int Playback_Stop();
// The full path of the playback list's focused recording, as the directory list holds it; empty
// while the list has none.
std::string Playback_FocusedPath();

// Called by the player.
void CheckNextPlayList();
void ReturnForUnablePlayMp4OrMp4PlayEnd();

int OsdCtl_Playback_List_Porc(int id, int code, void* data, const OsdMsg* msg);
int OsdCtl_PlayBack_Status_Ctl_Porc(int id, int code, void* data, const OsdMsg* msg);
void* play_timer_ctl(void* arg);
void* play_timer(void* arg);

// What the control thread does after a file, from the page's words: the cursor (row and page of
// `list`, `count` entries) moves to the file that plays next.
enum PlaybackTurn {
    kPlaybackPlayOn,     // back to the next file's start
    kPlaybackNoDisk,     // the disk went: the no-device notice and the list anew
    kPlaybackExit,       // stopped from outside
    kPlaybackStopKey,    // the stop key: back to the list
    kPlaybackListEnd,    // nothing before the first file: back to the list
    kPlaybackAllPlayed,  // nothing after the last file: back to the list after 2 s
    kPlaybackOnceDone,   // play mode 2: back to the list
};
struct PlaybackWords {
    bool disk;      // a USB disk is present
    int stop_word;  // mp4playpthreadstop
    int stop_key;   // g_stop_keycommand_flag
    int request;    // g_last_or_next_mp4
    int mode;       // g_video_play_mode
};
PlaybackTurn Playback_NextTurn(const PlaybackWords& w, CtlSlipList* list, int count);

// The player the control thread runs; tests put a stand-in here.
struct PlaybackPlayer {
    void* (*play)(void* fileName);
    int (*control)(int n);
};
extern PlaybackPlayer gPlaybackPlayer;

void KelOsdCreat_Playback_ListBox();
void KelOsdCreat_Playback_ControlSWBox();
