// Registration with the dynamic CMS, CMS and P2P servers: the "CMS-UPNP" thread's exchanges. Each
// exchange has its own socket on a port of the system's choosing, so exchanges of several threads
// never take each other's answers.
#pragma once

#include <cstddef>

constexpr size_t kServerTextSize = 24;  // a server address text: 23 characters and NUL

// One register (op 1) or unregister (op -1) at the P2P pair for `rtsp_port`; 1 when acknowledged,
// -1 otherwise (at once when either server is "0.0.0.0"). `answer_port` and `busy` as the message
// carries them.
int RegisterP2pServer(const char* p2p_m, const char* p2p_s, const char* full_id, int rtsp_port, unsigned used,
                      unsigned purview, int answer_port, bool busy, int op);
// The P2P pair in force, asked of the CMS pair: 1 found (the texts in out_m and out_s, 20 bytes
// each), -2 the device ID is not registered, -1 no answer (at once when the CMS primary is "0.0.0.0").
int GetP2PAddrbyCms(const char* full_id, char* out_m, char* out_s, const char* cms_m, const char* cms_s);
// The CMS pair in force, asked of the dynamic CMS pair; as GetP2PAddrbyCms.
int GetCmsAddrbyDynamicSvr(const char* full_id, char* out_m, char* out_s, const char* dyn_m,
                           const char* dyn_s);
