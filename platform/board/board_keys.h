// The box's remote control, until the board's infrared receiver is simulated: the control verb
// "key NAME" presses a button of the remote and hands its command byte to the sink that dvsd's
// menu installs at start, which posts it into the menu queue the way the infrared receive thread
// does; "focus" asks the menu which control has the focus. Before dvsd installs its sink, both
// verbs answer that the menu is not running.
#pragma once

#include <string>

// Posts one key; 0 when it was queued, anything else when it was dropped.
using BoardKeySink = int (*)(int code);
// The id of the control that has the focus.
using BoardFocusProbe = int (*)();

// Installs the menu's side and registers the verbs "key" and "focus" (once). Any thread.
void board_set_key_sink(BoardKeySink sink, BoardFocusProbe focus);

// The command byte of the remote's button `name` ("MENU", "OK", "1", ...; case does not matter),
// or -1 for a name the remote does not have.
int board_remote_key(const std::string& name);
// The name of the remote's button that sends command byte `code`, or "" when none does.
std::string board_remote_key_name(int code);
