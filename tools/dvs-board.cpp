// dvs-board: control of the simulated board, for people and for tests.
//   dvs-board init DIR            make (or complete) a board root
//   dvs-board --root DIR VERB...  talk to the board of a running dvsd
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"

static int usage() {
    fprintf(stderr, "usage: dvs-board init DIR\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "init") == 0) {
        if (board_root_init(argv[2]) != 0) {
            fprintf(stderr, "dvs-board: cannot make a board root in %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    return usage();
}
