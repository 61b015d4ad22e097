// dvs-board: control of the simulated board, for people and for tests.
//   dvs-board init DIR                 make (or complete) a board root
//   dvs-board --root DIR exec CMD...   run CMD inside the running board's network and IPC namespaces
//   dvs-board --root DIR VERB ARGS...  ask the running board (dvs-board --root DIR help lists verbs);
//                                      `clock` is answered from the board root while no board runs
//   dvs-board --root DIR sleep SECONDS sleep SECONDS of the board clock (the board's launchers wait so)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_control.h"
#include "board/board_root.h"

static int usage() {
    fprintf(stderr,
            "usage: dvs-board init DIR\n"
            "       dvs-board --root DIR exec CMD [ARGS...]\n"
            "       dvs-board --root DIR VERB [ARGS...]   (VERB help lists them)\n"
            "       dvs-board --root DIR sleep SECONDS\n");
    return 2;
}

// Joins the namespaces of the board's launcher (make run writes its pid) and runs the command.
static int exec_in_board(const std::string& root, char** argv) {
    std::ifstream f(root + "/run/netns.pid");
    std::string pid;
    if (!(f >> pid)) {
        fprintf(stderr, "dvs-board: no running board under %s\n", root.c_str());
        return 1;
    }
    std::vector<const char*> args = {
        "nsenter", "-t", pid.c_str(), "-U", "-n", "-i", "--preserve-credentials"};
    for (char** a = argv; *a; a++) args.push_back(*a);
    args.push_back(nullptr);
    execvp("nsenter", const_cast<char* const*>(args.data()));
    perror("dvs-board: nsenter");
    return 1;
}

// The board clock lives in the board root: while no board runs, its verb is answered here.
static int clock_here(const std::string& root, char** words) {
    setenv("DVS_ROOT", root.c_str(), 1);
    std::vector<std::string> request;
    for (char** w = words; *w; w++) request.push_back(*w);
    std::string reply;
    int status = board_control_call(request, reply);
    fputs(reply.c_str(), status == 0 ? stdout : stderr);
    return status;
}

// Sleeps `word` seconds of the board clock: over early when the clock is moved past the end.
static int sleep_here(const std::string& root, const char* word) {
    char* end = nullptr;
    unsigned long seconds = strtoul(word, &end, 10);
    if (!*word || *end || seconds > 86400) return usage();
    setenv("DVS_ROOT", root.c_str(), 1);
    board_sleep(unsigned(seconds));
    return 0;
}

static int ask_board(const std::string& root, char** words) {
    std::string path = root + "/run/board.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "dvs-board: board root path too long\n");
        return 1;
    }
    path.copy(addr.sun_path, path.size());
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int error = errno;
        if (sock >= 0) close(sock);
        if (strcmp(words[0], "clock") == 0) return clock_here(root, words);
        fprintf(stderr, "dvs-board: no running board under %s (%s)\n", root.c_str(), strerror(error));
        return 1;
    }
    std::string request;
    for (char** w = words; *w; w++) {
        // A file the board writes for us is named from our working folder, not from the board's.
        if (w == words + 1 && strcmp(words[0], "screenshot") == 0 && **w != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) request.append(cwd).push_back('/');
        }
        request.append(*w).push_back('\0');
    }
    if (write(sock, request.data(), request.size()) != ssize_t(request.size())) return 1;
    shutdown(sock, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = read(sock, buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
    close(sock);
    if (answer.empty()) {
        fprintf(stderr, "dvs-board: the board closed without answering\n");
        return 1;
    }
    fwrite(answer.data() + 1, 1, answer.size() - 1, answer[0] == '0' ? stdout : stderr);
    return answer[0] == '0' ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "init") == 0) {
        if (board_root_init(argv[2]) != 0) {
            fprintf(stderr, "dvs-board: cannot make a board root in %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "--root") == 0) {
        if (strcmp(argv[3], "exec") == 0) return argc > 4 ? exec_in_board(argv[2], argv + 4) : usage();
        if (strcmp(argv[3], "sleep") == 0) return argc == 5 ? sleep_here(argv[2], argv[4]) : usage();
        return ask_board(argv[2], argv + 3);
    }
    return usage();
}
