// Atomic whole-file saves.
#include "kel_file_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "board/board.h"

int Kel_File_Save(const char* path, mode_t mode, bool (*write)(FILE* out, void* context), void* context) {
    std::string target = board_path(path);
    // Our own temporary name: another program (relaymate) may save the same file at the same time.
    std::string tmp = target + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    FILE* out = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        int saved = errno;
        close(fd);
        unlink(tmp.c_str());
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
    if (!ok) {
        unlink(tmp.c_str());
        errno = saved ? saved : EIO;
        return -1;
    }
    std::string folder = target.substr(0, target.rfind('/') + 1);
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}
