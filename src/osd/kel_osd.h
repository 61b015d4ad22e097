// Subsystem 6, on-screen menu system: the start-up entry points, the screen (pictures, screen
// areas), the text output every page draws with, the menu queue and its controls, the control
// kinds and the settings bridge.
#pragma once

#include "osd/kel_control_desktop.h"
#include "osd/kel_ctl_caution.h"
#include "osd/kel_ctl_ids.h"
#include "osd/kel_ctl_playback.h"
#include "osd/kel_ctl_record_list.h"
#include "osd/kel_ctl_setup_update_progbar.h"
#include "osd/kel_dvs_ctl.h"
#include "osd/kel_dvs_ctl_creat.h"
#include "osd/kel_dvs_osd.h"
#include "osd/kel_jpeg_dec.h"
#include "osd/kel_video_font.h"

// Starts the menu module: the operations of gDvsOsd, the screen areas and fonts, both framebuffers,
// the menu queue with its "MSG RECV" thread, every control of every page and the clear timer.
// 0, or -1 when the screen, the queue or the thread cannot be set up.
int Kel_Osd_Init();
