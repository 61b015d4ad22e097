// Remote-control frames on the receiver, the reset key, and the transmitter's runs measured and
// named.
#include "devices/ir_remote.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_keys.h"
#include "kernel/kernel_sim.h"

namespace {

constexpr uint32_t kUnitUs = 13;
constexpr uint32_t kHighHalfUs = 9;  // 8 us and a busy loop of about 1 us
constexpr uint32_t kLowHalfUs = 17;
constexpr uint32_t kCarrierPeriodUs = kHighHalfUs + kLowHalfUs;
constexpr int kHz = 100;

// The external receiver's remote ("stb"): address 0x08, 0xF7 and command c, ~c.
struct ForeignKey {
    const char* name;
    uint8_t command;
};
constexpr ForeignKey kForeignKeys[] = {
    {"POWER", 0x0A}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5},
    {"6", 6},        {"7", 7}, {"8", 8}, {"9", 9}, {"0", 0},
};
constexpr size_t kMaxFileRuns = 512;
constexpr uint64_t kMaxFileUs = 2000000;

std::string foreign_key_names() {
    std::string names;
    for (const ForeignKey& k : kForeignKeys) names += std::string(names.empty() ? "" : " ") + k.name;
    return names;
}

// LIRC's pulse/space text: "pulse N" and "space N" lines in us. A leading space is the quiet before
// the frame; a pause of bursts and pauses must alternate.
bool read_mode2(const std::string& path, std::vector<uint32_t>& runs) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    uint64_t total = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        long long us;
        if (!(words >> kind)) continue;
        if (!(words >> us) || us <= 0 || (kind != "pulse" && kind != "space")) return false;
        bool pulse = kind == "pulse";
        if (runs.empty() && !pulse) continue;
        if ((runs.size() % 2 == 0) != pulse) return false;
        runs.push_back(uint32_t(us));
        total += uint64_t(us);
        if (runs.size() > kMaxFileRuns || total > kMaxFileUs) return false;
    }
    return !runs.empty();
}

// One frame on the receiver at a time, each read by dvsd before the next begins.
std::mutex& g_play_lock = *new std::mutex;
constexpr const char* kIrNode = "irdev";
constexpr int kReceiverOnWaitMs = 2000;
constexpr int kReadEndWaitMs = 30000;  // the driver's read gives up after 20 s
constexpr int kPlays = 3;

enum class Reception { Taken, ReceiverOff, NotTaken };

// Plays a frame once dvsd reads the receiver with its interrupt on, and waits until that read has
// ended, so that a frame played next is a frame of its own. A frame that lands as the read times
// out is lost, as a press is on the board then: it is played again, as its user would.
Reception play_to_reader(const std::vector<uint32_t>& runs) {
    std::scoped_lock l(g_play_lock);
    for (int play = 0; play < kPlays; play++) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiverOnWaitMs);
        bool reading = kernel_wait_misc_reads(
            kIrNode, [](const MiscReads& r) { return r.waiting > 0; }, kReceiverOnWaitMs);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (!reading || !gpio_wait_interrupt_enabled(kIrReceiverGroup, kIrReceiverBit, true,
                                                     int(std::max<long>(left.count(), 0))))
            return Reception::ReceiverOff;
        MiscReads before = kernel_misc_reads(kIrNode);
        unsigned long ended = before.returned + before.failed;
        gpio_play(ir_receiver_changes(runs));
        kernel_wait_misc_reads(
            kIrNode, [ended](const MiscReads& r) { return r.returned + r.failed > ended; }, kReadEndWaitMs);
        if (kernel_misc_reads(kIrNode).returned > before.returned) return Reception::Taken;
    }
    return Reception::NotTaken;
}

// The reply of a verb that played a frame; 0 when dvsd read it.
int reception_reply(Reception r, const std::string& taken, std::string& reply) {
    switch (r) {
        case Reception::Taken:
            return reply = taken, 0;
        case Reception::ReceiverOff:
            return reply = "the infrared receiver is off: dvsd has not read it for 2 s\n", 1;
        case Reception::NotTaken:
            break;
    }
    return reply = "the infrared receiver's reads ended without the frame\n", 1;
}

int key_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.size() != 1) return reply = "usage: key NAME   (" + board_remote_key_names() + ")\n", 1;
    int code = board_remote_key(args[0]);
    if (code < 0)
        return reply = "the remote has no key " + args[0] + " (" + board_remote_key_names() + ")\n", 1;
    Reception r = play_to_reader(ir_frame_runs(0x00, 0xED, uint8_t(code), uint8_t(~code)));
    return reception_reply(r, "key " + std::to_string(code) + " sent\n", reply);
}

