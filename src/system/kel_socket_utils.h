// Socket and address utilities shared by the network services: IPv4 sockets, binding, detached
// threads, port-sized random numbers, name lookup and the addresses of a connection or interface.
// No state; any thread. Address texts need 16 bytes, MAC texts 18.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

// An IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM); negative after "[ERROR]Create Socket Error".
int Kel_CreateSock(int type);
// Binds *sock to the any-address and `port`, filling *addr. Returns 1 on success, 0 on failure.
int Kel_BindLocalAddr(int* sock, struct sockaddr_in* addr, int port);
// Starts a detached thread with default attributes; 0 or -1.
int Kel_detach_thread_create(pthread_t* tid, void* (*entry)(void*), void* arg);
// The span of Rand: dvsd draws 1025..62557; relaymate's build draws 1025..63557.
#ifndef KEL_RAND_MODULUS
#define KEL_RAND_MODULUS 61533
#endif
// A port-sized number in 1025..1024 + KEL_RAND_MODULUS, the same for every call within one second. Also
// stored through `out` when given. Uses a generator of its own, so other users of random() are untouched.
int Rand(int* out = nullptr);
// Resolves `host` to its first IPv4 address as dotted text; 1, or -1 leaving `ip` unchanged.
int GetIPbyDNS(const char* host, char* ip);
// Whether a send or receive on a connected UDP socket failed because the peer cannot be reached (the
// kernel's ICMP "port unreachable" or "host unreachable", or no route): an attempt without an answer.
bool Kel_PeerUnreachable(int error);
// Whether dotted IPv4 text names this box itself: unspecified (0.0.0.0/8), loopback (127.0.0.0/8) or
// an address of one of its interfaces. Unparsable text counts as such too: nothing to connect to.
bool Kel_AddressIsSelf(const char* dotted);
int Kel_PeerIpPort_Get(int sock, int* port, char* ip);
int Kel_HostIp_Get(int sock, char* ip);
// Way 0 "ppp0" (with the MAC of "eth0", the link has none), 1 "rausb0", other "eth0"; 0 or -1.
int Kel_LocalIpMac_Get(int way, char* ip, char* mac);
