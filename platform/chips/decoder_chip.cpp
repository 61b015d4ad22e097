// Decoder chip: its inputs and its register file.
#include "chips/decoder_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "board/board_control.h"
#include "devices/tuner.h"

namespace {

struct InputState {
    std::atomic<bool> signal{true};
    std::atomic<int> standard{DECODER_PAL};
    std::atomic<int> lock_delay{0};  // status reads left before the signal shows lock
};

InputState g_inputs[4];  // written by the control socket, read by capture and the bus

// Read-only registers: the inputs' status registers and the device id.
constexpr unsigned kStatus[] = {0x00, 0x10, 0x20, 0x30};
constexpr unsigned char kIdLow = 0xFF, kIdHigh = 0xFE;
constexpr unsigned char kIdLowValue = 0x08, kIdHighValue = 0x80;

// Status bits: no video; horizontal and vertical lock; 50 Hz field rate.
constexpr unsigned char kNoVideo = 0x80, kLocked = 0x48, kFiftyHz = 0x01;
// Sound output: the mute bit, and the volume levels (composite/TV low nibble, camera high; playback).
constexpr unsigned char kAudioMute = 0xCE, kMuteBit = 0x20, kVolume = 0xDE, kVolumePlayback = 0xDF;
// The sound output's source select: its low five bits for the ports 3 (CV), 4 (CAM), 5 (playback).
constexpr unsigned char kAudioPort = 0xDC;
constexpr struct {
    unsigned char bits;
    int port;
} kPorts[] = {{0x1B, 3}, {0x17, 4}, {0x0F, 5}};

std::mutex g_lock;          // guards g_regs and g_in_reset
unsigned char g_regs[256];  // power-on: zero
bool g_in_reset = false;

InputState* input_at(int input) {
    return input >= 1 && input <= 4 ? &g_inputs[input - 1] : nullptr;
}

int status_input(unsigned reg) {
    for (int i = 0; i < 4; i++)
        if (kStatus[i] == reg) return i + 1;
    return 0;
}

// Inputs 1 and 2 carry the pictures of tuners 0 and 1: a tuner off its station hands the chip no
// video.
bool tuner_picture(int input) {
    return input > 2 || board_tuner_on_station(input - 1);
}

unsigned char status_of(int input, bool consume_delay) {
    InputState& in = g_inputs[input - 1];
    if (!in.signal.load() || !tuner_picture(input)) return kNoVideo;
    int left = in.lock_delay.load();
    while (consume_delay && left > 0 && !in.lock_delay.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) return 0x00;
    return kLocked | (in.standard.load() == DECODER_PAL ? kFiftyHz : 0);
}

unsigned char register_value(unsigned char reg, bool consume_delay) {
    if (int input = status_input(reg)) return status_of(input, consume_delay);
    if (reg == kIdLow) return kIdLowValue;
    if (reg == kIdHigh) return kIdHighValue;
    return g_regs[reg];
}

}  // namespace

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

void decoder_chip_set_lock_delay(int input, int reads) {
    if (InputState* in = input_at(input)) in->lock_delay = reads;
}

unsigned char decoder_chip_read(unsigned char reg) {
    std::scoped_lock l(g_lock);
    return g_in_reset ? 0xFF : register_value(reg, true);
}

void decoder_chip_write(unsigned char reg, unsigned char value) {
    std::scoped_lock l(g_lock);
    if (g_in_reset || status_input(reg) || reg == kIdLow || reg == kIdHigh) return;
    g_regs[reg] = value;
}

void decoder_chip_set_reset(bool asserted) {
    std::scoped_lock l(g_lock);
    if (g_in_reset && !asserted) std::fill(std::begin(g_regs), std::end(g_regs), 0);
    g_in_reset = asserted;
}

unsigned char decoder_chip_peek(unsigned char reg) {
    std::scoped_lock l(g_lock);
    return register_value(reg, false);
}

