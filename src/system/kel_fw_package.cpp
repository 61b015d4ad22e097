// The firmware package reader, on libzip.
#include "system/kel_fw_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "system/kel_file_save.h"

namespace fs = std::filesystem;

static const char kVersionMember[] = "dvs/5937version.txt";
// Far above any firmware this board can hold: a package that claims more is not read at all.
static constexpr zip_uint64_t kMaxPackageBytes = 256ull << 20;
static constexpr zip_int64_t kMaxMembers = 4096;

std::string Kel_FwPackage_MarkerMember() {
    return std::string("dvs/") + DVS_FW_MARKER;
}

namespace {
// Discarding closes the archive without writing anything back, on every early return as well.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
}  // namespace

// Tests the name part by part between slashes, so "a/../b" fails while "a..b" passes: only a part
// that is exactly ".." climbs out of a folder.
static bool name_is_safe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Reads member `index` whole (the checksum is checked at its end); each piece goes to `sink`.
template <typename Sink>
static bool read_member(zip_t* zip, zip_uint64_t index, Sink sink) {
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file) return false;
    std::vector<char> piece(65536);
    bool ok = true;
    // zip_fread gives 0 at the end and a negative count on an error, a failed checksum among them.
    // Damage may therefore show only after the sink has taken earlier pieces.
    for (zip_int64_t n; ok && (n = zip_fread(file, piece.data(), piece.size())) != 0;) {
        ok = n > 0 && sink(piece.data(), size_t(n));
    }
    zip_fclose(file);
    return ok;
}

// Takes one line per key, in order; the key may stand anywhere in its line. For
// "major=1\nmiddle=4\nminor=2" the lines start at 0, 8 and 17, and the result is 1, 4, 2.
int Kel_FwPackage_ParseVersion(const std::string& text, FwPackageVersion* version) {
    int values[3];
    const char* keys[3] = {"major=", "middle=", "minor="};
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t key = line.find(keys[i]);
        if (key == std::string::npos || line.size() > 63) return -1;
        const char* digits = line.c_str() + key + strlen(keys[i]);
        size_t count = strspn(digits, "0123456789");
        // A fifth digit refuses the text instead of being cut off, and the limit keeps atoi far
        // from overflow.
        if (count == 0 || count > 4) return -1;
        values[i] = atoi(std::string(digits, count).c_str());
        if (end == std::string::npos && i < 2) return -1;
        // Only the last line may lack its line feed. There `end` is npos and this sum wraps to 0,
        // which is harmless because the loop is over.
        at = end + 1;
    }
    if (version) *version = {values[0], values[1], values[2]};
    return 0;
}

static Zip open_package(const std::string& path, std::string* why) {
    int error = 0;
    Zip zip(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_error_t e;
        // No archive object exists after a failed open, so the message has to be built from the
        // bare error code.
        zip_error_init_with_code(&e, error);
        *why = std::string("not a zip archive: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
    }
    return zip;
}

// Judges each member by its directory entry first and unpacks it only afterwards, stopping at the
// first fault with the reason in *why. *version is written by the final parse alone, so a refused
// package leaves it unchanged.
int Kel_FwPackage_Check(const std::string& path, std::string* why, FwPackageVersion* version) {
    Zip zip = open_package(path, why);
    if (!zip) return -1;
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || count > kMaxMembers) return *why = "too many members", -1;
    bool marker = false, have_version = false;
    zip_uint64_t total = 0;
    std::string version_text;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); i++) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE))
            return *why = "unreadable member " + std::to_string(i), -1;
        std::string name = st.name;
        if (!name_is_safe(name)) return *why = "member name leaves the folder: " + name, -1;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Members made on Unix keep their file mode in the upper 16 bits: attributes 0xA1FF0000
        // give mode 0120777, a symbolic link.
        if (zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            return *why = "link member: " + name, -1;
        total += st.size;
        if (total > kMaxPackageBytes) return *why = "members too large", -1;
        bool is_version = name == kVersionMember, is_marker = name == Kel_FwPackage_MarkerMember();
        if ((is_version || is_marker) && st.size > kFwSmallMember)
            return *why = "oversized member: " + name, -1;
        marker = marker || is_marker;
        have_version = have_version || is_version;
        zip_uint64_t read = 0;
        bool whole = read_member(zip.get(), i, [&](const char* data, size_t n) {
            read += n;
            // The piece is stored before its length is judged, so the copy is capped at 4097 bytes
            // in all: with 4000 held, at most 97 more are taken. The difference cannot drop below
            // zero.
            if (is_version) version_text.append(data, std::min(n, kFwSmallMember + 1 - version_text.size()));
            // Stops a member that unpacks to more than its declared size; one that ends short is
            // caught by the comparison after the read.
            return read <= st.size;
        });
        if (!whole || read != st.size) return *why = "damaged member: " + name, -1;
    }
    if (!marker) return *why = "no marker member", -1;
    // Parsed after the loop because the version file may stand anywhere in the archive.
    if (!have_version || Kel_FwPackage_ParseVersion(version_text, version) != 0)
        return *why = "no readable version file", -1;
    return 0;
}

int Kel_FwPackage_TempBeside(const std::string& path, std::string* temp) {
    *temp = path + kFileTemporary;
    int fd = mkstemp(temp->data());
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Writes `text` whole through `fd`, flushed to the disk, and closes it; false when any step failed.
static bool write_synced(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == text.size() && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even when the write
    // failed.
    return close(fd) == 0 && ok;
}

int Kel_FwPackage_Stage(const std::string& folder, const std::string& package, const std::string& size_text,
                        std::string* why) {
    const std::string size_path = folder + "/size.txt";
    std::string size_temp;
    // The size text is written and flushed before either rename, so a full disk shows up here
    // while the staged update.zip and size.txt are still untouched.
    int fd = Kel_FwPackage_TempBeside(size_path, &size_temp);
    bool ok = fd >= 0 && write_synced(fd, size_text);
    if (ok && rename(package.c_str(), (folder + "/update.zip").c_str()) != 0) {
        *why = "cannot write the staging files";
        ok = false;
    } else if (!ok) {
        *why = "cannot write the size file";
    }
    if (ok && rename(size_temp.c_str(), size_path.c_str()) != 0) {
        *why = "cannot write the size file";
        ok = false;
    }
    if (!ok) {
        // write_synced has already closed fd; its value now only tells whether the temporary was
        // created. Once the package has been renamed its old name is gone, and the unlink below
        // finds nothing.
        if (fd >= 0) unlink(size_temp.c_str());
        unlink(package.c_str());
        return -1;
    }
    // The renames reach the disk before anything tells the board to install.
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        // Best effort: a folder that cannot be opened or flushed does not turn the result into a
        // failure.
        fsync(dir);
        close(dir);
    }
    return 0;
}
