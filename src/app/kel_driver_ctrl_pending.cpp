// Stand-ins for the decoder-chip wrappers of the device-node control module, which is written
// beside the media pipeline: each opens /dev/misc/avchipdev for one command, as the wrapper does.
// To be deleted when kel_driver_ctrl.cpp brings the real ones.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>

#include "board/board_dev.h"
#include "kel_debug.h"
#include "kel_dev.h"

static const char KEL_MODULE[] = "src/app/kel_driver_ctrl";

static int chip_command(unsigned long command, void* arg) {
    int fd = board_open("/dev/misc/avchipdev", O_RDONLY);
    if (fd < 0) {
        printf("Cannot open /dev/misc/avchip\n");
        return -1;
    }
    board_ioctl(fd, command, reinterpret_cast<unsigned long>(arg));
    board_close(fd);
    return 0;
}

// Sources 0 and 1 are the chip's inputs 3 and 4.
static uint8_t chip_input(int input) {
    return uint8_t(input == 1 ? 3 : input == 2 ? 4 : input);
}

int Kel_Driver_GetMode(int input, int* standard) {
    uint8_t arg[4] = {chip_input(input), 0, 0, 0};
    int rc = chip_command(0, arg);
    if (rc == 0) {
        if ((arg[1] & 0xE0) == 0x80)
            *standard = 1;
        else if ((arg[1] & 0xE0) == 0xC0)
            *standard = 0;
        else if (arg[1] == 0)
            *standard = 2;
        else
            rc = -1;
    }
    if (rc != 0) KEL_ERROR("Get current source mode error\n");
    return rc;
}

int Kel_Driver_SetMode(int input, int mode) {
    uint8_t arg[4] = {chip_input(input), uint8_t(mode), 0, 0};
    return chip_command(7, arg);
}

int Kel_Driver_SetOutMode(int mode) {
    return chip_command(mode == 18 ? 18 : 19, nullptr);
}

int Kel_Driver_OpenOutPut() {
    return chip_command(14, nullptr);
}

int audio_inport(int port) {
    uint8_t arg[4] = {uint8_t(port), 0, 0, 0};
    return chip_command(20, arg);
}
