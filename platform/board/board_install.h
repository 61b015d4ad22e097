// The board's start-up installer of a staged firmware package, as the start-up environment runs it
// before it starts dvsd.
#pragma once

// When /update/size.txt announces a package ("update=N" or "update = N") and /update/update.zip is
// N bytes long and passes the package reader's checks, extracts its members into the board root and
// removes the staged package. Either outcome is logged in run/commands.log; a refused package
// changes nothing outside /update.
void board_install_update();
