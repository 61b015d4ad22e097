// Fake registration servers for unit tests: a UDP server on every port of a range at one loopback
// address, the servers' messages, and a board clock that runs fast for servers that never answer.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "net/kel_cms_message.h"
#include "system/kel_le_codec.h"

struct Reply {
    std::string from;  // the address the reply is sent from
    std::vector<uint8_t> bytes;
    int to_port = 0;  // the port of the asker's address it goes to; 0: where the request came from
};

// A server on every port of a range at one loopback address; `answer` says what to send back to
// each request (from any address), and every request is kept.
class FakeServer {
  public:
    using Answer = std::function<std::vector<Reply>(const std::vector<uint8_t>&)>;
    FakeServer(const char* ip, int first, int count, Answer answer) : ip_(ip), answer_(std::move(answer)) {
        for (int port = first; port < first + count; port++) {
            int sock = Bound(ip, port);
            if (sock >= 0) socks_.push_back(sock);
        }
        EXPECT_EQ(int(socks_.size()), count) << ip;
        pipe(stop_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        write(stop_[1], "x", 1);
        thread_.join();
        for (int s : socks_) close(s);
        close(stop_[0]);
        close(stop_[1]);
    }
    size_t Requests() {
        std::scoped_lock l(lock_);
        return requests_.size();
    }
    std::vector<uint8_t> Request(size_t i) {
        std::scoped_lock l(lock_);
        return requests_.at(i);
    }

    static int Bound(const char* ip, int port) {
        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, ip, &address.sin_addr);
        if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(sock);
            return -1;
        }
        return sock;
    }

  private:
    void Serve() {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
        for (int s : socks_) fds.push_back({s, POLLIN, 0});
        while (poll(fds.data(), fds.size(), -1) > 0 && !fds[0].revents) {
            for (size_t i = 1; i < fds.size(); i++) {
                if (!fds[i].revents) continue;
                std::vector<uint8_t> request(4096);
                sockaddr_in peer{};
                socklen_t size = sizeof peer;
                ssize_t n = recvfrom(fds[i].fd, request.data(), request.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &size);
                request.resize(size_t(std::max<ssize_t>(n, 0)));
                {
                    std::scoped_lock l(lock_);
                    requests_.push_back(request);
                }
                // The server answers from the port it was asked on; others from ports of their own.
                for (const Reply& r : answer_(request)) {
                    int from = r.from == ip_ ? fds[i].fd : Bound(r.from.c_str(), 0);
                    sockaddr_in to = peer;
                    if (r.to_port) to.sin_port = htons(uint16_t(r.to_port));
                    sendto(from, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
                    if (from != fds[i].fd) close(from);
                }
            }
        }
    }

    std::string ip_;
    Answer answer_;
    std::vector<int> socks_;
    int stop_[2];
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> requests_;
};

inline std::vector<uint8_t> Message(size_t size, uint32_t type, size_t text_at = 0, const char* text = "",
                                    size_t text2_at = 0, const char* text2 = "") {
    std::vector<uint8_t> m(size, 0);
    put_le32(m.data(), kCmsHead);
    put_le32(m.data() + 4, type);
    // A truncated message keeps what fits of its texts.
    auto put = [&m](size_t at, const char* t) {
        if (at && at < m.size()) memcpy(m.data() + at, t, std::min(strlen(t), m.size() - at));
    };
    put(text_at, text);
    put(text2_at, text2);
    return m;
}

// A UDP port that no socket holds now, for a port the device binds with SO_REUSEADDR: a fixed one
// would be shared with a test running beside it in another process, and take its datagrams.
inline int FreeUdpPort() {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t size = sizeof address;
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    close(sock);
    return ntohs(address.sin_port);
}

// Moves the board clock on while it lives, so that waits for servers that never answer end at once.
class ClockMover {
  public:
    ClockMover()
        : thread_([this] {
              while (!done_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  board_set_time(board_time() + 60);
              }
          }) {}
    ~ClockMover() {
        done_ = true;
        thread_.join();
        board_set_time(time(nullptr));
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};
