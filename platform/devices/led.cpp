// LED driver of the board.
#include "devices/led.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include "board/board_control.h"
#include "board/board_dev.h"

namespace {

// Keeps the state of four LEDs as ioctl calls set it, plus a text log of the accepted calls. Both
// sit in one driver object under one mutex, and the free functions at the end pass through to it.
// The control verb prints a line for each LED, using the state value as index into kStates, so
// that table must keep the order of BoardLedState.
constexpr int kLeds = 4;
constexpr const char* kNames[kLeds] = {"power", "lan", "internet", "activity"};
constexpr const char* kStates[] = {"off", "on", "flashing"};

class LedDriver : public BoardDevice {
  public:
    long ioctl(BoardFile&, unsigned long cmd, unsigned long arg) override {
        // Nothing is stored or logged until command, pointer and LED number have passed, in that
        // order.
        if (cmd > 3) return -ENOTTY;
        if (arg < 4096) return -EFAULT;
        unsigned led = *reinterpret_cast<const uint8_t*>(arg);
        if (led >= kLeds) return -EINVAL;
        std::scoped_lock l(lock_);
        state_[led] = cmd == 0 ? BOARD_LED_ON : cmd == 2 ? BOARD_LED_FLASHING : BOARD_LED_OFF;
        // Logs the raw command, so 1 and 3 stay distinguishable although both store off: 2 on LED
        // 3, then 1 on LED 0, gives "2:3 1:0".
        commands_ += (commands_.empty() ? "" : " ") + std::to_string(cmd) + ":" + std::to_string(led);
        return 0;
    }

    int state(int led) {
        std::scoped_lock l(lock_);
        return led >= 0 && led < kLeds ? state_[led] : BOARD_LED_OFF;
    }

    std::string take_commands() {
        std::scoped_lock l(lock_);
        return std::exchange(commands_, std::string());
    }

  private:
    std::mutex lock_;  // guards state_ and commands_
    int state_[kLeds] = {};
    std::string commands_;
};

LedDriver g_leds;

}  // namespace

int board_led_state(int led) {
    return g_leds.state(led);
}

std::string board_led_take_commands() {
    return g_leds.take_commands();
}

void board_led_start() {
    board_register_device("/dev/misc/led", &g_leds);
    board_control_register(
        "leds", "leds   (state of the four LEDs)", [](const std::vector<std::string>&, std::string& reply) {
            for (int led = 0; led < kLeds; led++)
                reply += std::to_string(led) + " " + kNames[led] + " " + kStates[board_led_state(led)] + "\n";
            return 0;
        });
}
