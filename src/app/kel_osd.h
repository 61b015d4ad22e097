// Subsystem 6, on-screen menu system: the start-up entry points, the screen (pictures, screen
// areas) and the text output every page draws with.
#pragma once

#include "kel_control_desktop.h"
#include "kel_ctl_setup_update_progbar.h"
#include "kel_dvs_osd.h"
#include "kel_jpeg_dec.h"
#include "kel_video_font.h"

// Starts the menu module: the operations of gDvsOsd, the screen areas and fonts, both framebuffers.
// 0, or -1 when a framebuffer cannot be set up.
int Kel_Osd_Init();
// Restores the last volume and channel at start-up, before the menu exists.
int TV_Init();