int foreign_key_verb(const std::vector<std::string>& args, std::string& reply) {
    const std::string usage =
        "usage: foreign-key NAME | foreign-key --file FILE   (NAME: " + foreign_key_names() +
        "; FILE: pulse/space lines in us, at most 512 and 2 s in all)\n";
    if (args.empty()) return reply = foreign_key_names() + "\n", 0;
    std::vector<uint32_t> runs;
    if (args.size() == 2 && args[0] == "--file") {
        if (!read_mode2(args[1], runs)) return reply = usage, 1;
    } else if (args.size() == 1) {
        const ForeignKey* key = nullptr;
        for (const ForeignKey& k : kForeignKeys)
            if (args[0] == k.name) key = &k;
        if (!key) return reply = usage, 1;
        runs = ir_frame_runs(0x08, 0xF7, key->command, uint8_t(~key->command));
    } else {
        return reply = usage, 1;
    }
    return reception_reply(play_to_reader(runs), "played " + std::to_string(runs.size()) + " runs\n", reply);
}

// Holds the key for the time on the kernel's ticks, so that the release falls in a fixed order with
// the driver's looks at the key. A long press shows as the driver taking the key's interrupt back
// while the key is still down.
int reset_key_verb(const std::vector<std::string>& args, std::string& reply) {
    char* end = nullptr;
    double seconds = args.size() == 1 ? strtod(args[0].c_str(), &end) : 0;
    if (args.size() != 1 || *end || !(seconds >= 0.1 && seconds <= 10))
        return reply = "usage: reset-key SECONDS   (0.1 to 10)\n", 1;
    if (!gpio_interrupt_enabled(kResetKeyGroup, kResetKeyBit))
        return reply = "the reset key is not watched: is the ir driver loaded?\n", 1;
    unsigned long before = kernel_signals_sent();
    gpio_set_input(kResetKeyGroup, kResetKeyBit, false);
    auto released = std::make_shared<std::promise<bool>>();
    auto long_press = released->get_future();
    kernel_timer_call(kernel_jiffies() + (unsigned long)(seconds * kHz + 0.5), [released] {
        bool taken_back = gpio_interrupt_enabled(kResetKeyGroup, kResetKeyBit);
        gpio_set_input(kResetKeyGroup, kResetKeyBit, true);
        released->set_value(taken_back);
    });
    if (long_press.wait_for(std::chrono::duration<double>(seconds + 10)) != std::future_status::ready)
        return reply = "the reset key was not released\n", 1;
    bool is_long = long_press.get();
    // After a short press the driver takes the interrupt back at its next look, within 0.5 s.
    gpio_wait_interrupt_enabled(kResetKeyGroup, kResetKeyBit, true, 5000);
    char held[64];
    snprintf(held, sizeof held, "reset key held %g s: ", seconds);
    reply = std::string(held) + (is_long ? "long press, SIGIO to " +
                                               std::to_string(kernel_signals_sent() - before) + " listeners\n"
                                         : std::string("short press\n"));
    return 0;
}

// What the transmitter sent in one run of the driver's transmit tasklet.
struct Transmission {
    time_t board_seconds;
    // When it was sent, in real time: the simulated line runs ahead of the host inside interrupt
    // context and only catches up at some entries into it, so it cannot time the pauses between keys.
    std::chrono::steady_clock::time_point sent_at;
    std::string key;  // "stb:5", "box:OK" or "-"
    std::vector<uint32_t> units;
};

constexpr double kKeyTolerance = 0.15;
constexpr std::chrono::milliseconds kChannelDigitGap{1500};
constexpr uint32_t kMode2QuietUs = 100000;

std::mutex& g_sent_lock = *new std::mutex;  // guards g_sent; never destroyed (interrupt context)
auto& g_sent = *new std::vector<Transmission>;

bool runs_match(const std::vector<uint32_t>& units, const std::vector<uint32_t>& frame_us) {
    if (units.size() != frame_us.size()) return false;
    for (size_t i = 0; i < units.size(); i++) {
        double expected = double(frame_us[i]) / kUnitUs;
        if (std::abs(double(units[i]) - expected) > kKeyTolerance * expected) return false;
    }
    return true;
}

// The key of either remote whose frame the runs are, each run within 15 %, or "-".
std::string key_of(const std::vector<uint32_t>& units) {
    for (const ForeignKey& k : kForeignKeys)
        if (runs_match(units, ir_frame_runs(0x08, 0xF7, k.command, uint8_t(~k.command))))
            return std::string("stb:") + k.name;
    for (int code = 0; code < 256; code++) {
        std::string name = board_remote_key_name(code);
        if (!name.empty() && runs_match(units, ir_frame_runs(0x00, 0xED, uint8_t(code), uint8_t(~code))))
            return "box:" + name;
    }
    return "-";
}

// In interrupt context, after a transmit tasklet's run.
void keep_transmission(const std::vector<LineWrite>& writes) {
    Transmission t{board_time(), std::chrono::steady_clock::now(), "", ir_measured_runs(writes)};
    if (t.units.empty()) return;
    t.key = key_of(t.units);
    std::scoped_lock l(g_sent_lock);
    g_sent.push_back(std::move(t));
}

bool is_stb_digit(const std::string& key) {
    return key.size() == 5 && key.rfind("stb:", 0) == 0 && isdigit(key[4]);
}

