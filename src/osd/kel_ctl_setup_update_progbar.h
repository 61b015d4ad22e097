// Firmware update page: the progress page's picture measure, shared with the picture text.
#pragma once

// The width in pixels of the picture `path` in the menu language's folder; -1 (logged) for a null
// path or an unreadable picture.
int get_pic_width(const char* path);

// Redraws the firmware package list page (control 38): a logged stand-in until that page is built.
void FwUpdate_Flush_List();

void KelOsdCreat_Setup_FwUpdateListBox();
void KelOsdCreat_Setup_FwUpdateProgressBar();

// The firmware update's prompt at the level-2 place: the setup menu's firmware-update preview.
void Disp_Setup_FwUpdate_prompt_Page();
