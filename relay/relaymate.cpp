// relaymate, the remote-assistance relay program: finds the relay server, opens its control
// connection, relays the assistant's requests to the home router and ends by storing pushed
// settings and rebooting the device, or by exiting with a status for its starter (0, 1 or -1).
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "kel_Dvs_Controul.h"
#include "kel_HttpControul.h"
#include "kel_ProxyDevices.h"
#include "threadpool.h"

int main() {
    // A send on a connection the peer has closed must end that exchange, not the program.
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("----------------------------------------------------------\n");
    printf("------------\trelaymate 2.1\t----------------\n");
    printf("------------\tDay:2012.02.08\t\t----------------\n");
    printf("----------------------------------------------------------\n");
    if (threadpool_init(&gthreadpool, 500, 20) != 0) {
        printf("create thread pool error !\n");
        exit(-1);
    }
    char address[kServerAddrSize] = {};
    InitDevices();
    UnsealDevices(address);
    InitializeHttpControul(address);
    UnsealHttpControul();
    exit(Relay_Finish(g_Exception));
}
