// Server state, the wait for the network interface and the network loop of the "INTRANET" thread.
//
// One thread serves every client, so nothing in a pass may wait on one client: the loop waits in
// poll() (select() cannot take descriptors above 1023), requests are read one receive at a time as
// they arrive (kel_wcp_server), and sends on control and RTSP connections give up after a few
// seconds. A session's pending reply goes out before its next request is read, and its connection
// is not read while that reply waits, so a pipelined request never replaces an unsent reply.
//
// No address may use up the descriptors that every client needs: new sessions are capped per
// address and in all, and a listener whose accept fails (descriptors used up) rests for a moment
// instead of ending every pass before the sessions' turns.
#include "net/kel_internet_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "board/board.h"
#include "devices/kel_led.h"
#include "net/kel_avdt_sender.h"
#include "net/kel_dev_search.h"
#include "net/kel_regist_loop.h"
#include "net/kel_rtsp_server.h"
#include "net/kel_wcp_process.h"
#include "net/kel_wcp_server.h"
#include "system/kel_board_tick.h"
#include "system/kel_debug.h"
#include "system/kel_dvs_end.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_socket_utils.h"

static const char KEL_MODULE[] = "src/app/kel_internet_link";

DvsServer g_dvs_server;

static constexpr int kPassWaitMs = 3030;  // the heartbeats are checked at least this often
// Longest wait of one send to a client: the loop's reply sends and other threads' notices.
static constexpr int kClientSendTimeoutS = 3;
// Longest pause inside a bulk transfer (firmware, infrared tables) before it counts as failed. The
// loop's own reads never wait; only a handler's exact-count reads do.
static constexpr int kClientRecvTimeoutS = 10;
static constexpr useconds_t kReplyPaceUs = 20000;  // after each whole reply: paces a client's replies
// Sessions one address may make, and all together. A client holds one session, two when its
// control connection comes before its RTSP connection, with at most three connections (control,
// AV, RTSP); a few clients may share an address behind a router, and a client that lost its link
// leaves a session until its heartbeat runs out. The whole leaves room for the user limit many
// times over while three connections each stay far below the descriptor limit.
static constexpr int kSessionsPerAddress = 8, kSessionsInAll = 64;
using Clock = std::chrono::steady_clock;
// A listener whose accept failed stays readable (the connection waits in its backlog): it is left
// out of the poll set this long, so that the passes meanwhile serve the sessions.
static constexpr auto kAcceptBackOff = std::chrono::milliseconds(500);
static constexpr auto kRefusalLogEvery = std::chrono::seconds(10);

int Kel_Dvs_Server_Create() {
    // Socket 0 means "none" in the server state and the sessions. Started with standard input
    // closed, the first accepted connection would be number 0, so keep descriptors 0..2 taken.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
    }
    g_dvs_server.lan_rtsp_port = 554;
    g_dvs_server.lan_wcp_port = 564;
    g_dvs_server.lan_avdt_port = 574;
    g_dvs_server.heartbeat_timeout = 45;
    if (g_dvs_server.wake_fd <= 0) g_dvs_server.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_dvs_server.sessions.next = &g_dvs_server.sessions;
    g_dvs_server.sessions.prev = &g_dvs_server.sessions;
    return 0;
}

int Kel_Active_NetKind() {
    FILE* f = fopen(board_path("/dvs/netway.txt").c_str(), "r");
    if (!f) return -1;
    char word[4] = {};
    size_t n = fread(word, 1, sizeof word, f);
    fclose(f);
    if (n == 4 && memcmp(word, "ppp0", 4) == 0) return 0;
    if (n == 4 && memcmp(word, "wifi", 4) == 0) return 1;
    return 2;
}

