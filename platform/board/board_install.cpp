// The start-up installer of a staged firmware package.
#include "board/board_install.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "kel_fw_package.h"

namespace fs = std::filesystem;

static const char kCommand[] = "install /update/update.zip";

// The announced length from the size file's "update" line (blanks around "=" allowed); -1 when
// there is none.
static long long announced_length() {
    std::ifstream in(board_path("/update/size.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (key != "update") continue;
        char* end = nullptr;
        long long n = strtoll(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && n > 0 ? n : -1;
    }
    return -1;
}

void board_install_update() {
    std::string package = board_path("/update/update.zip");
    std::error_code ec;
    if (!fs::exists(package, ec)) return;
    long long length = announced_length();
    std::string why;
    if (length < 0) {
        board_log_command(kCommand, "refused: no update line in /update/size.txt");
        return;
    }
    if (uintmax_t size = fs::file_size(package, ec); ec || size != uintmax_t(length)) {
        board_log_command(kCommand, ("refused: " + std::to_string(ec ? 0 : size) + " bytes staged, " +
                                     std::to_string(length) + " announced")
                                        .c_str());
        return;
    }
    int files = Kel_FwPackage_Extract(package, board_path("/"), &why);
    if (files < 0) {
        board_log_command(kCommand, ("refused: " + why).c_str());
        return;
    }
    fs::remove(package, ec);
    board_log_command(kCommand, ("installed " + std::to_string(files) + " files").c_str());
}
