// The SoC's GPIO lines as the board wires them. Group 7 bit 7 is the decoder chip's reset, active
// low; the infrared receiver, the reset key and the transmitter are in gpio_lines.h. A line is an
// input until it is set as an output; an output drives its latch, which starts low; an input
// floats high. The lines of groups 2 and 5 raise GPIO_IRQ.
#include "chips/gpio_lines.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "chips/decoder_chip.h"
#include "kernel/include/soc/gpio.h"
#include "kernel/kernel_sim.h"

namespace {

struct Line {
    bool output = false;
    bool latch = false;
    bool input = true;
};

// A group's interrupt registers, bit n for line n.
struct Group {
    Line lines[8];
    unsigned sense = 0;  // 1 level
    unsigned both = 0;
    unsigned event = 0;  // 1 rising edge or high level
    unsigned enable = 0;
    unsigned raw = 0;  // latched
};

struct Planned {
    uint64_t at_ns;
    int group;
    int bit;
    bool level;
};

constexpr size_t kMaxWrites = 1 << 20;

// Never destroyed: interrupt context may still use them while the program exits.
std::mutex& g_lock = *new std::mutex;                               // guards everything below
std::condition_variable& g_enables = *new std::condition_variable;  // an interrupt enable changed
Group g_groups[8];
uint64_t g_now_ns;                                       // the time line
std::deque<Planned>& g_plan = *new std::deque<Planned>;  // changes to come, in time order
auto& g_writes = *new std::array<std::array<std::vector<LineWrite>, 8>, 8>;
int g_bank_maps;  // gpio_remap calls not yet matched by gpio_unmap

// A watched output line and its writes since the last tasklet ended.
struct Watch {
    std::function<void(const std::vector<LineWrite>&)> fn;
    std::vector<LineWrite> writes;
};
auto& g_watches = *new std::map<std::pair<int, int>, Watch>;

bool valid(int group, int bit) {
    return group >= 0 && group < 8 && bit >= 0 && bit < 8;
}

using Clock = std::chrono::steady_clock;
const Clock::time_point g_origin = Clock::now();
const uint64_t g_wall_origin_ns = [] {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000000 + uint64_t(tv.tv_usec) * 1000;
}();

// What the rest of the board sees of a line that changed.
void wire(int group, int bit, const Line& line) {
    if (group == 7 && bit == 7) decoder_chip_set_reset(line.output && !line.latch);
}

// Under g_lock. Latches the interrupt a level or an edge causes.
void latch(int group, int bit, bool old_level) {
    Group& g = g_groups[group];
    unsigned mask = 1u << bit;
    bool level = g.lines[bit].input;
    bool active_high = g.event & mask;
    if (g.sense & mask) {
        if (level == active_high) g.raw |= mask;
    } else if (level != old_level && ((g.both & mask) || level == active_high)) {
        g.raw |= mask;
    }
}

// Under g_lock.
void apply_due() {
    while (!g_plan.empty() && g_plan.front().at_ns <= g_now_ns) {
        Planned c = g_plan.front();
        g_plan.pop_front();
        Line& line = g_groups[c.group].lines[c.bit];
        bool old = line.input;
        line.input = c.level;
        latch(c.group, c.bit, old);
    }
}

// Under g_lock.
void catch_up() {
    g_now_ns =
        std::max<uint64_t>(g_now_ns, uint64_t((Clock::now() - g_origin) / std::chrono::nanoseconds(1)));
}

template <typename F>
void with_group(int group, int bit, F f) {
    if (!valid(group, bit)) return;
    std::scoped_lock l(g_lock);
    f(g_groups[group], 1u << bit);
}

void set_enable(int group, int bit, bool on) {
    with_group(group, bit, [on](Group& g, unsigned mask) {
        g.enable = on ? g.enable | mask : g.enable & ~mask;
        g_enables.notify_all();
    });
}

}  // namespace

void gpio_play(const std::vector<LineChange>& changes) {
    kernel_irq_enter();
    {
        std::scoped_lock l(g_lock);
        catch_up();
        for (const LineChange& c : changes)
            if (valid(c.group, c.bit)) g_plan.push_back({g_now_ns + c.at_us * 1000, c.group, c.bit, c.level});
        std::stable_sort(g_plan.begin(), g_plan.end(),
                         [](const Planned& a, const Planned& b) { return a.at_ns < b.at_ns; });
    }
    kernel_irq_leave();
    // A change at a time, each followed by the interrupts it raised (on leaving the context).
    for (bool more = true; more;) {
        kernel_irq_enter();
        {
            std::scoped_lock l(g_lock);
            more = !g_plan.empty();
            if (more) {
                g_now_ns = std::max(g_now_ns, g_plan.front().at_ns);
                apply_due();
            }
        }
        kernel_irq_leave();
    }
}

void gpio_set_input(int group, int bit, bool level) {
    gpio_play({{0, group, bit, level}});
}

std::vector<LineWrite> gpio_take_writes(int group, int bit) {
    if (!valid(group, bit)) return {};
    std::scoped_lock l(g_lock);
    return std::exchange(g_writes[group][bit], {});
}

