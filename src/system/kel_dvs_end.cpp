// How dvsd ends: every way out closes the running recording first.
#include "system/kel_dvs_end.h"

#include <unistd.h>

#include <cstdio>

#include "board/board.h"
#include "media/record.h"

void Kel_Dvs_Closing() {
    record_shutdown();
    fflush(nullptr);
    sync();
}

int Kel_Dvs_Reboot() {
    Kel_Dvs_Closing();
    return board_system("reboot");
}

void Kel_Dvs_Exit(int status) {
    Kel_Dvs_Closing();
    _exit(status);
}
