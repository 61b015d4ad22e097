// Media platform set-up: the buffer pools and the system part, once at start-up, and their release.
#include "media/kel_media.h"
#include "mpp/mpp_sys.h"
#include "system/kel_sys.h"

static const char KEL_MODULE[] = "src/app/kel_mppsys_init";

int Kel_MppSys_Init() {
    // Whatever an earlier run left behind goes first.
    HI_MPI_SYS_Exit();
    HI_MPI_VB_Exit();
    VB_CONF_S vb{};
    vb.max_pool_count = 64;
    vb.common_pool[0] = {884736, 24};  // full D1 pictures
    vb.common_pool[1] = {297984, 12};
    KEL_MPP_STEP(HI_MPI_VB_SetConf(&vb), -1, "HI_MPI_VB_SetConf ERROR, 0X%x\n");
    KEL_MPP_STEP(HI_MPI_VB_Init(), -1, "HI_MPI_VB_Init ERROR, 0X%x\n");
    MPP_SYS_CONF_S sys{64, 0};
    KEL_MPP_STEP(HI_MPI_SYS_SetConf(&sys), -1, "HI_MPI_SYS_SetConf ERROR, 0X%x\n");
    KEL_MPP_STEP(HI_MPI_SYS_Init(), -1, "HI_MPI_SYS_Init ERROR, 0X%x\n");
    return 0;
}

void Kel_MppSys_Exit() {
    HI_MPI_SYS_Exit();
    HI_MPI_VB_Exit();
}
