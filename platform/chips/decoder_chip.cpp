// Decoder chip: the state of its four inputs.
#include "chips/decoder_chip.h"

#include <atomic>

struct InputState {
    std::atomic<bool> signal{true};
    std::atomic<int> standard{DECODER_PAL};
};

static InputState g_inputs[4];  // written by the control socket, read by capture

static InputState* input_at(int input) { return input >= 1 && input <= 4 ? &g_inputs[input - 1] : nullptr; }

bool decoder_chip_has_signal(int input) {
    InputState* in = input_at(input);
    return in && in->signal.load();
}

int decoder_chip_standard(int input) {
    InputState* in = input_at(input);
    return in && in->signal.load() ? in->standard.load() : DECODER_NONE;
}

void decoder_chip_set_signal(int input, bool on, int standard) {
    if (InputState* in = input_at(input)) {
        in->standard = standard;
        in->signal = on;
    }
}
