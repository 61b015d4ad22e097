// The registration answer thread. Its owner binds the socket before the thread starts, and ends the
// thread through an eventfd that it waits on beside its socket, never by cancellation, so that it
// cannot be stopped inside the console lock; the socket is closed only after the thread has ended.
#include "net/kel_cms_answer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "net/kel_cms_message.h"
#include "net/kel_regist_loop.h"
#include "net/kel_server_state.h"
#include "net/kel_wcp_process.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_socket_utils.h"

namespace {

constexpr int kReceiveBuffer = 1 << 20;

pthread_t g_thread;
bool g_running = false;  // the owner's only
int g_stop = -1;         // eventfd: the thread ends when it is readable

// Whether `from` is the resolved address of one of the P2P servers in force; the whole address
// counts.
bool from_p2p_server(const sockaddr_in& from) {
    char m[kServerTextSize], s[kServerTextSize];
    Kel_Regist_P2pPair(m, s);
    for (const char* server : {m, s}) {
        char ip[INET_ADDRSTRLEN] = "";
        in_addr address;
        if (GetIPbyDNS(server, ip) == 1 && inet_pton(AF_INET, ip, &address) == 1 &&
            address.s_addr == from.sin_addr.s_addr)
            return true;
    }
    return false;
}

void reply(int sock, const sockaddr_in& to, uint32_t type) {
    uint8_t message[kCmsMessageSize];
    Kel_Cms_BuildReply(message, type);
    sendto(sock, message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void answer(int sock, int port, const uint8_t* message, const sockaddr_in& from) {
    char sender[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    switch (Kel_Cms_MessageType(message, kCmsMessageSize)) {
        case CMS_FORCE_LOGOUT: {
            if (!from_p2p_server(from)) {
                printf("[RstpAsw]Force logout from %s ignored: not a P2P server\n", sender);
                return;
            }
            reply(sock, from, CMS_ACK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reply(sock, from, CMS_ACK);
            char id[kCmsClientIdSize + 1];
            Kel_Cms_NoticeClient(message, id);
            // The identifier is the start of the relayed client's password, so the line leaves it out.
            printf("Force the User: Quit! ************\n");
            Clear_OnlineSelfUser(id);
            return;
        }
        case CMS_ACK:
            if (Kel_Cms_MessagePort(message) == port) {
                printf("\n[VirtualTest]Test udp VirtualServer port:%d ok!\n", port);
                g_virtualrtsp = 1;
                return;
            }
            break;
        case CMS_BUSY_QUERY: {
            bool busy = g_dvs_server.video_user_count.load() != 0;
            reply(sock, from, busy ? CMS_BUSY : CMS_FREE);
            printf(busy ? "[RstpAsw]Device is BUSY !!\n" : "[RstpAsw]Device is FREE !!\n");
            return;
        }
        default:
            break;
    }
    printf("\n[VirtualTest]Othre Error!\n");
}

void serve(int sock, int port) {
    pollfd fds[2] = {{g_stop, POLLIN, 0}, {sock, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 || fds[0].revents) return;
        if (!fds[1].revents) continue;
        // One byte more than a message, so that an oversized datagram shows as such.
        uint8_t message[kCmsMessageSize + 1];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n =
            recvfrom(sock, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (Kel_Cms_MessageType(message, size_t(n < 0 ? 0 : n)) == 0) continue;
        answer(sock, port, message, from);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Answering {
    int sock;
    int port;
};
Answering g_answering;  // the owner's, read by the thread

void* RtspAnswerMsgThrd(void*) {
    Kel_PthreadMng_SetName("RtspAnswer");
    printf("------------------------ Receive FeedBack MessageInfo RTSP: %d ------------------\n",
           g_answering.port);
    serve(g_answering.sock, g_answering.port);
    return nullptr;
}

}  // namespace

int Kel_CmsAnswer_Start(int port) {
    int sock = Kel_CreateSock(SOCK_DGRAM);
    if (sock < 0) return -1;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        printf("[CMS-Error]RtspAnswerMsgThrd Set Thread socket option Failed !\n");
    sockaddr_in local{};
    if (!Kel_BindLocalAddr(&sock, &local, port)) {
        printf("[ERROR]RtspAnswerMsgThrd  Thread Bind socket Error\n");
        close(sock);
        return -1;
    }
    int size = kReceiveBuffer;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        printf("[ERROR]RtspAnswerMsgThrd Thread set socket opt Error\n");
    g_stop = eventfd(0, EFD_CLOEXEC);
    g_answering = {sock, port};
    if (g_stop < 0 || pthread_create(&g_thread, nullptr, RtspAnswerMsgThrd, nullptr) != 0) {
        if (g_stop >= 0) close(g_stop);
        g_stop = -1;
        close(sock);
        return -1;
    }
    g_running = true;
    return 0;
}

void Kel_CmsAnswer_Stop() {
    if (!g_running) return;
    eventfd_write(g_stop, 1);
    pthread_join(g_thread, nullptr);
    close(g_stop);
    close(g_answering.sock);
    g_stop = -1;
    g_running = false;
}
