// The simulated media platform seen from the board.
#include "mpp/mpp_sim.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "board/board.h"
#include "board/board_control.h"

// Gives the board a shell tool that records register writes in a map and two control verbs that
// print the AV encoder's and audio output's counters as text. mpp_sim_attach registers all three.
// A written value reaches no hardware: it stays in the map, where mpp_sim_register reads it back.
static std::mutex g_regs_lock;               // guards g_regs
static std::map<uint32_t, uint32_t> g_regs;  // address -> value written by the register tool

static bool parse_u32(const std::string& word, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(word.c_str(), &end, 0);
    // Base 0 takes the notation from the prefix: "0x20" gives 32, "010" gives 8. An empty word
    // needs its own test because strtoul stops at its end without an error; "12x" fails on the
    // leftover character.
    if (word.empty() || *end || errno || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// "himm ADDRESS VALUE": writes one 32-bit register of the chip.
static int himm_tool(const std::vector<std::string>& words) {
    uint32_t address = 0, value = 0;
    if (words.size() != 3 || !parse_u32(words[1], &address) || !parse_u32(words[2], &value)) return 1;
    // Both words are parsed before the lock is taken, so a bad argument leaves the map untouched.
    std::scoped_lock l(g_regs_lock);
    g_regs[address] = value;
    return 0;
}

static int avenc_verb(const std::vector<std::string>& args, std::string& reply) {
    if (args.size() == 2 && args[0] == "break-release") {
        uint32_t handle = 0;
        // A word that is not a number and a handle without a channel get the same reply and status
        // 1.
        if (!parse_u32(args[1], &handle) || mpp_sim_break_release(int32_t(handle)) != 0)
            return reply = "no AV channel " + args[1] + "\n", 1;
        return 0;
    }
    if (!args.empty()) return reply = "usage: avenc [break-release HANDLE]\n", 1;
    for (const MppAvencStats& s : mpp_sim_avenc_stats()) {
        reply += "handle " + std::to_string(s.handle) + (s.started ? " started" : " stopped") + " pairs " +
                 std::to_string(s.pairs_out) + " dropped " + std::to_string(s.dropped) + " held " +
                 std::to_string(s.held) + " queued " + std::to_string(s.queued) + " picture " +
                 (s.picture ? "yes" : "no") + "\n";
    }
    return 0;
}

static int ao_verb(const std::vector<std::string>& args, std::string& reply) {
    if (!args.empty()) return reply = "usage: ao\n", 1;
    for (int chn = 0; chn < 2; chn++) {
        MppAoStats s = mpp_sim_ao_stats(0, chn);
        reply += "ao 0 " + std::to_string(chn) + (s.enabled ? " enabled" : " disabled") + " frames " +
                 std::to_string(s.frames) + " peak " + std::to_string(s.peak) + " hz " +
                 std::to_string(s.tone_hz) + "\n";
    }
    return 0;
}

void mpp_sim_attach() {
    // Several set-up calls come through here; call_once makes a concurrent caller wait until the
    // registration is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        board_register_tool("himm", himm_tool);
        board_control_register("avenc", "avenc [break-release HANDLE]   (AV encoder channels)", avenc_verb);
        board_control_register("ao", "ao   (audio output: frames taken, level and tone)", ao_verb);
    });
}

int64_t mpp_sim_register(uint32_t address) {
    std::scoped_lock l(g_regs_lock);
    auto it = g_regs.find(address);
    // The wider return type keeps -1 apart from a written 0xFFFFFFFF, which comes back as
    // 4294967295.
    return it == g_regs.end() ? -1 : int64_t(it->second);
}
