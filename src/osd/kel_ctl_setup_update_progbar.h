// Firmware update pages: the list of update packages at the top of the USB disks (control 38), the
// package test, the progress page (control 39), the copy of the chosen package into /update and the
// "FwUpdate" thread that shows the progress and ends dvsd once the package is staged, for the
// board's start-up to install it.
//
// Threads: the key procedures, the package test and the copy run on the "MSG RECV" thread (no key
// is handled while the copy runs); the "FwUpdate" thread draws the progress meanwhile from the
// percent word and waits on the copy's outcome word, both written by the copy alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "osd/kel_dvs_ctl.h"

// The width in pixels of the picture `path` in the menu language's folder; -1 (logged) for a null
// path or an unreadable picture.
int get_pic_width(const char* path);

// The current and the chosen package's version texts ("%d.%d.%d"), "1.0.0" at start-up. Menu thread.
extern char gcurversion[16];
extern char gupdateversion[16];
// Percent copied, 0..100, and its text ("0%" at start-up). Written by the copy and the "FwUpdate"
// thread respectively.
extern std::atomic<int> gpersent;
extern char gperstr[8];

extern CtlSlipList gCtlFwUpdateList;            // control 38
extern CtlProgressBar gCtlFwUpdateProgressBar;  // control 39

// What became of the copy: running, done (the package staged whole, the size file last) or failed.
enum FwCopyState { kFwCopyRunning = 0, kFwCopyDone = 1, kFwCopyFailed = -1 };
extern std::atomic<int> g_fw_copy_state;
// 1 from the start of an update until its copy failed.
extern std::atomic<int> g_fw_update_running;

// The list page's background over gPosition2; the same with the list; the prompt page (the setup
// menu's preview of its firmware-update item).
void Disp_Setup_FwUpdate();
void Init_Disp_Setup_FwUpdate_List();
void Disp_Setup_FwUpdate_prompt_Page();
// The setup menu's firmware-update item: the list page, play mode 0, the packages of the mounted
// disks gathered and drawn from the first; the caller gives control 38 the focus.
void FwUpdate_Open_List();
// Redraws the package list page as it is (the update notices' way back).
void FwUpdate_Flush_List();

// The package test of the file at the host path `path`: 0 a valid package (its version then in
// gupdateversion); -1 no path or one longer than 254 characters; -2 a damaged package, or the marker
// member or the version file missing; -3 the version file unreadable. The members looked at are
// extracted with the board's unzip, run with an argument vector, into a private folder under /tmp
// that is removed again; nothing under /dvs or /update changes.
int Kel_Version_Check(const char* path);
int kv_get_update_ver(const char* path);
// Extracts `member` of `package` into `folder` (host paths) with the board's unzip: 0 when it came
// out as a regular file (removed again), 1 when not, -1 for a missing argument.
int kv_check_update_file(const char* package, const char* folder, const char* member);
// The version file at `path` (at most kFwSmallMember bytes read) into `text` (16 characters,
// "%d.%d.%d"): 0, or -1.
int read_version(const char* path, char* text);
// gcurversion := the running firmware's version.
void Kel_Get_Cur_Ver();

// Draws the progress page: its background over gPosition1 and control 39 focused at 0 %.
void Init_Disp_Setup_FwUpdate_PB_Page();
// Starts the "FwUpdate" thread (Fw_Update) through the thread registry: 0 or the registry's error.
int Kel_FwUpdate_Start();
void* Fw_Update(void* arg);

// Copies the package at the host path `source` (a file on a USB disk) to the board path
// `destination` (/update/update.zip) through a temporary file beside it, flushed, checked again
// and renamed, then writes the size file ("update = N"); *percent follows the bytes copied and
// g_fw_copy_state says the outcome. 0 when staged whole, -1 on any failure (nothing staged then).
int kel_cpyfile2(const char* destination, const char* source, std::atomic<int>* percent);
// Reads as read(2) does from a file opened from a USB disk, again when a signal interrupted it.
ssize_t safe_read(int fd, void* buf, size_t n);
// Writes all `length` bytes, again after a signal or a short write: the length, or the first error.
ssize_t kel_full_write(int fd, const void* data, size_t length);

int OsdCtl_FwUpdate_List_Porc(int id, int code, void* data, const OsdMsg* msg);
int OsdCtl_Fw_Update_Pb_Porc(int id, int code, void* data, const OsdMsg* msg);
void KelOsdCreat_Setup_FwUpdateListBox();
void KelOsdCreat_Setup_FwUpdateProgressBar();