std::string sent_list() {
    std::scoped_lock l(g_sent_lock);
    std::string out, channel;
    for (size_t i = 0; i < g_sent.size(); i++) {
        const Transmission& t = g_sent[i];
        out += std::to_string(i + 1) + " " + std::to_string(t.board_seconds) + " " + t.key + " units ";
        for (size_t j = 0; j < t.units.size(); j++) out += (j ? "," : "") + std::to_string(t.units[j]);
        out += "\n";
        // Digits sent close together dial one channel, as the recorder dials it on the receiver.
        if (is_stb_digit(t.key)) channel += t.key[4];
        bool dialling = i + 1 < g_sent.size() && is_stb_digit(t.key) && is_stb_digit(g_sent[i + 1].key) &&
                        g_sent[i + 1].sent_at - t.sent_at < kChannelDigitGap;
        if (!dialling && !channel.empty()) out += "channel " + std::exchange(channel, "") + "\n";
    }
    return out;
}

int ir_sent_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.empty()) return reply = sent_list(), 0;
    if (args.size() == 1 && args[0] == "clear") {
        std::scoped_lock l(g_sent_lock);
        g_sent.clear();
        return reply = "cleared\n", 0;
    }
    char* end = nullptr;
    unsigned long n = args.size() == 2 && args[0] == "--mode2" ? strtoul(args[1].c_str(), &end, 10) : 0;
    std::scoped_lock l(g_sent_lock);
    if (n == 0 || *end || n > g_sent.size())
        return reply =
                   "usage: ir-sent [clear | --mode2 N]   (N: 1 to " + std::to_string(g_sent.size()) + ")\n",
               1;
    // The quiet before and after it: a reader such as LIRC's takes the frame as ended only at a pause.
    const std::string quiet = "space " + std::to_string(kMode2QuietUs) + "\n";
    reply = quiet;
    const std::vector<uint32_t>& units = g_sent[n - 1].units;
    for (size_t j = 0; j < units.size(); j++)
        reply += (j % 2 ? "space " : "pulse ") + std::to_string(units[j] * kUnitUs) + "\n";
    if (units.size() % 2) reply += quiet;
    return 0;
}

}  // namespace

std::vector<uint32_t> ir_frame_runs(uint8_t address, uint8_t address_check, uint8_t command,
                                    uint8_t command_check) {
    uint32_t bits = address | address_check << 8 | command << 16 | uint32_t(command_check) << 24;
    std::vector<uint32_t> runs = {9000, 4500};
    for (int i = 0; i < 32; i++) runs.insert(runs.end(), {560, bits >> i & 1 ? 1690u : 565u});
    runs.push_back(560);
    return runs;
}

std::vector<LineChange> ir_receiver_changes(const std::vector<uint32_t>& runs_us) {
    std::vector<LineChange> changes;
    uint64_t t = 0;
    for (size_t i = 0; i < runs_us.size(); i++) {
        changes.push_back({t, kIrReceiverGroup, kIrReceiverBit, i % 2 == 1});
        t += runs_us[i];
    }
    changes.push_back({t, kIrReceiverGroup, kIrReceiverBit, true});
    return changes;
}

// A burst of n half-periods is ceil(n/2) high pulses, a carrier period apart; when n is even its
// last low half-period comes before the pause of m units, so the low time after a burst is 13m or
// 17 + 13m, told apart by the remainder. The driver's closing 0 word adds one low unit.
std::vector<uint32_t> ir_measured_runs(const std::vector<LineWrite>& writes) {
    std::vector<uint64_t> rises, falls;
    bool level = false;
    for (const LineWrite& w : writes) {
        if (w.level != level) (w.level ? rises : falls).push_back(w.at_ns / 1000);
        level = w.level;
    }
    std::vector<uint32_t> runs;
    if (rises.empty() || falls.size() != rises.size()) return runs;
    uint64_t end = writes.back().at_ns / 1000 - kUnitUs;
    size_t first = 0;
    for (size_t i = 0; i < rises.size(); i++) {
        bool last = i + 1 == rises.size();
        uint64_t next = last ? end : rises[i + 1];
        if (!last && next - rises[i] == kCarrierPeriodUs) continue;
        uint64_t low = next - falls[i];
        bool even = low % kUnitUs == kLowHalfUs % kUnitUs;
        runs.push_back(uint32_t(2 * (i - first + 1) - (even ? 0 : 1)));
        if (auto pause = uint32_t((low - (even ? kLowHalfUs : 0)) / kUnitUs)) runs.push_back(pause);
        first = i + 1;
    }
    return runs;
}

void ir_remote_start() {
    gpio_watch_writes(kIrTransmitterGroup, kIrTransmitterBit, keep_transmission);
    board_control_register("ir-sent",
                           "ir-sent [clear | --mode2 N]   (the infrared transmitter's transmissions, named "
                           "by key, in 13 us units; one as pulse/space text; or forget them)",
                           ir_sent_verb);
    board_control_register(
        "key", "key NAME   (a button of the box's remote, played on the infrared receiver)", key_verb);
    board_control_register("foreign-key",
                           "foreign-key NAME | --file FILE   (a key of the external receiver's remote, or "
                           "pulse/space text, played on the infrared receiver)",
                           foreign_key_verb);
    board_control_register("reset-key", "reset-key SECONDS   (holds the reset key down, 0.1 to 10 s)",
                           reset_key_verb);
}
