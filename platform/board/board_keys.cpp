// The remote control's buttons and the "focus" verb.
#include "board/board_keys.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

#include "board/board_control.h"

namespace {
struct RemoteButton {
    const char* name;
    int code;  // the command byte the remote sends
};

// The buttons of the box's own remote, named as the menu names their keys without "KEY_".
constexpr RemoteButton kButtons[] = {
    {"1", 1},
    {"2", 2},
    {"3", 3},
    {"4", 4},
    {"5", 5},
    {"6", 6},
    {"7", 7},
    {"8", 8},
    {"9", 9},
    {"0", 10},
    {"INFO", 12},
    {"PLAY_PAUSE", 14},
    {"SOURCE", 15},
    {"OK", 16},
    {"POWER", 18},
    {"BACKSPACE", 19},
    {"PIP_SWAP", 20},
    {"MENU", 21},
    {"MUTE", 23},
    {"RECORD", 24},
    {"RECORD_LIST", 25},
    {"RIGHT", 26},
    {"UP", 27},
    {"DELETE", 28},
    {"NEXT", 29},
    {"LEFT", 30},
    {"DOWN", 31},
    {"PIP", 64},
    {"PIP_POSITION", 66},
};

std::atomic<BoardFocusProbe> g_focus{nullptr};  // written by dvsd's menu, read by the control thread

int focus_verb(const std::vector<std::string>&, std::string& reply) {
    BoardFocusProbe focus = g_focus.load();
    if (!focus) return reply = "the menu is not running\n", 1;
    reply = std::to_string(focus()) + "\n";
    return 0;
}
}  // namespace

std::string board_remote_key_names() {
    std::string names;
    for (const RemoteButton& b : kButtons) names += std::string(names.empty() ? "" : " ") + b.name;
    return names;
}

int board_remote_key(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return char(toupper(c)); });
    for (const RemoteButton& b : kButtons)
        if (upper == b.name) return b.code;
    return -1;
}

std::string board_remote_key_name(int code) {
    for (const RemoteButton& b : kButtons)
        if (code == b.code) return b.name;
    return "";
}

void board_set_focus_probe(BoardFocusProbe focus) {
    static std::once_flag verb;
    std::call_once(verb, [] {
        board_control_register("focus", "focus   (the id of the menu control that has the focus)",
                               focus_verb);
    });
    g_focus = focus;
}
