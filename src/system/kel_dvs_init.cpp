// Device-state set-up that runs first at start-up.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "devices/kel_tuner.h"
#include "net/kel_internet_link.h"
#include "osd/kel_osd.h"
#include "system/kel_file_save.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_dvs_init";

static constexpr uint32_t kRingSize = 1048576;
static constexpr size_t kPathMax = 128;  // the directory is cut from a copy of this size

int Kel_Changeto_Path(const char* path) {
    std::string copy(path ? path : "");
    if (copy.size() >= kPathMax) {
        // Cutting such a path would name a different directory: stay where we are.
        Kel_Printf(LOG_INFO, "Program path of %zu characters, working directory unchanged\n", copy.size());
        return 0;
    }
    size_t slash = copy.rfind('/');
    if (slash == std::string::npos) return 0;
    copy.resize(slash);
    if (chdir(copy.empty() ? "/" : copy.c_str()) != 0) { /* ignored, as on the board */
    }
    return 0;
}

int Kel_Set_Signal(int sig, void (*disposition)(int)) {
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    return 0;
}

int Kel_DevState_Init(const char* path) {
    Kel_Changeto_Path(path);
    // Before any file is read or saved: a crash during a save leaves its temporary behind.
    Kel_File_RemoveLeftovers("/dvs");
    // And an upload or a copy from a USB disk cut short leaves its part of a package in /update.
    Kel_File_RemoveLeftovers("/update");
    static const struct {
        const char* path;
        const char* error;
    } kFiles[] = {
        {"/dvs/config_chn.ini", "Load config_chn.ini error\n"},
        {"/dvs/net_way.ini", "Load net_way.ini error\n"},
        {"/dvs/user_list.ini", "Load user_list.ini error\n"},
    };
    for (const auto& file : kFiles) {
        if (iniparser_load(file.path) != 0) {
            KEL_ERROR("%s", file.error);
            return -1;
        }
    }
    Kel_Driver_TunerReInit();
    TV_Init();
    for (RingBuffer& ring : g_avdata_rb) Kel_RingBuf_Init(&ring, kRingSize);
    Kel_Set_Signal(SIGPIPE, SIG_IGN);
    if (Kel_Dvs_Server_Create() != 0) {
        KEL_ERROR("Create DVS SERVER error\n");
        return -1;
    }
    Kel_Dvs_GetVersion();
    return 0;
}