void gpio_watch_writes(int group, int bit, std::function<void(const std::vector<LineWrite>&)> fn) {
    if (!valid(group, bit)) return;
    std::scoped_lock l(g_lock);
    g_watches[{group, bit}] = Watch{std::move(fn), {}};
}

void gpio_tasklet_ended() {
    std::vector<std::pair<std::function<void(const std::vector<LineWrite>&)>, std::vector<LineWrite>>> runs;
    {
        std::scoped_lock l(g_lock);
        for (auto& [line, watch] : g_watches)
            if (!watch.writes.empty()) runs.emplace_back(watch.fn, std::exchange(watch.writes, {}));
    }
    // Outside the lock: a watcher may look at the lines.
    for (auto& [fn, writes] : runs) fn(writes);
}

bool gpio_is_output(int group, int bit) {
    std::scoped_lock l(g_lock);
    return valid(group, bit) && g_groups[group].lines[bit].output;
}

bool gpio_interrupt_enabled(int group, int bit) {
    std::scoped_lock l(g_lock);
    return valid(group, bit) && (g_groups[group].enable >> bit & 1);
}

bool gpio_wait_interrupt_enabled(int group, int bit, bool enabled, int timeout_ms) {
    if (!valid(group, bit)) return false;
    std::unique_lock l(g_lock);
    return g_enables.wait_for(l, std::chrono::milliseconds(timeout_ms),
                              [&] { return bool(g_groups[group].enable >> bit & 1) == enabled; });
}

void gpio_time_advance(uint64_t ns) {
    std::scoped_lock l(g_lock);
    g_now_ns += ns;
    apply_due();
}

void gpio_time_catch_up() {
    std::scoped_lock l(g_lock);
    catch_up();
}

uint64_t gpio_time_wall_ns() {
    std::scoped_lock l(g_lock);
    return g_wall_origin_ns + g_now_ns;
}

bool gpio_irq_raised(unsigned irq) {
    if (irq != GPIO_IRQ) return false;
    std::scoped_lock l(g_lock);
    return (g_groups[2].raw & g_groups[2].enable) || (g_groups[5].raw & g_groups[5].enable);
}

// The register banks are the model's own state; the mapping is only counted.
int gpio_remap(void) {
    std::scoped_lock l(g_lock);
    g_bank_maps++;
    return 0;
}

void gpio_unmap(void) {
    std::scoped_lock l(g_lock);
    g_bank_maps--;
}

int gpio_bank_maps() {
    std::scoped_lock l(g_lock);
    return g_bank_maps;
}

void gpio_dirsetbit(int group, int bit, int dir) {
    with_group(group, bit, [&](Group& g, unsigned) {
        Line& line = g.lines[bit];
        line.output = dir == GPIO_DIR_OUT;
        wire(group, bit, line);
    });
}

void gpio_dirsetbyte(int group, unsigned char dirs) {
    for (int bit = 0; bit < 8; bit++)
        gpio_dirsetbit(group, bit, dirs >> bit & 1 ? GPIO_DIR_OUT : GPIO_DIR_IN);
}

void gpio_writebit(int group, int bit, int value) {
    with_group(group, bit, [&](Group& g, unsigned) {
        Line& line = g.lines[bit];
        line.latch = value != 0;
        wire(group, bit, line);
        if (!line.output) return;
        auto& writes = g_writes[group][bit];
        if (writes.size() >= kMaxWrites) writes.erase(writes.begin(), writes.begin() + kMaxWrites / 2);
        writes.push_back({g_now_ns, line.latch});
        if (auto w = g_watches.find({group, bit}); w != g_watches.end())
            w->second.writes.push_back(writes.back());
    });
}

int gpio_readbit(int group, int bit) {
    if (!valid(group, bit)) return 0;
    std::scoped_lock l(g_lock);
    const Line& line = g_groups[group].lines[bit];
    return line.output ? line.latch : line.input;
}

void gpio_interruptsenseset(int group, int bit, int level) {
    with_group(group, bit,
               [level](Group& g, unsigned mask) { g.sense = level ? g.sense | mask : g.sense & ~mask; });
}

void gpio_interruptsenseboth(int group, int bit, int both) {
    with_group(group, bit,
               [both](Group& g, unsigned mask) { g.both = both ? g.both | mask : g.both & ~mask; });
}

void gpio_interruptevenset(int group, int bit, int rising) {
    with_group(group, bit,
               [rising](Group& g, unsigned mask) { g.event = rising ? g.event | mask : g.event & ~mask; });
}

void gpio_interruptenable(int group, int bit) {
    set_enable(group, bit, true);
    // A latched interrupt comes as soon as it is enabled.
    kernel_irq_poke();
}

void gpio_interruptdisable(int group, int bit) {
    set_enable(group, bit, false);
}

void gpio_interruptclear(int group, int bit) {
    with_group(group, bit, [&](Group& g, unsigned mask) {
        g.raw &= ~mask;
        latch(group, bit, g.lines[bit].input);  // a level still active latches again
    });
}

int gpio_interruptmaskstatus(int group, int bit) {
    if (!valid(group, bit)) return 0;
    std::scoped_lock l(g_lock);
    const Group& g = g_groups[group];
    return (g.raw & g.enable) >> bit & 1;
}
