// The remote control of the simulated board: its buttons and the "key" and "focus" verbs.
#include "board/board_keys.h"

#include <gtest/gtest.h>

#include "board/board_control.h"

namespace {

int g_last_key = -1;
int g_sink_result = 0;

int FakeSink(int code) {
    g_last_key = code;
    return g_sink_result;
}

int FakeFocus() { return 42; }

TEST(BoardKeys, EveryButtonHasTheCommandByteOfItsKey) {
    const std::pair<const char*, int> buttons[] = {
        {"1", 1},           {"9", 9},           {"0", 10},        {"INFO", 12},        {"PLAY_PAUSE", 14},
        {"SOURCE", 15},     {"OK", 16},         {"POWER", 18},    {"BACKSPACE", 19},   {"PIP_SWAP", 20},
        {"MENU", 21},       {"MUTE", 23},       {"RECORD", 24},   {"RECORD_LIST", 25}, {"RIGHT", 26},
        {"UP", 27},         {"DELETE", 28},     {"NEXT", 29},     {"LEFT", 30},        {"DOWN", 31},
        {"PIP", 64},        {"PIP_POSITION", 66}, {"menu", 21},   {"Ok", 16},
    };
    for (auto [name, code] : buttons) EXPECT_EQ(board_remote_key(name), code) << name;
    for (const char* name : {"", "KEY_MENU", "10", "VOLUME", "MENU "}) EXPECT_EQ(board_remote_key(name), -1) << name;
}

TEST(BoardKeys, TheKeyVerbPostsThroughTheMenusSinkAndSaysWhenItIsDropped) {
    // Without the menu's side there is nobody to take the key.
    board_set_key_sink(nullptr, nullptr);
    for (const char* verb : {"key", "focus"}) {
        std::string reply;
        EXPECT_EQ(board_control_call({verb, "OK"}, reply), 1);
        EXPECT_EQ(reply, "the menu is not running\n");
    }

    board_set_key_sink(FakeSink, FakeFocus);
    std::string reply;
    EXPECT_EQ(board_control_call({"key", "left"}, reply), 0);
    EXPECT_EQ(reply, "key 30 sent\n");
    EXPECT_EQ(g_last_key, 30);

    g_sink_result = -1;
    reply.clear();
    EXPECT_EQ(board_control_call({"key", "OK"}, reply), 1);
    EXPECT_EQ(reply, "key 16 dropped: the menu queue is full\n");
    g_sink_result = 0;

    g_last_key = -1;
    for (const std::vector<std::string>& words : {std::vector<std::string>{"key"}, {"key", "OK", "UP"}, {"key", "TV"}}) {
        reply.clear();
        EXPECT_EQ(board_control_call(words, reply), 1);
        EXPECT_NE(reply.find("MENU"), std::string::npos) << reply;  // the answer lists the keys
    }
    EXPECT_EQ(g_last_key, -1);

    reply.clear();
    EXPECT_EQ(board_control_call({"focus"}, reply), 0);
    EXPECT_EQ(reply, "42\n");
}

}  // namespace