int Wait_Net_Link() {
    char ip[kIpTextSize], mac[18];
    Kel_Get_DeviceInfo_BeforeNetSetup();
    while (!Kel_Dvs_Stopping()) {
        // Read afresh on every try: the file may change while the link comes up.
        int kind = Kel_Active_NetKind();
        if (kind < 0) {
            KEL_ERROR("GET net type error\n");
            kind = 2;
        }
        // A failed lookup has already waited 2 s.
        if (Kel_LocalIpMac_Get(kind, ip, mac) == 0) return 0;
    }
    return -1;
}

int Kel_NetLink_Start() {
    pthread_t tid;
    if (Kel_PthreadMng_Create("CMS-UPNP", &tid, nullptr, Kel_NetLink, &g_dvs_server) != 0 ||
        Kel_PthreadMng_Create("INTRANET", &tid, nullptr, Kel_Intranet_Link_Start, &g_dvs_server) != 0) {
        KEL_ERROR("START DVS SERVER ERROR, CANN'T CREATE THREAD\n");
        return -1;
    }
    return 0;
}

int Kel_Socket_ListenOnPort(unsigned short port) {
    int sock = Kel_CreateSock(SOCK_STREAM);
    if (sock < 0) {
        KEL_ERROR("CREATE SOCKET ERROR\n");
        return -1;
    }
    int on = 1;
    const char* error = nullptr;
    sockaddr_in addr{};
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error = "SET SOCKET OPTION ERROR\n";
    } else if (Kel_BindLocalAddr(&sock, &addr, port) != 1) {
        error = "SOCKET BIND ERROR\n";
    } else if (listen(sock, 10) != 0) {
        error = "SOCKET LISTEN ERROR\n";
    }
    if (error) {
        KEL_ERROR("%s", error);
        close(sock);
        return -1;
    }
    Kel_Printf(LOG_INFO, "RTSP LISTEN ON PORT %d\n", port);
    return sock;
}

void* Kel_Intranet_Link_Start(void* arg) {
    auto* server = static_cast<DvsServer*>(arg);
    const struct {
        int* sock;
        int port;
        const char* error;
    } lan[] = {
        {&server->lan_rtsp_sock, server->lan_rtsp_port, "RTSP port listen error\n"},
        {&server->lan_wcp_sock, server->lan_wcp_port, "WCP port listen error\n"},
        {&server->lan_avdt_sock, server->lan_avdt_port, "AVDT port listen error\n"},
    };
    for (const auto& listener : lan) {
        int sock = Kel_Socket_ListenOnPort((unsigned short)listener.port);
        if (sock < 0) {
            KEL_ERROR("%s", listener.error);
            // Without all three the device serves nobody: refuse connections rather than let them hang.
            for (const auto& opened : lan) {
                if (*opened.sock > 0) close(*opened.sock);
                *opened.sock = 0;
            }
            return nullptr;
        }
        *listener.sock = sock;
    }
    server->link_state = LINK_LISTENING;
    server->link_state.notify_all();  // the "Device Search" thread waits for the listeners
    Kel_Driver_SetLed_Light(LED_LAN);
    Kel_NetLink_SockHandle(server);
    return nullptr;
}

namespace {
enum class Role { kRtsp, kWcp, kAvdt };

struct Listener {
    int sock;
    Role role;
    bool lan;
};

// Listener socket -> the time its accept failure's rest ends.
using ListenerRest = std::map<int, Clock::time_point>;
}  // namespace

static bool readable(short events) {
    return events & (POLLIN | POLLERR | POLLHUP);
}
static bool writable(short events) {
    return events & (POLLOUT | POLLERR | POLLHUP);
}

static int set_send_timeout(int sock, timeval limit) {
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Bounds every send on a control or RTSP connection, and a handler's bulk reads from it.
static void set_client_timeouts(int sock) {
    timeval recv_limit{kClientRecvTimeoutS, 0};
    if (set_send_timeout(sock, timeval{kClientSendTimeoutS, 0}) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &recv_limit, sizeof recv_limit) != 0)
        KEL_ERROR("setsockopt error\n");
}

