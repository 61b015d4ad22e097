// The outside tools that judge media files in tests: ffprobe, ffmpeg and mediainfo, run as
// argument vectors (no shell) with their output collected.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ToolResult {
    int status = -1;  // exit status, -1 when it did not run or end normally
    std::string out, err;
    double cpu_seconds = 0;  // user and system time of the tool
};

inline std::string SlurpFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline ToolResult RunTool(const std::vector<std::string>& args) {
    ToolResult r;
    char out_path[] = "/tmp/dvs-tool-out-XXXXXX", err_path[] = "/tmp/dvs-tool-err-XXXXXX";
    int out_fd = mkstemp(out_path), err_fd = mkstemp(err_path);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int ws;
        rusage ru{};
        if (wait4(pid, &ws, 0, &ru) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
        r.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                        double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    r.out = SlurpFile(out_path);
    r.err = SlurpFile(err_path);
    unlink(out_path);
    unlink(err_path);
    return r;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// One line per stream: codec_name,time_base,duration_ts,nb_frames (track order).
inline std::vector<std::string> ProbeStreams(const std::string& path) {
    return SplitLines(RunTool({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_name,time_base,duration_ts,nb_frames", "-of", "csv=p=0", path})
                          .out);
}

struct ProbedPacket {
    int64_t dts;  // in the stream's time base
    int64_t duration;
    uint32_t size;
    bool key;
};

// The packets of one stream ("v" or "a") in file order, as ffprobe reads them.
inline std::vector<ProbedPacket> ProbePackets(const std::string& path, const char* stream) {
    std::vector<ProbedPacket> packets;
    ToolResult r = RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=dts,duration,size,flags", "-of", "csv=p=0", path});
    for (const std::string& line : SplitLines(r.out)) {
        ProbedPacket p{};
        char flags[8] = {};
        long long dts, duration;
        unsigned size;
        if (sscanf(line.c_str(), "%lld,%lld,%u,%7s", &dts, &duration, &size, flags) == 4) {
            p = {dts, duration, size, flags[0] == 'K'};
            packets.push_back(p);
        }
    }
    return packets;
}

// A full decode that stops at the first error; what it printed (nothing for a clean file).
inline ToolResult DecodeAll(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
}

inline std::string MediaInfo(const std::string& path, const std::string& inform) {
    std::string text = RunTool({"mediainfo", "--Inform=" + inform, path}).out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
