// Client sessions: creation for an RTSP connection, the session list, the drop and the close.
// Everything here runs on the "INTRANET" thread; other threads only walk the list, under
// g_dvs_server.session_lock.
#pragma once

#include "net/kel_server_state.h"
#include "net/kel_session.h"

// Walks the session list in order. The next session is taken before the current one is handed
// out, so the walker may close the current one (and only that one).
class SessionWalk {
  public:
    struct Iter {
        SessionLink* cur;
        SessionLink* next;
        ClientSession* operator*() const { return static_cast<ClientSession*>(cur); }
        Iter& operator++() {
            cur = next;
            next = cur->next;
            return *this;
        }
        bool operator!=(const Iter& other) const { return cur != other.cur; }
    };
    Iter begin() const { return {g_dvs_server.sessions.next, g_dvs_server.sessions.next->next}; }
    Iter end() const { return {&g_dvs_server.sessions, nullptr}; }
};
inline SessionWalk Kel_Sessions() {
    return {};
}

// A new session for an accepted RTSP connection, even when one for the same address exists.
// Null for socket 0 or when memory runs out (the caller still owns the socket then).
ClientSession* Rtsp_Session_Create(int socket);
// A zeroed session with the fields every new session starts with: no channels, the addresses of
// `socket`'s connection and a fresh session ID. Not linked; null when memory runs out.
ClientSession* Kel_Session_New(int socket);
// Appends at the end of the list, under the session-list lock. Null is ignored.
void Rtsp_SessLists_Add(ClientSession* session);
// Drops a client: what its login holds is released, then the session is closed.
void Rtsp_Session_Disconnect(ClientSession* session);
// Unlinks the session, closes its sockets and frees it. 0.
int Rtsp_Session_Close(ClientSession* session);

// Reads one RTSP request of the session; non-zero when the client is to be dropped.
int Rtsp_Session_Process(ClientSession* session);

// Writes `n` random decimal digits and a NUL.
void random_id(char* buffer, int n);
