// Server state and the start of the network services.
#include "kel_net.h"

DvsServer g_dvs_server;

int Kel_Dvs_Server_Create() {
    g_dvs_server.lan_rtsp_port = 554;
    g_dvs_server.lan_wcp_port = 564;
    g_dvs_server.lan_avdt_port = 574;
    g_dvs_server.heartbeat_timeout = 45;
    pthread_mutex_init(&g_dvs_server.session_lock, nullptr);
    return 0;
}

// The network loop and its listeners are not built yet; start-up goes on without them.
int Wait_Net_Link() { return 0; }
int Kel_NetLink_Start() { return 0; }
