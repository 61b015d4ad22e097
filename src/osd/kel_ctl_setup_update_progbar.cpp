// Firmware update page.
#include "kel_ctl_setup_update_progbar.h"

#include "kel_debug.h"
#include "kel_dvs_osd.h"
#include "kel_jpeg_dec.h"
#include "kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_ctl_setup_update_progbar";

int get_pic_width(const char* path) {
    if (!path) {
        KEL_ERROR("OSD dec jpeg filename is NULL\n");
        return -1;
    }
    char full[128];
    int width = 0, height = 0;
    if (Osd_Picture_Path(path, full, sizeof full) != 0 || kel_get_jpeg_pic_info(full, &width, &height) != 0) {
        KEL_ERROR("OSD get jpeg file info error\n");
        return -1;
    }
    return width;
}

// The firmware update pages are not built yet: their controls stay unregistered.
void FwUpdate_Flush_List() { Kel_Printf(LOG_INFO, "The firmware package list is not built yet\n"); }
void KelOsdCreat_Setup_FwUpdateListBox() {}
void KelOsdCreat_Setup_FwUpdateProgressBar() {}

// The setup menu's firmware-update item previews this page; it is not built yet.
void Disp_Setup_FwUpdate_prompt_Page() {
    Kel_Printf(LOG_INFO, "The firmware update page is not built yet\n");
}
