// Control of the simulated board: a Unix socket at $DVS_ROOT/run/board.sock on which
// `dvs-board --root DIR VERB ARGS...` (people and tests) asks the running board to act.
// Each part of the board registers the verbs it serves.
//
// Wire: the client sends its words, each ended by a NUL byte, then shuts down its sending side.
// The board answers one status byte ('0' done, '1' failed) and the verb's text, then closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A verb handler gets the words after the verb and writes its answer text; returns 0 or 1.
using BoardVerb = std::function<int(const std::vector<std::string>& args, std::string& reply)>;

void board_control_register(const std::string& verb, const std::string& usage, BoardVerb handler);

// Starts the control socket's thread (once; later calls do nothing).
void board_control_start();

// Runs one request as the socket would (for tests): words[0] is the verb.
int board_control_call(const std::vector<std::string>& words, std::string& reply);
