// The start-up installer of a staged firmware package: the board's own tool, on the archive library.
#include "board/board_install.h"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_disk.h"

namespace fs = std::filesystem;

static const char kCommand[] = "install /update/update.zip";
static const char kStaging[] = "/update/install.staging";  // the start never installs this name
static const char kVersionMember[] = "dvs/5937version.txt";
// Far above any firmware this board can hold: a package that claims more is not read at all.
static constexpr zip_uint64_t kMaxPackageBytes = 256ull << 20;
static constexpr zip_int64_t kMaxMembers = 4096;

namespace {
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct Member {
    zip_uint64_t index;
    std::string name;  // without a folder entry's closing '/'
    bool folder;
    zip_uint64_t size;
};
}  // namespace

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

// A member name that stays inside the folder it is extracted into.
static bool name_is_safe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Reads member `index` whole, its checksum checked at its end; each piece goes to `sink`.
template <typename Sink>
static bool read_member(zip_t* zip, zip_uint64_t index, Sink sink) {
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file) return false;
    std::vector<char> piece(65536);
    bool ok = true;
    for (zip_int64_t n; ok && (n = zip_fread(file, piece.data(), piece.size())) != 0;)
        ok = n > 0 && sink(piece.data(), size_t(n));
    zip_fclose(file);
    return ok;
}

// The package's members, each read back whole; empty with the reason in *why when one is unsafe,
// damaged or a link, the whole is too large, or the marker or the version file is missing.
static std::vector<Member> read_package(zip_t* zip, std::string* why) {
    zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0 || count > kMaxMembers) return *why = "too many members", std::vector<Member>{};
    std::vector<Member> members;
    zip_uint64_t total = 0;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); i++) {
        zip_stat_t st;
        if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return *why = "unreadable member " + std::to_string(i), std::vector<Member>{};
        std::string name = st.name;
        if (!name_is_safe(name))
            return *why = "member name leaves the folder: " + name, std::vector<Member>{};
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            return *why = "link member: " + name, std::vector<Member>{};
        if ((total += st.size) > kMaxPackageBytes) return *why = "members too large", std::vector<Member>{};
        zip_uint64_t read = 0;
        if (!read_member(zip, i, [&](const char*, size_t n) { return (read += n) <= st.size; }) ||
            read != st.size)
            return *why = "damaged member: " + name, std::vector<Member>{};
        bool folder = name.back() == '/';
        if (folder) name.pop_back();
        members.push_back({i, name, folder, st.size});
    }
    for (const std::string& wanted : {std::string("dvs/") + DVS_FW_MARKER, std::string(kVersionMember)}) {
        bool found = false;
        for (const Member& m : members) found = found || (!m.folder && m.name == wanted);
        if (!found) return *why = "no member " + wanted, std::vector<Member>{};
    }
    return members;
}

// Whether every member can land under the board root: each folder on its way is a folder (in the
// package and on the board) or not there yet, a file replaces only a file, and a folder only meets
// a folder. Else the reason in *why.
static bool members_land(const std::vector<Member>& members, std::string* why) {
    std::set<std::string> files, folders;
    for (const Member& m : members) {
        for (size_t slash = m.name.find('/'); slash != std::string::npos; slash = m.name.find('/', slash + 1))
            folders.insert(m.name.substr(0, slash));
        (m.folder ? folders : files).insert(m.name);
    }
    for (const std::string& f : files)
        if (folders.count(f)) return *why = "member is a file and a folder: " + f, false;
    auto clash = [&](const std::string& name, bool folder) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(board_path("/" + name), ec);
        if (!fs::exists(st)) return false;
        return folder ? !fs::is_directory(st) : !fs::is_regular_file(st);
    };
    for (const std::string& f : folders)
        if (clash(f, true)) return *why = "member folder meets a file: " + f, false;
    for (const std::string& f : files)
        if (clash(f, false)) return *why = "member file meets a folder: " + f, false;
    return true;
}

// Whether the files fit the free space of the board root, with their uncompressed size.
static bool members_fit(const std::vector<Member>& members, std::string* why) {
    zip_uint64_t need = 0;
    for (const Member& m : members) need += m.size;
    uint64_t room = 0;
    if (board_free_space("/", &room) != 0) return *why = "cannot read the free space", false;
    if (need > room)
        return *why = std::to_string(need) + " bytes to install, " + std::to_string(room) + " free", false;
    return true;
}

// Extracts the files into the staging folder, each under its own name there.
static bool stage_members(zip_t* zip, const std::vector<Member>& members, const fs::path& staging,
                          std::string* why) {
    for (const Member& m : members) {
        if (m.folder) continue;
        fs::path target = staging / m.name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        bool ok = out && read_member(zip, m.index, [&](const char* data, size_t n) {
                      return bool(out.write(data, std::streamsize(n)));
                  });
        out.close();
        if (!ok || !out) return *why = "cannot write " + m.name, false;
    }
    return true;
}

// Moves the staged files into place: checked to land, each rename replaces a file or makes a new one.
static int move_into_place(const std::vector<Member>& members, const fs::path& staging, std::string* why) {
    int files = 0;
    for (const Member& m : members) {
        fs::path target = board_path("/" + m.name);
        std::error_code ec;
        fs::create_directories(m.folder ? target : target.parent_path(), ec);
        if (m.folder) continue;
        fs::rename(staging / m.name, target, ec);
        if (ec) return *why = "cannot move " + m.name + " into place", -1;
        files++;
    }
    return files;
}

static int install(const std::string& package, std::string* why) {
    long long length = announced_length();
    if (length < 0) return *why = "no update line in /update/size.txt", -1;
    std::error_code ec;
    if (uintmax_t size = fs::file_size(package, ec); ec || size != uintmax_t(length))
        return *why =
                   std::to_string(ec ? 0 : size) + " bytes staged, " + std::to_string(length) + " announced",
               -1;
    int error = 0;
    Zip zip(zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        *why = std::string("not a zip archive: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return -1;
    }
    std::vector<Member> members = read_package(zip.get(), why);
    if (members.empty() || !members_land(members, why) || !members_fit(members, why)) return -1;
    const fs::path staging = board_path(kStaging);
    int files = stage_members(zip.get(), members, staging, why) ? move_into_place(members, staging, why) : -1;
    fs::remove_all(staging, ec);
    return files;
}

void board_install_update() {
    std::error_code ec;
    fs::remove_all(board_path(kStaging), ec);  // what a start cut short left
    const std::string package = board_path("/update/update.zip");
    if (!fs::exists(package, ec)) return;
    std::string why;
    int files = install(package, &why);
    // Installed or refused, the package is done with: a refused one would be tried at every start.
    fs::remove(package, ec);
    if (files < 0) {
        board_log_command(kCommand, ("refused: " + why).c_str());
        return;
    }
    board_log_command(kCommand, ("installed " + std::to_string(files) + " files").c_str());
}
