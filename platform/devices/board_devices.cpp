// Boot of the board's devices and modules.
#include "devices/board_devices.h"

#include <mutex>

#include "board/board.h"
#include "chips/decoder_chip.h"
#include "devices/ir_remote.h"
#include "devices/led.h"
#include "devices/tv_screen.h"
#include "devices/tuner.h"
#include "devices/watchdog.h"
#include "kernel/kernel_sim.h"

// The entry points module_init and module_exit give the project's modules.
extern "C" int kmod_avchip_init(void);
extern "C" void kmod_avchip_exit(void);
extern "C" int kmod_rcbeam_init(void);
extern "C" void kmod_rcbeam_exit(void);

void board_devices_start() {
    static std::once_flag started;
    std::call_once(started, [] {
        decoder_chip_start();
        board_led_start();
        board_watchdog_start();
        // The stream threads feed it while the media pipeline moves: a stalled pipeline resets the
        // board, as on the board.
        board_watchdog_enable_resets(true);
        board_tuner_start();
        tv_screen_attach();
        ir_remote_start();
        kernel_module_add({"avchip", kmod_avchip_init, kmod_avchip_exit, nullptr});
        kernel_module_add({"rcbeam", kmod_rcbeam_init, kmod_rcbeam_exit, nullptr});
        board_register_tool("insmod", kernel_insmod_tool);
        board_register_tool("rmmod", kernel_rmmod_tool);
        kernel_insmod("tuner", {});
        kernel_insmod("avchip", {});
        kernel_insmod("rcbeam", {});
    });
}