static int accept_client(int listener, char* peer_ip) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int sock = accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    if (sock < 0) {
        KEL_ERROR("ACCEPT ERROR\n");
        return -1;
    }
    inet_ntop(AF_INET, &peer.sin_addr, peer_ip, kIpTextSize);
    return sock;
}

// What becomes of an accepted connection: the session that took it, or null (logged) when none did.
static ClientSession* take_rtsp(int sock, const char*, bool) {
    set_client_timeouts(sock);
    return Rtsp_Session_Create(sock);
}

static ClientSession* take_wcp(int sock, const char* ip, bool lan) {
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        printf("[Error]CreateLinkSocket Set Thread socket option Failed !");
    set_client_timeouts(sock);
    ClientSession* session = nullptr;
    if (WCP_Session_Create(sock, ip, &session) != 0) {
        KEL_ERROR("%s", lan ? "\n[WCP MODULE] CREATE WCP SESSION ERROR!\n"
                            : "[WCP MODULE] CREATE WCP SESSION ERROR!\n");
        return nullptr;
    }
    return session;
}

static ClientSession* take_avdt(int sock, const char* ip, bool lan) {
    // The client's "AVDT" thread must not hang on a client that stops reading.
    if (set_send_timeout(sock, lan ? timeval{5, 500000} : timeval{10, 0}) != 0) {
        if (lan) {
            KEL_ERROR("setsockopt error\n");
        } else {
            Kel_PrintSysError("setsockopt");
        }
    }
    ClientSession* session = nullptr;
    if (AVDT_Add_Target(sock, ip, &session) != 0) {
        if (lan) KEL_ERROR("[AVDT MODULE]ADD AVDT TARGET ERROR\n");
        return nullptr;
    }
    return session;
}

// Whether `ip` may make one more session.
static bool session_room(const char* ip) {
    int own = 0, all = 0;
    for (const ClientSession* session : Kel_Sessions()) {
        all++;
        own += strcmp(session->peer_ip, ip) == 0;
    }
    return own < kSessionsPerAddress && all < kSessionsInAll;
}

// A flood of refusals writes a line now and then, with the number left out since the last.
static void log_refusal(const char* ip) {
    static Clock::time_point next_line;
    static int unlogged = 0;
    Clock::time_point now = Clock::now();
    if (now < next_line) {
        unlogged++;
        return;
    }
    Kel_Printf(LOG_INFO, "Connection from %s refused: too many sessions (%d more refused before)\n", ip,
               unlogged);
    unlogged = 0;
    next_line = now + kRefusalLogEvery;
}

// Accepts on every readable listener in order; false when the pass is to end there. A listener
// whose accept fails rests; the pass goes on.
static bool accept_ready(const std::vector<Listener>& listeners, const std::vector<pollfd>& fds,
                         ListenerRest& rest) {
    for (size_t i = 0; i < listeners.size(); i++) {
        if (!readable(fds[i].revents)) continue;
        const Listener& listener = listeners[i];
        if (listener.role == Role::kRtsp && listener.lan)
            printf("----------- Enter Intranet rtsp:%d *****\n\n", listener.sock);
        char ip[kIpTextSize];
        int sock = accept_client(listener.sock, ip);
        if (sock < 0) {
            rest[listener.sock] = Clock::now() + kAcceptBackOff;
            continue;
        }
        // An RTSP connection always makes a session; a control connection unless one waits for it.
        bool new_session =
            listener.role == Role::kRtsp || (listener.role == Role::kWcp && !WCP_Session_Waiting(ip));
        if (new_session && !session_room(ip)) {
            close(sock);
            log_refusal(ip);
            continue;
        }
        auto take = listener.role == Role::kRtsp  ? take_rtsp
                    : listener.role == Role::kWcp ? take_wcp
                                                  : take_avdt;
        ClientSession* session = take(sock, ip, listener.lan);
        if (!session) {
            close(sock);
            // An AV connection that no session takes lets the pass go on: a stream of them from
            // addresses without a session would otherwise keep every client from its turn.
            if (listener.role != Role::kAvdt) return false;
            continue;
        }
        Kel_Update_HBTime(session);
    }
    return true;
}

