// Registration with the CMS and P2P servers, port mapping and reachability tests: the "CMS-UPNP"
// thread.
#include "kel_net.h"

// Registration is not built yet: the thread has nothing to do and ends at once, which the
// registry takes as an ordinary end.
void* Kel_NetLink(void*) {
    return nullptr;
}
