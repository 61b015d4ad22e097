// Media platform, system part: version, buffer pools and system set-up.
// Every call returns 0 on success or a 32-bit platform error code.
#pragma once

#include <cstdint>

// The platform's version record: one 64-character text.
struct MppVersion {
    char aVersion[64];
};

int32_t HI_MPI_SYS_GetVersion(MppVersion* version);
