// Atomic whole-file saves.
#include "system/kel_file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board/board.h"

namespace {

constexpr const char* kTemporary = kFileTemporary;
constexpr size_t kTemporaryLen = sizeof kFileTemporary - 1;

bool is_temporary(const char* name) {
    size_t n = strlen(name);
    if (n <= kTemporaryLen) return false;
    const char* tail = name + n - kTemporaryLen;
    return strncmp(tail, kTemporary, kTemporaryLen - 6) == 0;
}

// The folder of a board path, open for its flush and its lock; -1 when it cannot be opened.
int open_folder(const std::string& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int Kel_File_Save(const char* path, mode_t mode, bool (*write)(FILE* out, void* context), void* context) {
    std::string target = board_path(path);
    // A saver holds its folder shared until its rename is done: the clean-up of leftovers takes it
    // exclusively, so it never removes the temporary of a save in progress. A lock a saver cannot
    // take does not stop the save.
    int dir = open_folder(target.substr(0, target.rfind('/') + 1));
    if (dir >= 0) flock(dir, LOCK_SH);
    // Our own temporary name: another program (relaymate) may save the same file at the same time.
    std::string tmp = target + kTemporary;
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    FILE* out = fd >= 0 && fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        int saved = errno;
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        if (dir >= 0) close(dir);
        errno = saved;
        return -1;
    }
    errno = 0;
    bool ok = write(out, context) && !ferror(out) && fflush(out) == 0 && fsync(fileno(out)) == 0;
    int saved = errno;
    if (fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) unlink(tmp.c_str());
    if (dir >= 0) {
        if (ok) fsync(dir);
        close(dir);
    }
    if (!ok) {
        errno = saved ? saved : EIO;
        return -1;
    }
    return 0;
}

int Kel_File_SaveNumber(const char* path, int value) {
    auto write = [](FILE* out, void* number) { return fprintf(out, "%d", *static_cast<int*>(number)) > 0; };
    return Kel_File_Save(path, 0644, write, &value);
}

int Kel_File_RemoveLeftovers(const char* folder) {
    std::string dir_path = board_path(folder);
    int dir = open_folder(dir_path);
    if (dir < 0) return -1;
    if (flock(dir, LOCK_EX | LOCK_NB) != 0) {
        close(dir);
        return -1;  // a save is in progress: its temporary is no leftover
    }
    int removed = 0;
    if (DIR* d = fdopendir(dup(dir))) {
        while (dirent* e = readdir(d)) {
            if (!is_temporary(e->d_name)) continue;
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (unlinkat(dirfd(d), e->d_name, 0) == 0) {
                printf("kel_file_save: removed %s/%s, left by an unfinished save\n", folder, e->d_name);
                removed++;
            }
        }
        closedir(d);
    }
    close(dir);
    return removed;
}
