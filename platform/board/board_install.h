// The board's start-up installer of a staged firmware package, as the start-up environment runs it
// before it starts dvsd. It is the board's own tool: it reads the package with the archive library,
// not with dvsd's code.
#pragma once

// When /update/update.zip is staged, installs it whole or not at all: the package must be the length
// that /update/size.txt announces ("update=N" or "update = N"), hold the marker and the version file,
// read back whole, name nothing outside the board root and no link, and every member must land (no
// file where a folder is, or the other way round) and fit the board root's free space. The files are
// extracted into a staging folder and moved into place only when all arrived. Installed or refused,
// the package is removed from /update, so a refused one is not tried again at the next start; the
// outcome is logged once in run/commands.log.
void board_install_update();
