// A board root: the board's file system as the board's start-up environment leaves it for dvsd.
#include "board/board_root.h"

#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>
#include <sstream>

#include "board/board.h"

namespace fs = std::filesystem;

// The device ID's alphabet: the check-character table of full IDs.
static const char kIdCharacters[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";

static std::string random_text(const char* alphabet, size_t n) {
    std::random_device rd;
    std::string out;
    size_t k = strlen(alphabet);
    for (size_t i = 0; i < n; i++) out += alphabet[rd() % k];
    return out;
}

static bool write_file(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary);
    f << content;
    return bool(f);
}

static std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// /dvs/SN: bytes 0..5 are the device ID, each XOR-ed with the byte twelve places later; bytes 6..17
// are the 12-character serial printed on the box, whose last six characters are that mask.
static std::string make_sn(const std::string& id6, const std::string& serial12) {
    std::string sn(18, '\0');
    for (int i = 0; i < 6; i++) sn[i] = char(id6[i] ^ serial12[6 + i]);
    sn.replace(6, 12, serial12);
    return sn;
}

int board_root_init(const std::string& dir) {
    std::error_code ec;
    fs::path root(dir);
    fs::create_directories(root / "dvs", ec);
    fs::copy(DVS_ROOTFS_DIR, root, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    if (ec) return -1;
    // The menu pictures, one folder per menu language, as the board ships them.
    if (!fs::is_directory(DVS_PICTURES_DIR)) return -1;
    fs::create_directories(root / "dvs/bmp", ec);
    fs::copy(DVS_PICTURES_DIR, root / "dvs/bmp",
             fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    if (ec) return -1;
    for (const char* sub : {"mnt", "run", "proc", "update", "driver", "var", "etc", "tmp"})
        fs::create_directories(root / sub, ec);

    if (read_file(root / "dvs/SN").size() < 18) {
        std::string serial =
            random_text("0123456789", 6) + random_text("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 6);
        // The ID's characters are those of the check-character table, as on every box made.
        write_file(root / "dvs/SN", make_sn(random_text(kIdCharacters, 6), serial));
    }
    // The first user's password is the serial on the box label, never one word shared by all boxes.
    std::string serial = read_file(root / "dvs/SN").substr(6, 12);
    if (serial.size() != 12) return -1;
    fs::path users = root / "dvs/user_list.ini";
    std::string list = read_file(users);
    if (size_t at = list.find("@SERIAL@"); at != std::string::npos) {
        list.replace(at, 8, serial.substr(6));
        write_file(users, list);
    }
    for (const char* secrets : {"dvs/user_list.ini", "dvs/net_way.ini"})
        fs::permissions(root / secrets, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!fs::exists(root / "dvs/netway.txt")) write_file(root / "dvs/netway.txt", "eth0");
    if (!fs::exists(root / "dvs/intranetOk")) write_file(root / "dvs/intranetOk", "");
    // An empty table file, so that a new box can learn its first infrared keys.
    if (!fs::exists(root / "dvs/ir_stream")) write_file(root / "dvs/ir_stream", "");
    if (!fs::exists(root / "proc/cmdline"))
        write_file(root / "proc/cmdline", "mem=64M console=ttyAMA0,115200 barcode=" + serial + "\n");
    if (!fs::exists(root / "proc/partitions"))
        write_file(root / "proc/partitions",
                   "major minor  #blocks  name\n\n  31     0       4096 mtdblock0\n");
    if (!fs::exists(root / "etc/resolv.conf")) write_file(root / "etc/resolv.conf", "nameserver 10.77.0.1\n");
    return 0;
}