static void describe(int input, std::string& reply) {
    reply += std::to_string(input) + (decoder_chip_has_signal(input) ? " on " : " off ") +
             (g_inputs[input - 1].standard.load() == DECODER_PAL ? "pal" : "ntsc") + "\n";
}

static int signal_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.empty()) {
        for (int input = 1; input <= 4; input++) describe(input, reply);
        return 0;
    }
    bool ok = args.size() == 2 || (args.size() == 3 && (args[2] == "pal" || args[2] == "ntsc"));
    int input = args[0].size() == 1 ? args[0][0] - '0' : 0;
    if (!ok || !input_at(input) || (args[1] != "on" && args[1] != "off")) {
        reply = "usage: signal [INPUT on|off [pal|ntsc]]   (INPUT 1..4; 3 is CV, 4 is CAM)\n";
        return 1;
    }
    int standard = args.size() == 3 ? (args[2] == "pal" ? DECODER_PAL : DECODER_NTSC)
                                    : g_inputs[input - 1].standard.load();
    decoder_chip_set_signal(input, args[1] == "on", standard);
    describe(input, reply);
    return 0;
}

// The sound output as the chip's registers hold it: the mute bit, the volume levels 0..7 of the
// composite/TV input, the camera input and the playback, and the port heard (0: none chosen).
static int audio_verb(const std::vector<std::string>&, std::string& reply) {
    unsigned char mute = decoder_chip_peek(kAudioMute), volume = decoder_chip_peek(kVolume);
    unsigned char playback = decoder_chip_peek(kVolumePlayback),
                  select = decoder_chip_peek(kAudioPort) & 0x1F;
    int port = 0;
    for (const auto& p : kPorts)
        if (p.bits == select) port = p.port;
    reply = std::string("audio ") + ((mute & kMuteBit) ? "muted" : "on") + " cv " +
            std::to_string(volume & 0x0F) + " cam " + std::to_string(volume >> 4) + " playback " +
            std::to_string(playback & 0x0F) + " port " + std::to_string(port) + "\n";
    return 0;
}

static const char kChipUsage[] =
    "chip [REG]   (the picture registers of the four inputs, or one register, 0x00..0xFF)";

static std::string hex_byte(unsigned char v) {
    char text[8];
    snprintf(text, sizeof text, "0x%02x", v);
    return text;
}

// The picture registers of each input's mode block (brightness, contrast, saturation, hue at 0x01,
// 0x02, 0x04 and 0x06 of the block), or one register, as the chip holds them.
static int chip_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.size() == 1) {
        char* end = nullptr;
        errno = 0;
        unsigned long reg = strtoul(args[0].c_str(), &end, 0);
        if (args[0].empty() || *end || errno || reg > 0xFF)
            return reply = std::string("usage: ") + kChipUsage + "\n", 1;
        reply = "reg " + hex_byte((unsigned char)reg) + " " +
                hex_byte(decoder_chip_peek((unsigned char)reg)) + "\n";
        return 0;
    }
    if (!args.empty()) return reply = std::string("usage: ") + kChipUsage + "\n", 1;
    for (int input = 1; input <= 4; input++) {
        auto reg = [input](int offset) {
            return hex_byte(decoder_chip_peek((unsigned char)(0x10 * (input - 1) + offset)));
        };
        reply += "input " + std::to_string(input) + " brightness " + reg(0x01) + " contrast " + reg(0x02) +
                 " saturation " + reg(0x04) + " hue " + reg(0x06) + "\n";
    }
    return 0;
}

void decoder_chip_start() {
    board_control_register("chip", kChipUsage, chip_verb);
    board_control_register(
        "signal", "signal [INPUT on|off [pal|ntsc]]   (decoder inputs 1..4; 3 is CV, 4 is CAM)", signal_verb);
    board_control_register("audio", "audio   (the decoder chip's sound output: mute and volume levels 0..7)",
                           audio_verb);
}
