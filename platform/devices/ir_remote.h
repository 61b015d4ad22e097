// The infrared side of the board as people and tests work it: the remotes' frames played on the
// receiver line, the reset key held down, and what the transmitter sent measured on its line.
// Registers the control verbs "key", "foreign-key", "reset-key" and "ir-sent".
#pragma once

#include <cstdint>
#include <vector>

#include "chips/gpio_lines.h"

// The bursts and pauses, in us, of one frame of the remotes' shape: a 9 ms burst and a 4.5 ms
// pause, the four bytes' 32 bits least significant first (560 us burst, 565 us pause for 0 or
// 1690 us for 1), and a closing 560 us burst.
std::vector<uint32_t> ir_frame_runs(uint8_t address, uint8_t address_check, uint8_t command,
                                    uint8_t command_check);
// The receiver's changes for bursts and pauses in turn (us, starting with a burst): low while a
// burst's carrier comes, high again at the end.
std::vector<LineChange> ir_receiver_changes(const std::vector<uint32_t>& runs_us);
// The runs, in 13 us units, that the transmitter's writes of one transmission carried (closed by
// the driver's 0 word): bursts in carrier half-periods, pauses in units of low time.
std::vector<uint32_t> ir_measured_runs(const std::vector<LineWrite>& writes);

// Starts keeping the transmitter's transmissions (for "ir-sent") and registers the verbs.
void ir_remote_start();
