// What the benchmarks that send to a client share: a loopback TCP pair, a reader thread that counts
// what arrives, and the process's CPU time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

// A connected loopback TCP pair: {sending side, receiving side}; the sending side without Nagle.
inline std::pair<int, int> tcp_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int server = accept(listener, nullptr, nullptr);
    close(listener);
    int on = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {server, client};
}

// Counts what arrives on a socket.
struct Reader {
    int sock;
    std::atomic<uint64_t> total{0};
    std::thread thread;
    explicit Reader(int s) : sock(s) {
        thread = std::thread([this] {
            std::vector<uint8_t> buf(1 << 17);
            for (ssize_t n; (n = recv(sock, buf.data(), buf.size(), 0)) > 0;) {
                total += uint64_t(n);
                total.notify_all();
            }
        });
    }
    // Spins: for latencies, where a wake-up's delay would count.
    void WaitFor(uint64_t bytes) const {
        while (total.load() < bytes) std::this_thread::yield();
    }
    // Sleeps between arrivals: for CPU time per byte, where spinning would count.
    void Await(uint64_t bytes) const {
        for (uint64_t seen; (seen = total.load()) < bytes;) total.wait(seen);
    }
    ~Reader() {
        shutdown(sock, SHUT_RDWR);
        thread.join();
        close(sock);
    }
};

inline double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
