// Default-gateway lookup through an rtnetlink route dump. It keeps no state (its own socket and
// buffers), so any thread may call it: the "INTRANET" thread for the box information, the
// "CMS-UPNP" thread for discovery, and relaymate, which builds this module too.
#pragma once

#include <cstddef>

// Writes the dotted address of the default gateway (the last default route of the main table) into
// `text` (16 bytes). 0 after a complete route dump, `text` untouched when there is no default route;
// -1 when the netlink socket fails.
int get_gateway(char* text);
// Reads the answers of one route dump into `buffer` until NLMSG_DONE, a message without
// NLM_F_MULTI, or a full buffer; the bytes read, or -1 for a failed receive or a bad message. The
// socket is the caller's own, so every answer on it belongs to its one request (seq, pid).
int readNlSock(int sock, char* buffer, size_t size, unsigned seq, unsigned pid);
// The default gateway of a route dump as readNlSock gives it (`length` bytes, aligned for
// nlmsghdr): the last default route of the main table, dotted, into `text` (16 bytes), which stays
// untouched when the dump has none.
void Gateway_FromRouteDump(const char* dump, int length, char* text);
