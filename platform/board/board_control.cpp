// The board's control socket and its own verbs: clock, commands, help.
#include "board/board_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "board/board.h"

// Keeps a table of verbs and runs requests against it, whether they come over the board's Unix
// socket or from a direct call. A connection's bytes are split into words, the first word picks a
// handler from the table, and the handler's status and text go back as the answer. The socket
// thread and other callers share the table, so one mutex guards it, and it is released before a
// handler runs.
struct VerbEntry {
    std::string usage;
    BoardVerb handler;
};

static std::mutex g_lock;  // guards g_verbs
static std::map<std::string, VerbEntry> g_verbs;

// A verb registered again replaces its earlier usage and handler. This takes g_lock, so it must
// not be called with that lock held.
void board_control_register(const std::string& verb, const std::string& usage, BoardVerb handler) {
    std::scoped_lock l(g_lock);
    g_verbs[verb] = {usage, std::move(handler)};
}

// Seconds as the clock verb takes them: a whole decimal number no larger than the clock's range, so
// that a time plus such a number never overflows.
static bool parse_seconds(const std::string& word, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(word.c_str(), &end, 10);
    // "12x" fails because end stops at the x, and a number too large for long long fails through
    // errno, which is why errno is cleared first. Negative numbers pass.
    if (word.empty() || *end || errno || v < -kBoardTimeMax || v > kBoardTimeMax) return false;
    *out = v;
    return true;
}

static const std::string kClockUsage = "clock [set EPOCH | advance SECONDS]";

static int clock_verb(const std::vector<std::string>& args, std::string& reply) {
    if (!args.empty()) {
        long long v = 0;
        // advance accepts a negative number: with the clock at 1000, "advance -400" sets 600,
        // while "advance -1001" gives -1 and is refused.
        bool set = args.size() == 2 && args[0] == "set", advance = args.size() == 2 && args[0] == "advance";
        // board_set_time refuses a result outside the clock's range.
        if (!(set || advance) || !parse_seconds(args[1], &v) ||
            board_set_time(time_t(set ? v : board_time() + v)) != 0)
            return reply = "usage: " + kClockUsage + "\n", 1;
    }
    reply = std::to_string(board_time()) + "\n";
    return 0;
}

static void register_builtin_verbs() {
    board_control_register("help", "help", [](const std::vector<std::string>&, std::string& reply) {
        std::scoped_lock l(g_lock);
        for (const auto& [verb, entry] : g_verbs) reply += entry.usage + "\n";
        return 0;
    });
    board_control_register("commands", "commands   (board tools run so far)",
                           [](const std::vector<std::string>&, std::string& reply) {
                               // A log that can't be opened gives an empty reply with status 0.
                               std::ifstream f(board_path("/run/commands.log"));
                               std::stringstream s;
                               s << f.rdbuf();
                               reply = s.str();
                               return 0;
                           });
    board_control_register("clock", kClockUsage, clock_verb);
}

int board_control_call(const std::vector<std::string>& words, std::string& reply) {
    static std::once_flag builtins;
    // The built-in verbs are registered on the first call, before g_lock is taken below, because
    // registering locks it too.
    std::call_once(builtins, register_builtin_verbs);
    if (words.empty()) return reply = "no verb\n", 1;
    BoardVerb handler;
    {
        std::scoped_lock l(g_lock);
        auto it = g_verbs.find(words[0]);
        // The handler is copied out so that it runs without the lock; help locks g_lock itself and
        // would deadlock otherwise.
        if (it != g_verbs.end()) handler = it->second.handler;
    }
    if (!handler) return reply = "unknown verb: " + words[0] + " (try help)\n", 1;
    return handler(std::vector<std::string>(words.begin() + 1, words.end()), reply);
}

static void serve(int client) {
    std::string request;
    char buf[4096];
    // Reads until the client shuts down its sending side; until then no answer is sent and no
    // other client is served.
    for (ssize_t n; (n = read(client, buf, sizeof buf)) > 0;) request.append(buf, size_t(n));
    std::vector<std::string> words;
    // "clock\0set\0" followed by "50\0" gives three words; bytes after the last NUL are dropped.
    for (size_t start = 0, nul; (nul = request.find('\0', start)) != std::string::npos; start = nul + 1)
        words.push_back(request.substr(start, nul - start));
    std::string reply;
    int status = board_control_call(words, reply);
    std::string answer = (status == 0 ? "0" : "1") + reply;
    // One write may take only part of the answer, so the rest is sent in further rounds.
    for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = write(client, answer.data() + sent, answer.size() - sent);
        if (n <= 0) break;
        sent += size_t(n);
    }
    close(client);
}

void board_control_start() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::string path = board_path("/run/board.sock");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return;
        int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file left by an earlier run would make bind fail with EADDRINUSE.
        unlink(path.c_str());
        path.copy(addr.sun_path, path.size());
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(sock, 8) != 0) {
            if (sock >= 0) close(sock);
            return;
        }
        // Requests are short and rare: one at a time on a thread of the board's own.
        std::thread([sock] {
            board_name_thread("sim ctl");
            for (;;) {
                int client = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) serve(client);
            }
        }).detach();
    });
}
