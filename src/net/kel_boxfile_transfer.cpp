// Exact-count reads and writes on a connection.
#include "kel_boxfile_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "kel_debug.h"

std::atomic<int> g_tranfile_stats{0};

int vs_read(int socket, void* buffer, int size) {
    ssize_t n;
    do {
        n = recv(socket, buffer, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

int vs_write(int fd, const void* data, int length) {
    ssize_t n;
    do {
        n = write(fd, data, size_t(length));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

template <typename Buffer, typename Io>
static int exact_loop(Io io, int fd, Buffer* buffer, unsigned size) {
    unsigned done = 0;
    while (done < size) {
        int n = io(fd, buffer + done, int(size - done));
        if (n < 0) return -1;
        if (n == 0) return int(done);
        if (unsigned(n) > size - done) {
            Kel_Printf(LOG_INFO, "Retval too big in vsf_sysutil_read_loop");
            return -1;
        }
        done += unsigned(n);
    }
    return int(size);
}

int vs_read_loop(int socket, char* buffer, unsigned size) {
    return exact_loop(vs_read, socket, buffer, size);
}

int vs_write_loop(int fd, const char* data, unsigned length) {
    return exact_loop(vs_write, fd, data, length);
}