void Kel_NetLink_OfferListener(int role, int sock) {
    DvsServer& server = g_dvs_server;
    {
        std::scoped_lock l(server.offer_lock);
        if (server.offered[role] > 0) close(server.offered[role]);
        server.offered[role] = sock;
    }
    Kel_NetLink_Wake();
}

void Kel_NetLink_Wake() {
    if (g_dvs_server.wake_fd > 0) eventfd_write(g_dvs_server.wake_fd, 1);
}

// The loop takes the offered internet listeners: a listener it polls is closed only here, between
// its passes.
static void take_offered_listeners(DvsServer* server) {
    eventfd_t ignored;
    eventfd_read(server->wake_fd, &ignored);
    int* current[3] = {&server->inet_rtsp_sock, &server->inet_wcp_sock, &server->inet_avdt_sock};
    std::scoped_lock l(server->offer_lock);
    for (int role = 0; role < 3; role++) {
        if (server->offered[role] <= 0) continue;
        if (*current[role] > 0) close(*current[role]);
        *current[role] = server->offered[role];
        server->offered[role] = 0;
    }
}

// What one pass waits for: the listeners, then per session its RTSP and control connections, and last
// the wake-up that other threads give (Kel_NetLink_Wake). A connection with an answer waiting is
// watched for room to send it, otherwise for requests. A resting listener keeps its place with a
// negative descriptor, which poll skips. Returns how long the pass may wait: no longer than the
// first rest lasts.
static int Socket_Build_Sets(DvsServer* server, ListenerRest& rest, std::vector<Listener>& listeners,
                             std::vector<pollfd>& fds) {
    take_offered_listeners(server);
    listeners = {{server->lan_rtsp_sock, Role::kRtsp, true},
                 {server->lan_wcp_sock, Role::kWcp, true},
                 {server->lan_avdt_sock, Role::kAvdt, true}};
    const std::pair<int, Role> internet[] = {{server->inet_rtsp_sock, Role::kRtsp},
                                             {server->inet_wcp_sock, Role::kWcp},
                                             {server->inet_avdt_sock, Role::kAvdt}};
    for (const auto& [sock, role] : internet) {
        if (sock != 0) listeners.push_back({sock, role, false});
    }
    Clock::time_point now = Clock::now();
    std::erase_if(rest, [now](const auto& entry) { return entry.second <= now; });
    int wait_ms = kPassWaitMs;
    fds.clear();
    for (const Listener& listener : listeners) {
        auto resting = rest.find(listener.sock);
        if (resting == rest.end()) {
            fds.push_back({listener.sock, POLLIN, 0});
            continue;
        }
        fds.push_back({-1, 0, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(resting->second - now).count();
        wait_ms = std::min(wait_ms, int(left));
    }
    for (ClientSession* session : Kel_Sessions()) {
        session->rtsp_events = 0;
        session->wcp_events = 0;
        if (session->rtsp_sock != 0)
            fds.push_back({session->rtsp_sock, short(session->rtsp_answer_pending ? POLLOUT : POLLIN), 0});
        if (session->wcp_sock != 0)
            fds.push_back({session->wcp_sock, short(session->reply_pending ? POLLOUT : POLLIN), 0});
    }
    fds.push_back({server->wake_fd, POLLIN, 0});
    return wait_ms;
}

// Hands each session the poll results of its connections, in the order the sets were built.
static void take_events(const std::vector<pollfd>& fds, size_t first) {
    size_t i = first;
    for (ClientSession* session : Kel_Sessions()) {
        if (session->rtsp_sock != 0) session->rtsp_events = fds[i++].revents;
        if (session->wcp_sock != 0) session->wcp_events = fds[i++].revents;
    }
}

static void send_rtsp_answer(ClientSession* session) {
    size_t length = strnlen(session->rtsp_answer, sizeof session->rtsp_answer);
    ssize_t sent = send(session->rtsp_sock, session->rtsp_answer, length, MSG_NOSIGNAL);
    if (sent == ssize_t(length)) {
        memset(session->rtsp_answer, 0, sizeof session->rtsp_answer);
    } else {
        KEL_LOCATION();
        Kel_Printf(LOG_DEBUG, "*RTSP* RTSP TO SEND %d BYTE, BUT ONLY SEND %d\n", int(length), int(sent));
    }
    session->rtsp_answer_pending = 0;
}

// A reply that went out only in part is not sent again: the client has to resynchronise anyway.
static void send_reply(ClientSession* session) {
    int length = int(session->reply_len);
    int sent = Kel_Wcp_SendLocked(session->wcp_sock, session->reply, length);
    if (sent == length) {
        usleep(kReplyPaceUs);
    } else {
        KEL_LOCATION();
        Kel_Printf(LOG_DEBUG, "\n\nWCP TO SEND %d BYTE, BUT ONLY SEND %d \n\n", length, sent);
    }
    memset(session->reply, 0, sizeof session->reply);
    session->reply_len = 0;
    session->reply_pending = 0;
}

// A force logout that another thread asked for: the notice, the logout and the session's end.
static bool forced_out(ClientSession* session) {
    if (!session->force_logout.load()) return false;
    Kel_Wcp_Notice_ForceLogout(session);
    Kel_Logout_Process(session);
    Rtsp_Session_Close(session);
    printf("#################SSSSSSSSSSSSSSSSSSSS");
    return true;
}

// One session's turn in a pass; the session may be closed by it.
static void session_turn(ClientSession* session) {
    if (forced_out(session)) return;
    if (session->rtsp_answer_pending && writable(session->rtsp_events)) send_rtsp_answer(session);
    if (readable(session->rtsp_events)) {
        Kel_Update_HBTime(session);
        if (Rtsp_Session_Process(session) != 0) {
            Kel_Printf(LOG_INFO, "DISCONNECT %s\n", session->peer_ip);
            Rtsp_Session_Disconnect(session);
            return;
        }
    }
    if (session->reply_pending && writable(session->wcp_events)) send_reply(session);
    if (readable(session->wcp_events)) {
        Kel_Update_HBTime(session);
        if (WCP_Session_Process(session) != 0) {
            printf("[WCP]Receiver CMD Error Close Session !");
            Rtsp_Session_Disconnect(session);
            return;
        }
    }
    // A logout command ran: the session goes once the loop is done with it.
    if (session->av_state == AV_CLOSING) {
        Rtsp_Session_Close(session);
        return;
    }
    Kel_Check_HBTimeout(session);
}

int Kel_NetLink_SockHandle(DvsServer* server) {
    std::vector<Listener> listeners;
    std::vector<pollfd> fds;
    ListenerRest rest;
    while (server->link_state.load() != LINK_NOT_LISTENING && !Kel_Dvs_Stopping()) {
        int wait_ms = Socket_Build_Sets(server, rest, listeners, fds);
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready <= 0) {
            Kel_Check_HBTimeout(nullptr);
            if (ready < 0) std::this_thread::sleep_for(kBoardTick);  // as the board's usleep(1000)
            continue;
        }
        take_events(fds, listeners.size());
        if (!accept_ready(listeners, fds, rest)) continue;
        for (ClientSession* session : Kel_Sessions()) session_turn(session);
    }
    // The clean stop: every client is let go, which ends its "AVDT" thread.
    for (ClientSession* session : Kel_Sessions()) Rtsp_Session_Disconnect(session);
    return 0;
}
