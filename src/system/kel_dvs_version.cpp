// Version texts and the version banner.
#include <cstdio>
#include <cstring>
#include <string>

#include "mpp/mpp_sys.h"
#include "net/kel_dev_search.h"
#include "system/kel_sys.h"

// Gathers the media platform's version, the project's own number and the build time into one
// shared text table, copies the number to gSystemInfo and prints a banner. Kel_DevState_Init calls
// this as its last step and ignores the result, so a failed platform query leaves the texts unset
// but does not stop the start-up.
static const char KEL_MODULE[] = "src/app/kel_dvs_version";

static constexpr int kVersionMajor = 1, kVersionMiddle = 4, kVersionMinor = 2;

// Row 0 is the platform version. Row 1 is shared: bytes 0 to 15 hold the project version, bytes 16
// to 63 the build time.
char g_version_str[2][64];

int Kel_Dvs_GetVersion() {
    MppVersion platform{};
    if (HI_MPI_SYS_GetVersion(&platform) != 0) {
        KEL_ERROR("Get Version Error\n");
        return -1;
    }
    memcpy(g_version_str[0], platform.aVersion, sizeof g_version_str[0]);
    g_version_str[0][63] = '\0';
    snprintf(g_version_str[1], 16, "%d.%d.%d", kVersionMajor, kVersionMiddle, kVersionMinor);
    memset(gSystemInfo.version, 0, sizeof gSystemInfo.version);
    snprintf(gSystemInfo.version, sizeof gSystemInfo.version, "%d.%d.%d", kVersionMajor, kVersionMiddle,
             kVersionMinor);
    char* build_time = g_version_str[1] + 16;
    snprintf(build_time, 48, "%s, %s", __DATE__, __TIME__);

    printf("\n%s\n", std::string(65, '+').c_str());
    printf("--------------Version Information--------------\n");
    Kel_Printf(LOG_INFO, "MPP Version  : %s\n", g_version_str[0]);
    Kel_Printf(LOG_INFO, "Project Ver  : %s\n", g_version_str[1]);
    printf("\n---------------Time Information----------------\n");
    Kel_Printf(LOG_INFO, "KelDV07A7 Project Build Time: %s\n", build_time);
    printf("%s\n", std::string(64, '+').c_str());
    fflush(stdout);
    return 0;
}
