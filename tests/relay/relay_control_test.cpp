// relaymate's control connection against a relay server of the test's own, in a network namespace
// of the test's own (only lo), since the relay's ports are fixed.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kel_Dvs_Controul.h"
#include "kel_HttpControul.h"
#include "test_support.h"
#include "threadpool.h"

namespace {
constexpr int kNoNamespace = 77;

// Runs `scenario` in a child process in a network namespace of its own with lo up; its exit status
// (0 when the scenario held), or kNoNamespace when the system gives no namespace.
template <typename Fn>
int InOwnNetwork(Fn scenario) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A user namespace gives the rights for the network namespace; a privileged user has them.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNET) != 0) _exit(kNoNamespace);
        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        strcpy(lo.ifr_name, "lo");
        lo.ifr_flags = IFF_UP;
        if (sock < 0 || ioctl(sock, SIOCSIFFLAGS, &lo) != 0) _exit(kNoNamespace);
        close(sock);
        _exit(scenario() ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Listen(int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 16) != 0) return -1;
    return sock;
}

bool SendMessage(int sock, uint32_t type) {
    SKv_ProxyInfo info{};
    info.m_MsgType = type;
    uint8_t wire[kProxyInfoSize];
    ProxyInfo_Encode(info, wire);
    return send(sock, wire, sizeof wire, MSG_NOSIGNAL) == ssize_t(sizeof wire);
}
}  // namespace

// A pool of at most two workers: two relay jobs that stay busy (their requests never come), then a
// third is refused with its line, and the control connection goes on to the server's end.
TEST(RelayControl, AJobThePoolCannotTakeIsRefusedAndTheSessionGoesOn) {
    int status = InOwnNetwork([] {
        TempBoardRoot root;
        int control = Listen(kRelayControlPort), channels = Listen(kRelayChannelPort);
        if (control < 0 || channels < 0 || threadpool_init(&gthreadpool, 2, 1) != 0) return false;
        InitializeHttpControul("127.0.0.1");
        std::vector<int> busy;
        bool served = false;
        std::thread server([&] {
            int session = accept(control, nullptr, nullptr);
            uint8_t identity[kProxyInfoSize];
            if (session < 0 || !Relay_ReadRecord(session, identity) || !SendMessage(session, PROXY_INFO_ACK))
                return;
            // Each job is busy once its channel is accepted: its worker waits for the request.
            for (int job = 0; job < 2; job++) {
                if (!SendMessage(session, PROXY_OPEN_CHANNEL)) return;
                busy.push_back(accept(channels, nullptr, nullptr));
            }
            served = SendMessage(session, PROXY_OPEN_CHANNEL) && SendMessage(session, PROXY_KEEP_ALIVE) &&
                     SendMessage(session, PROXY_COMPLETE);
            uint8_t rest[1];
            recv(session, rest, sizeof rest, 0);  // until the device closes
            close(session);
        });
        int rc = 0;
        std::string out = CaptureOutput([&] { rc = UnsealHttpControul(); });
        server.join();
        for (int channel : busy) close(channel);
        const std::string refused =
            "[HttpDvsControul]UnSealDvsControul Create the DynamicCommunicThread Failed !\n";
        size_t at = out.find(refused);
        bool held = served && rc == 1 && g_Exception == OUTCOME_COMPLETE && at != std::string::npos &&
                    out.find(refused, at + 1) == std::string::npos &&
                    out.find("PROXY_SERVER_COMPLETE_SET by Exception!!", at) != std::string::npos;
        if (!held) fprintf(stderr, "rc %d outcome %d\n%s", rc, g_Exception, out.c_str());
        return held;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "no network namespace for the test";
    EXPECT_EQ(status, 0);
}
