// The SoC's GPIO lines as the board wires them. Group 7 bit 7 is the decoder chip's reset, active
// low. A line is an input until it is set as an output; an output drives its latch, which starts low.
#include "kernel/include/soc/gpio.h"

#include <mutex>

#include "chips/decoder_chip.h"

namespace {

struct Line {
    bool output = false;
    bool latch = false;
};

std::mutex g_lock;  // guards g_lines
Line g_lines[8][8];

bool valid(int group, int bit) { return group >= 0 && group < 8 && bit >= 0 && bit < 8; }

// What the rest of the board sees of a line that changed.
void wire(int group, int bit, const Line& line) {
    if (group == 7 && bit == 7) decoder_chip_set_reset(line.output && !line.latch);
}

}  // namespace

void gpio_dirsetbit(int group, int bit, int dir) {
    if (!valid(group, bit)) return;
    std::scoped_lock l(g_lock);
    Line& line = g_lines[group][bit];
    line.output = dir == GPIO_DIR_OUT;
    wire(group, bit, line);
}

void gpio_writebit(int group, int bit, int value) {
    if (!valid(group, bit)) return;
    std::scoped_lock l(g_lock);
    Line& line = g_lines[group][bit];
    line.latch = value != 0;
    wire(group, bit, line);
}
