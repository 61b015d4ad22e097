// The relay channels: each pool job opens a connection to the relay server's channel port, receives
// one HTTP request of the person giving assistance, sends it to the home router's web server and
// pipes the router's answer back. Only the router is reached: the request's Host must name the
// default gateway (any port). Jobs use their own sockets and buffers; the addresses they read are set
// before the control connection opens and never change afterwards.
#pragma once

#include <cstddef>
#include <string>

#include "kel_brixtools.h"

inline constexpr int kRelayChannelPort = 8050;
inline constexpr size_t kRelayPiece = 10000;  // the receive and send buffers of one job

// The relay server's first and second address (dotted text; both the same address).
extern char g_HttpSvrIP[kServerAddrSize];
extern char g_HttpSvrIP_S[kServerAddrSize];
// The default gateway the identity record names: the one host relay jobs may reach; empty when the
// gateway is none or would be the box itself.
extern char g_HttpRouterIP[kServerAddrSize];

// Resolves the relay server's address into g_HttpSvrIP and g_HttpSvrIP_S (left empty when it does
// not resolve); 1.
int InitializeHttpControul(const char* address);

// The Host header of a request (at the start of a line, any case): the host word (at most 29
// characters, into 30 bytes) and the port (after its first ':', else 80). False when there is none
// or its port is not 1..65535.
bool Http_HostWord(const char* text, size_t n, char host[30], int* port);
// The request as the router's web server expects it: "POST " (when "POST" occurs anywhere) or
// "GET " (when "GET" does), then the text from the third '/' on (the path of an absolute URL), or
// from its last character when it holds fewer. False when neither method occurs.
bool Http_RewriteRequest(const char* text, size_t n, std::string* out);

// The pool job that relays one request; the argument is unused. Returns null.
void* DynamicCommunicThread(void* argument);
