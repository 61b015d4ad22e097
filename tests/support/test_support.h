// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh board root in a temporary folder, made the process's DVS_ROOT while it lives.
class TempBoardRoot {
  public:
    TempBoardRoot() {
        char tmpl[] = "/tmp/dvs-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::create_directories(dir_ + "/dvs");
        setenv("DVS_ROOT", dir_.c_str(), 1);
    }
    ~TempBoardRoot() {
        unsetenv("DVS_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& board_path) const { return dir_ + board_path; }
    void write(const std::string& board_path, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(board_path)).parent_path());
        std::ofstream(path(board_path), std::ios::binary) << content;
    }
    std::string read(const std::string& board_path) const {
        std::ifstream f(path(board_path), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

  private:
    std::string dir_;
};

// Runs `fn` and returns what it printed on standard output.
template <typename Fn>
std::string CaptureOutput(Fn fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs `fn` with writes to regular files limited to `bytes`, as on a disk that fills up. Output that
// CaptureOutput collects goes to a file too, so keep captures out of `fn`.
template <typename Fn>
void WithFileSizeLimit(rlim_t bytes, Fn fn) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    fn();
    setrlimit(RLIMIT_FSIZE, &saved);
}
