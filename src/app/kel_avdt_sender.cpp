// AV data transport.
//
// The AV connection carries no token: it joins the session of its source address. So a client opens
// its control (or RTSP) connection first, then its AV connection, then logs in.
#include "kel_avdt_sender.h"

#include <cstdio>
#include <cstring>

#include "kel_rtsp_server.h"

int AVDT_Add_Target(int socket, const char* peer_ip, ClientSession** out) {
    for (ClientSession* session : Kel_Sessions()) {
        if (session->av_state != AV_NONE || strcmp(session->peer_ip, peer_ip) != 0) continue;
        session->av_sock = socket;
        session->av_state = AV_ATTACHED;
        printf("[WCP]Connect AV-Port Successful IP:%s !\n", peer_ip);
        *out = session;
        return 0;
    }
    return -1;
}
