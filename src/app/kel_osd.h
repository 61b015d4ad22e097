// Subsystem 6, on-screen menu system: the start-up entry points, the screen (pictures, screen
// areas), the text output every page draws with, the menu queue and its controls, the control
// kinds and the settings bridge.
#pragma once

#include "kel_control_desktop.h"
#include "kel_ctl_playback.h"
#include "kel_ctl_record_list.h"
#include "kel_ctl_setup_update_progbar.h"
#include "kel_dvs_ctl.h"
#include "kel_dvs_ctl_creat.h"
#include "kel_dvs_osd.h"
#include "kel_jpeg_dec.h"
#include "kel_video_font.h"

// Starts the menu module: the operations of gDvsOsd, the screen areas and fonts, both framebuffers,
// the menu queue with its "MSG RECV" thread, every control of every page and the clear timer.
// 0, or -1 when the screen, the queue or the thread cannot be set up.
int Kel_Osd_Init();
// Restores the last volume and channel at start-up, before the menu exists.
int TV_Init();
// The desktop's recording notices and its recording-time display. Until the desktop is built the
// notice is only logged and no display runs.
// disk_full 1: the disk-full notice, else the no-device notice; wait_ok 1 for a scheduled task.
void DispRecordError(int disk_full, int wait_ok);
// Starts the recording-time display; 0 or -1.
int Record_Timer_thread_creat(int scheduled);
