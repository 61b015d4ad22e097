// relaymate's reading of /dvs/net_way.ini, the one file it shares with dvsd, and of the device's
// identity. The wrappers work on the relay's own build of the configuration store (file NET_WAY_INI);
// the server addresses are scanned from the file's lines. Main thread only.
#pragma once

#include <cstddef>

#include "kel_proxy_info.h"

inline constexpr size_t kServerAddrSize = 24;  // server address texts: at most 23 characters

// Reloads /dvs/net_way.ini, replacing what the store held. -1 (with its line on standard error) when
// it cannot be read, else 0.
int net_init();
// The value of `key` cut to fit `size` bytes, or "" when the key is missing; 0.
int net_readstr(const char* key, char* out, size_t size);
template <size_t N>
int net_readstr(const char* key, char (&out)[N]) {
    return net_readstr(key, out, N);
}
// iniparser_getint of `key` with the default 0; 0.
int net_readint(const char* key, int* out);
// Set an existing key to `value` or to "%d" of `value`; 0, or -1 when the store refuses.
int net_dumpstr(const char* key, const char* value);
int net_dumpint(const char* key, int value);
// Saves the file (atomically, mode 0600); 0, or -1 when the store refuses (a file it could not
// load whole, whose dropped lines a save would lose) or the save fails.
int net_dumpfile();

// The relay's own address: the IPv4 address of eth0, else rausb0, else ppp0, as dotted text (16
// bytes); 0, or -1.
int Kel_GetLocalIP(char* out);

// Fills the identity fields of `info` from the settings, the device serial (the at most 6
// characters after "barcode=" in the first line of /proc/cmdline) and the relay's own address, and
// prints them (never the router account). 0, or -1 when /proc/cmdline cannot be read or names no
// barcode: the name and address then stay empty.
int kel_getinfo(SKv_ProxyInfo* info);
// "proxy_cms:proxy_sn" into `out` (kServerAddrSize bytes); 0.
int kel_readproxysn(char* out);
// The router account: "proxy_cms:route_usrname" and "proxy_cms:route_usrpassword" into the
// record's fields; 0.
int kel_readrouteInfo(char* user, size_t user_size, char* password, size_t password_size);

// The built-in server address used for what net_way.ini does not name.
extern const char kDefaultProxyServer[];
// Scans /dvs/net_way.ini for the lines "defp2pip = ", "defcmsip = " and "cmsbackip = " (the last
// of each wins; values cut to 23 characters) into three kServerAddrSize texts, filling what is
// missing with kDefaultProxyServer. 1 with P2P and CMS named, -1 without P2P (or when the file
// cannot be read: then nothing is filled), -2 with neither, -3 without CMS.
int ReadProxyInfo(char* p2p, char* cms, char* cms_backup);
