// Client sessions and the RTSP connection of a session.
#include "net/kel_rtsp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/kel_rtsp.h"
#include "net/kel_wcp_process.h"
#include "system/kel_debug.h"
#include "system/kel_socket_utils.h"

static const char KEL_MODULE[] = "src/app/kel_rtsp_server";

void random_id(char* buffer, int n) {
    for (int i = 0; i < n; i++) buffer[i] = char('0' + random() % 10);
    buffer[n] = '\0';
}

ClientSession* Kel_Session_New(int socket) {
    auto* session = new (std::nothrow) ClientSession{};
    if (!session) return nullptr;
    session->data_chn = -1;
    session->enc_chn = -1;
    Kel_PeerIpPort_Get(socket, &session->peer_port, session->peer_ip);
    Kel_HostIp_Get(socket, session->local_ip);
    random_id(session->session_id, 8);
    return session;
}

void Rtsp_SessLists_Add(ClientSession* session) {
    if (!session) return;
    SessionLink& head = g_dvs_server.sessions;
    std::scoped_lock l(g_dvs_server.session_lock);
    session->next = &head;
    session->prev = head.prev;
    head.prev->next = session;
    head.prev = session;
}

ClientSession* Rtsp_Session_Create(int socket) {
    if (socket == 0) {
        KEL_ERROR("CANN'T CREATE NEW RTSP SESSION.\n");
        return nullptr;
    }
    ClientSession* session = Kel_Session_New(socket);
    if (!session) {
        KEL_ERROR("CREATE SESSION FAILED\n");
        return nullptr;
    }
    session->rtsp_sock = socket;
    session->ctl_state = CTL_NONE;
    Rtsp_SessLists_Add(session);
    Kel_Printf(LOG_INFO, "HAVE %d SESSION ONLINE\n", g_dvs_server.session_count[0]);
    return session;
}

int Rtsp_Session_Close(ClientSession* session) {
    if (!session) {
        KEL_ERROR("CLOSE SESSION BUT SESSION == NULL!\n");
        return 0;
    }
    session->av_state = AV_CLOSING;
    {
        std::scoped_lock l(g_dvs_server.session_lock);
        session->prev->next = session->next;
        session->next->prev = session->prev;
    }
    // The sockets close only once no other thread can reach the session: a broadcaster still
    // walking the list could otherwise send on a descriptor that a new accept has reused.
    for (int* sock : {&session->rtsp_sock, &session->wcp_sock, &session->av_sock}) {
        if (*sock != 0) close(*sock);
    }
    g_dvs_server.session_count[session->rtsp_chn]--;
    delete session;
    Kel_Printf(LOG_INFO, "CLOSE RTSP SESSION\n");
    return 0;
}

void Rtsp_Session_Disconnect(ClientSession* session) {
    Kel_Logout_Process(session);
    Rtsp_Session_Close(session);
}

// One receive is one request: a client cannot make the loop wait for the rest of one, and two
// requests that arrive together are handled as the first.
int Rtsp_Session_Process(ClientSession* session) {
    memset(session->rtsp_recv, 0, sizeof session->rtsp_recv);
    ssize_t n = recv(session->rtsp_sock, session->rtsp_recv, sizeof session->rtsp_recv - 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n < 0) {
        KEL_ERROR("READ DATE ERROR REMOTEIP: %s, %s\n", session->peer_ip, strerror(errno));
        return -1;
    }
    if (n == 0) {
        KEL_ERROR("CLOSE SOCKET:REMOTEIP: %s\n", session->peer_ip);
        return -1;
    }
    return Rtsp_Handle_Request(session);
}
