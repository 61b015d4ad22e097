// Media platform, system part: version, buffer pools and system set-up.
// Every call returns 0 on success or a 32-bit platform error code (mpp_common.h).
//
// Order on the board: VB_SetConf, VB_Init, SYS_SetConf, SYS_Init; every capture, encoder and AV
// encoder call before SYS_Init fails with MPP_ERR_SYS_NOTREADY. SYS_Exit stops and destroys every
// channel of the platform (so a program that starts again finds it clean); VB_Exit is refused
// while the system part is initialised.
#pragma once

#include <cstdint>

#include "mpp/mpp_common.h"

// The platform's version record: one 64-character text.
struct MppVersion {
    char aVersion[64];
};

constexpr int VB_MAX_COMM_POOLS = 8;

struct VB_CONF_S {
    uint32_t max_pool_count;
    struct {
        uint32_t blk_size;  // bytes
        uint32_t blk_count;
    } common_pool[VB_MAX_COMM_POOLS];
};

struct MPP_SYS_CONF_S {
    uint32_t align_width;  // picture line alignment in bytes: a multiple of 16 up to 1024
    uint32_t pin_mux_ctrl;
};

int32_t HI_MPI_SYS_GetVersion(MppVersion* version);

int32_t HI_MPI_VB_SetConf(const VB_CONF_S* conf);
int32_t HI_MPI_VB_Init();
int32_t HI_MPI_VB_Exit();
int32_t HI_MPI_SYS_SetConf(const MPP_SYS_CONF_S* conf);
int32_t HI_MPI_SYS_Init();
int32_t HI_MPI_SYS_Exit();
