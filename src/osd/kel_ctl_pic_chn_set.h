// Picture and channel-scan pages of the main menu. The picture page's number boxes 6 to 9 adjust
// brightness, contrast, hue and saturation of the decoder input that the TV shows, apply each change
// at once and store it in module:video_* of /dvs/config_chn.ini; button 10 resets all four to 50.
// The channel-scan page (switches 11 to 13, start/stop button 87, progress bar 88) chooses the TV
// country, the kind of scan and of signal and scans the tuner of the TV output's channel; the scan
// thread redraws the bar. A scan from the page that ends with channels in the table completes the
// first configuration. The key procedures run on the "MSG RECV" thread.
#pragma once

#include "osd/kel_dvs_osd.h"

// The picture page at the level-1 place of the main menu (the picture item's preview), its values
// reloaded from the settings.
void Init_Disp_Pic_Page();

// The channel-scan page at the level-1 place, its controls normal.
void Init_Disp_Chn_Lev1_Page();
// The first configuration's OK: the main menu with the channel-scan page, its country focused. 0.
int First_PowerOn_Config_ChnTable();
// The scan's progress, on the scan thread: 'C' a channel-table step (a words, b next word), 'F' a
// sweep step (a end, b start), 0 the end; found channels; frequency in 1/16 MHz.
void OSD_ChnScan_Callback(int event, int a, int b, int found, int frequency);
// The start/stop button 87: starts a scan, or stops the running one.
int OsdCtl_ChnScanStartButtonProc(int id, int code, void* data, const OsdMsg* msg);
