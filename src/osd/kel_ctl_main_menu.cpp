// Main menu, setup menu, system information, language and clock pages.
#include "kel_ctl_main_menu.h"

#include <cctype>
#include <cstring>

#include "kel_debug.h"
#include "kel_net.h"
#include "kel_osd.h"

std::atomic<int> g_locak_null_source{0};

int kel_SetDefLanLocalNullSource(int page) {
    g_locak_null_source = page;
    return 0;
}

int StringToUpper(char* text) {
    int length = 0;
    for (; text[length]; length++)
        if (text[length] >= 'a' && text[length] <= 'z') text[length] = char(toupper(uint8_t(text[length])));
    return length;
}

namespace {

// The five system-information lines, at (x, y + step * k), in text colour 0.
void put_system_info(int x, int y, int step) {
    // The pages show the full device ID; the search answer keeps the base ID in gSystemInfo.
    char full_id[12] = {};
    memcpy(full_id, gSystemInfo.id, 6);
    GetSeriNutoTen(full_id);
    StringToUpper(gSystemInfo.netway);
    const char* lines[] = {gSystemInfo.ip, full_id, gSystemInfo.mac, gSystemInfo.version, gSystemInfo.netway};
    b_VIDEO_SetTextColor(0);
    for (int k = 0; k < 5; k++) Put_String(x, y + step * k, lines[k], 0, 1);
}

}  // namespace

void Init_Disp_Info_FastKey() {
    Osd_Show_Picture("/diff/ctl_setup_sysinfo_fastkey_ini.jpg", gPosPlayBackList);
    put_system_info(338, 136, 48);
}

// The menu pages are not built yet: the desktop keeps the keys.
void Main_Menu_Init() {
    Kel_Printf(LOG_INFO, "The main menu is not built yet\n");
}
void Init_Disp_Setup_Page() {}
void Init_Disp_DefLan_Page() {
    Kel_Printf(LOG_INFO, "The default-language page is not built yet\n");
}
// The channel-scan page is not built yet: the first-configuration page keeps the keys.
int First_PowerOn_Config_ChnTable() {
    Kel_Printf(LOG_INFO, "The channel-scan page is not built yet\n");
    return 0;
}
