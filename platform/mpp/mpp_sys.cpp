// Media platform, system part.
#include "mpp/mpp_sys.h"

#include <cstdio>

// Error code of a null argument (module "sys", kind "null pointer").
static constexpr int32_t kSysErrNullPtr = int32_t(0xA0028006);

int32_t HI_MPI_SYS_GetVersion(MppVersion* version) {
    if (!version) return kSysErrNullPtr;
    snprintf(version->aVersion, sizeof version->aVersion, "SIM_MPP_V1.0.2.0 (simulated on the host)");
    return 0;
}
