// Picture and channel-scan pages of the main menu. The picture page's number boxes 6 to 9 adjust
// brightness, contrast, hue and saturation of the decoder input that the TV shows, apply each change
// at once and store it in module:video_* of /dvs/config_chn.ini; button 10 resets all four to 50.
// The key procedures run on the "MSG RECV" thread.
#pragma once

// The picture page at the level-1 place of the main menu (the picture item's preview), its values
// reloaded from the settings.
void Init_Disp_Pic_Page();
