// Client sessions for unit tests: the server state is reset around each test, and connections are
// real loopback TCP connections from a chosen source address, since sessions are keyed by the
// peer's address.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "net/kel_internet_link.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_server_state.h"
#include "net/kel_session.h"
#include "net/kel_wcp_server.h"
#include "test_support.h"

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Kel_Dvs_Server_Create();
        for (int& count : g_dvs_server.session_count) count = 0;
        g_dvs_server.clock_set = 0;
        g_dvs_server.link_state = LINK_NOT_LISTENING;
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener_, 64), 0);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }

    void TearDown() override {
        CaptureOutput([] {
            while (g_dvs_server.sessions.next != &g_dvs_server.sessions)
                Rtsp_Session_Close(static_cast<ClientSession*>(g_dvs_server.sessions.next));
        });
        for (int fd : clients_) close(fd);
        close(listener_);
        g_dvs_server.link_state = LINK_NOT_LISTENING;
    }

    // A connection from `src_ip`: the accepted (device) side and the client side, which the test
    // owns until TearDown.
    std::pair<int, int> Connect(const char* src_ip) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, src_ip, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        EXPECT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        int device = accept(listener_, nullptr, nullptr);
        EXPECT_GE(device, 0);
        clients_.push_back(client);
        return {device, client};
    }

    // A session made by a control connection from `src_ip`; its client side through `client`.
    ClientSession* WcpSession(const char* src_ip, int* client = nullptr) {
        auto [device, peer] = Connect(src_ip);
        if (client) *client = peer;
        ClientSession* session = nullptr;
        CaptureOutput([&] { EXPECT_EQ(WCP_Session_Create(device, src_ip, &session), 0); });
        return session;
    }

    // Closes the client side of a connection before TearDown would.
    void CloseClient(int fd) {
        std::erase(clients_, fd);
        close(fd);
    }

    static std::vector<ClientSession*> Sessions() {
        std::vector<ClientSession*> out;
        for (ClientSession* s : Kel_Sessions()) out.push_back(s);
        return out;
    }

    static bool Readable(int fd, int timeout_ms = 5000) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1;
    }

    // True when the peer of `fd` has closed its side (reads up to the end).
    static bool PeerClosed(int fd, int timeout_ms = 5000) {
        char buf[4096];
        while (Readable(fd, timeout_ms)) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }

  private:
    int listener_ = -1;
    unsigned short port_ = 0;
    std::vector<int> clients_;
};
