// The box's remote control: its buttons by name, and the "focus" verb, which asks dvsd's menu
// which control has the focus; until dvsd installs its probe, the verb answers that the menu is not
// running. The "key" verb, which plays a button's frame on the infrared receiver, is the receiver's
// (devices/ir_remote.h).
#pragma once

#include <string>

// The id of the control that has the focus.
using BoardFocusProbe = int (*)();

// Installs the menu's probe and registers the verb "focus" (once). Any thread.
void board_set_focus_probe(BoardFocusProbe focus);

// The command byte of the remote's button `name` ("MENU", "OK", "1", ...; case does not matter),
// or -1 for a name the remote does not have.
int board_remote_key(const std::string& name);
// The name of the remote's button that sends command byte `code`, or "" when none does.
std::string board_remote_key_name(int code);
// The buttons' names, space-separated.
std::string board_remote_key_names();
