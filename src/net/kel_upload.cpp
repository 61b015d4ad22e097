// Upload deadlines.
#include "net/kel_upload.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

using namespace std::chrono;

KelDeadline Kel_Upload_Deadline(uint64_t length) {
    return steady_clock::now() + kUploadGrace + milliseconds(length * 1000 / kUploadFloorBytesPerSecond);
}

// The socket's receive time-out, which still ends a client that stops sending; none when unset.
static milliseconds receive_timeout(int socket) {
    timeval limit{};
    socklen_t len = sizeof limit;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, &len) != 0) return milliseconds::max();
    auto ms = seconds(limit.tv_sec) + duration_cast<milliseconds>(microseconds(limit.tv_usec));
    return ms.count() > 0 ? ms : milliseconds::max();
}

int Kel_Upload_Read(int socket, uint8_t* buffer, unsigned size, KelDeadline deadline) {
    const milliseconds idle_limit = receive_timeout(socket);
    unsigned done = 0;
    while (done < size) {
        // Rounded up, so that a wait for the deadline never wakes just before it.
        auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return kUploadLate;
        auto wait = std::min(left, idle_limit);
        pollfd p{socket, POLLIN, 0};
        int ready = poll(&p, 1, int(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            if (wait < idle_limit) continue;  // the deadline, seen at the top
            errno = ETIMEDOUT;                // the client stopped sending
            return -1;
        }
        ssize_t n = recv(socket, buffer + done, size - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return -1;
        if (n == 0) return int(done);
        done += unsigned(n);
    }
    return int(size);
}
