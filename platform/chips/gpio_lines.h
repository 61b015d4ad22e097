// The SoC's GPIO lines as the board wires them (the kernel's GPIO functions are in
// kernel/include/soc/gpio.h), and the board's simulated time line.
//
// Lines that carry timed signals (the infrared receiver and transmitter) change on a time line of
// nanoseconds that passes only while interrupts are off: each udelay or busy-loop pass of a
// handler, timer or tasklet moves it on, and changes a test plays on an input take effect at their
// exact times on it, raising their interrupts then. So what a driver measures or produces there
// comes out exact whatever the host's load. Between plays the line catches up with the host's
// clock. Any thread may call these.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Board wiring.
constexpr int kIrReceiverGroup = 2, kIrReceiverBit = 3;        // input, low while carrier is received
constexpr int kResetKeyGroup = 5, kResetKeyBit = 0;            // input, low while pressed
constexpr int kIrTransmitterGroup = 5, kIrTransmitterBit = 1;  // output, high lights the LED

// One change of an input line, `at_us` after the start of the play.
struct LineChange {
    uint64_t at_us;
    int group;
    int bit;
    bool level;
};

// Plays the changes (in time order) from the time line's present, returning once each has taken
// effect and the interrupts and tasklets they caused have run. Called in interrupt context (from a
// timer), the interrupts come when that context ends.
void gpio_play(const std::vector<LineChange>& changes);
// Sets an input's level now.
void gpio_set_input(int group, int bit, bool level);

// One write of an output line, at its time on the time line (ns).
struct LineWrite {
    uint64_t at_ns;
    bool level;
};
// The writes of an output line since the last call, oldest first.
std::vector<LineWrite> gpio_take_writes(int group, int bit);
// Hands `fn` the writes of an output line that each tasklet run made, in interrupt context after the
// run (one driver's transmission is one run, however closely the next follows on the time line).
// The writes stay for gpio_take_writes too. One watcher a line; a later call replaces it.
void gpio_watch_writes(int group, int bit, std::function<void(const std::vector<LineWrite>&)> fn);
bool gpio_is_output(int group, int bit);
// gpio_remap calls not yet matched by gpio_unmap.
int gpio_bank_maps();
bool gpio_interrupt_enabled(int group, int bit);
// Waits until the line's interrupt enable is `enabled`; false after `timeout_ms`.
bool gpio_wait_interrupt_enabled(int group, int bit, bool enabled, int timeout_ms);

// For the kernel stand-in, with interrupts off: moves the time line on by `ns`, applying the
// changes that fall due; lets it catch up with the host's clock; its time of day (ns since 1970).
void gpio_time_advance(uint64_t ns);
void gpio_time_catch_up();
// For the kernel stand-in, after each tasklet run: hands the watchers that run's writes.
void gpio_tasklet_ended();
uint64_t gpio_time_wall_ns();
// Whether interrupt `irq` is raised: an enabled interrupt latched on a line routed to it.
bool gpio_irq_raised(unsigned irq);
