// The board's unzip tool.
#pragma once

// Registers the "unzip" tool: Debian's unzip run with the command's own words (fork and exec, no
// shell), its words that begin with "/" taken as board paths (the archive, the "-d" folder).
void board_unzip_start();
