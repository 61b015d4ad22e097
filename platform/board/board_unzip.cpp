// The board's unzip tool, acted out by the host's unzip inside the board root.
#include "board/board_unzip.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "board/board.h"

extern char** environ;

static int unzip_tool(const std::vector<std::string>& words) {
    std::vector<std::string> mapped;
    for (const std::string& w : words) mapped.push_back(w.starts_with("/") ? board_path(w) : w);
    mapped[0] = "unzip";
    std::vector<char*> argv;
    for (std::string& w : mapped) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The board's console gets the tool's output, as there; it reads nothing.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "unzip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void board_unzip_start() {
    board_register_tool("unzip", unzip_tool);
}
