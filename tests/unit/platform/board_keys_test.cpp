// The remote control of the simulated board: its buttons and the "focus" verb.
#include "board/board_keys.h"

#include <gtest/gtest.h>

#include "board/board_control.h"

namespace {

// Checks the lookup from button names to command bytes and the "focus" verb, which prints the
// number its probe returns. FakeFocus stands in for the menu's probe with a fixed answer.
int FakeFocus() {
    return 42;
}

TEST(BoardKeys, EveryButtonHasTheCommandByteOfItsKey) {
    const std::pair<const char*, int> buttons[] = {
        {"1", 1},           {"9", 9},
        {"0", 10},          {"INFO", 12},
        {"PLAY_PAUSE", 14}, {"SOURCE", 15},
        {"OK", 16},         {"POWER", 18},
        {"BACKSPACE", 19},  {"PIP_SWAP", 20},
        {"MENU", 21},       {"MUTE", 23},
        {"RECORD", 24},     {"RECORD_LIST", 25},
        {"RIGHT", 26},      {"UP", 27},
        {"DELETE", 28},     {"NEXT", 29},
        {"LEFT", 30},       {"DOWN", 31},
        {"PIP", 64},        {"PIP_POSITION", 66},
        {"menu", 21},       {"Ok", 16},
    };
    // The last two rows, "menu" and "Ok", show that the case of the letters does not matter.
    for (auto [name, code] : buttons) EXPECT_EQ(board_remote_key(name), code) << name;
    // Names must match whole: "10" is refused although 10 is the code of button "0", and so is
    // "MENU " with its trailing space.
    for (const char* name : {"", "KEY_MENU", "10", "VOLUME", "MENU "})
        EXPECT_EQ(board_remote_key(name), -1) << name;
}

TEST(BoardKeys, TheFocusVerbAsksTheMenusProbe) {
    // Clears the probe first, so the refusal does not depend on what ran earlier in the process.
    board_set_focus_probe(nullptr);
    std::string reply;
    EXPECT_EQ(board_control_call({"focus"}, reply), 1);
    EXPECT_EQ(reply, "the menu is not running\n");

    board_set_focus_probe(FakeFocus);
    reply.clear();
    EXPECT_EQ(board_control_call({"focus"}, reply), 0);
    EXPECT_EQ(reply, "42\n");
}

}  // namespace
