// relaymate's reading of its settings and of the device's identity.
#include "kel_brixtools.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "system/kel_iniparser.h"

// Wraps the settings store for the relay, gathers the device's identity record and reads the
// lookup servers' addresses. The net_ functions work on the copy that net_init loads, so net_init
// has to come before reads and changes, and net_dumpfile after the changes to save them.
// ReadProxyInfo does not use that copy: it scans the file itself, line by line. kel_getinfo joins
// the stored settings with the serial from the kernel command line and the address of a network
// interface.
const char kDefaultProxyServer[] = DVS_RELAY_DEFAULT_SERVER;

static constexpr size_t kLineSize = 512;  // lines of at most 511 characters

int net_init() {
    if (iniparser_load("/dvs/net_way.ini") < 0) {
        fprintf(stderr,
                "[DUMP]: ini init============================================================FAILED !\n");
        return -1;
    }
    return 0;
}

// A missing key gives empty text and the result is still 0, so callers must look at the text, not
// at the return value.
int net_readstr(const char* key, char* out, size_t size) {
    Kel_CopyText(out, size, iniparser_getstring(NET_WAY_INI, key, "").c_str());
    return 0;
}

// A missing key reads as 0 and cannot be told from a stored 0.
int net_readint(const char* key, int* out) {
    *out = iniparser_getint(NET_WAY_INI, key, 0);
    return 0;
}

int net_dumpstr(const char* key, const char* value) {
    return iniparser_setstring(NET_WAY_INI, key, value) == 0 ? 0 : -1;
}

int net_dumpint(const char* key, int value) {
    // Enough for the longest int, -2147483648, which takes 12 bytes with its zero.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return net_dumpstr(key, text);
}

int net_dumpfile() {
    return iniparser_dump_ini(NET_WAY_INI) == 0 ? 0 : -1;
}

// Tries the interfaces in a fixed order and takes the first that has an IPv4 address. The socket
// carries no traffic; it only gives ioctl a descriptor to work on. `out` needs INET_ADDRSTRLEN
// bytes and is left untouched on failure.
int Kel_GetLocalIP(char* out) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int error = errno;
    for (const char* name : {"eth0", "rausb0", "ppp0"}) {
        ifreq req{};
        snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
        if (sock >= 0 && ioctl(sock, SIOCGIFADDR, &req) == 0) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, out,
                      INET_ADDRSTRLEN);
            close(sock);
            return 0;
        }
        error = errno;
    }
    printf("eth0 and rausb0 ppp0 ioctl error: %s\n", strerror(error));
    if (sock >= 0) close(sock);
    return -1;
}

// The serial after "barcode=" in `line`: at most 6 characters, up to a blank or the line's end.
static bool read_barcode(const char* line, char name[7]) {
    const char* at = strstr(line, "barcode=");
    if (!at) return false;
    at += strlen("barcode=");
    size_t n = 0;
    while (n < 6 && at[n] && !strchr(" \t\r\n", at[n])) n++;
    // For example, "barcode=12345678" gives "123456" and "barcode=A1 quiet" gives "A1". A blank
    // right after the '=' gives an empty serial that still counts as found.
    memcpy(name, at, n);
    name[n] = '\0';
    return true;
}

// Fills the settings first, then the serial and the local address. Without a serial it returns -1
// with the settings already filled in, m_DvsIP empty and m_DvsName as the caller left it.
int kel_getinfo(SKv_ProxyInfo* info) {
    memset(info->m_DvsIP, 0, sizeof info->m_DvsIP);
    memset(info->m_DvsType, 0, sizeof info->m_DvsType);
    info->m_RtspPort = info->m_DvsCMDPortF = info->m_DvsAVPortF = info->m_DvsCMDPortS = info->m_DvsAVPortS =
        0;
    info->m_NetType = 0;
    net_readstr("common:devicename", info->m_DvsType);
    net_readstr("proxy_cms:usrphone", info->m_UsrPhone);
    net_readint("netconfig:enable_upnp", &info->m_NetType);
    net_readint("netconfig:rand_port", &info->m_Protect);
    net_readint("netconfig:rtsp_port", &info->m_RtspPort);
    net_readint("netconfig:wcp_port", &info->m_DvsCMDPortF);
    net_readint("netconfig:avdt_port", &info->m_DvsAVPortF);
    net_readint("netconfig:wcp_port1", &info->m_DvsCMDPortS);
    net_readint("netconfig:avdt_port1", &info->m_DvsAVPortS);

    FILE* f = fopen(board_path("/proc/cmdline").c_str(), "r");
    if (!f) return -1;
    char line[kLineSize] = {};
    char name[7];
    // Only the first line is looked at, up to 511 characters; `name` is set only when this yields
    // true.
    bool found = fgets(line, sizeof line, f) && read_barcode(line, name);
    fclose(f);
    if (!found) return -1;
    Kel_CopyText(info->m_DvsName, name);
    // The result is ignored because an address is optional here: with no interface up, m_DvsIP
    // stays the empty text set at the start.
    Kel_GetLocalIP(info->m_DvsIP);
    printf("enalbe_upnp:%d \n", info->m_NetType);
    printf("rand_port : %d \n", info->m_Protect);
    printf("rtsp_port : %d \n", info->m_RtspPort);
    printf("wcp  port : %d \n", info->m_DvsCMDPortF);
    printf("avdt port : %d \n", info->m_DvsAVPortF);
    printf("wcp  port1: %d \n", info->m_DvsCMDPortS);
    printf("avdt_port1: %d \n", info->m_DvsAVPortS);
    printf("local ip  : %s \n", info->m_DvsIP);
    printf("DeviceName: %s \n", info->m_DvsType);
    printf("deviceSN  : %s \n", info->m_DvsName);
    printf("usrphone:   %s \n", info->m_UsrPhone);
    return 0;
}

// `out` must hold kServerAddrSize bytes; InitDevices then cuts the serial to its first ten
// characters.
int kel_readproxysn(char* out) {
    return net_readstr("proxy_cms:proxy_sn", out, kServerAddrSize);
}

int kel_readrouteInfo(char* user, size_t user_size, char* password, size_t password_size) {
    net_readstr("proxy_cms:route_usrname", user, user_size);
    net_readstr("proxy_cms:route_usrpassword", password, password_size);
    return 0;
}

// Once the file is scanned, the result tells which addresses it held: 1 for P2P and CMS, -3 for
// P2P only, -1 for CMS only, -2 for neither. The backup does not affect it. Keys count only at the
// very start of a line, whatever section they are in, and the last of several equal keys wins.
int ReadProxyInfo(char* p2p, char* cms, char* cms_backup) {
    FILE* f = fopen(board_path("/dvs/net_way.ini").c_str(), "r");
    if (!f) return -1;
    p2p[0] = cms[0] = cms_backup[0] = '\0';
    char line[kLineSize];
    while (fgets(line, sizeof line, f)) {
        // The fields hold 23 characters: a longer value is cut.
        char word[kServerAddrSize];
        // A space in the format matches any run of blanks or none, so "defp2pip=host" and
        // "defp2pip = host" read the same. A key with nothing after the '=' does not match and
        // leaves the field as it was.
        if (sscanf(line, "defp2pip = %23s", word) == 1)
            Kel_CopyText(p2p, kServerAddrSize, word);
        else if (sscanf(line, "defcmsip = %23s", word) == 1)
            Kel_CopyText(cms, kServerAddrSize, word);
        else if (sscanf(line, "cmsbackip = %23s", word) == 1)
            Kel_CopyText(cms_backup, kServerAddrSize, word);
    }
    fclose(f);
    // Noted before the defaults go in, since afterwards a default could not be told from a stored
    // address.
    bool have_p2p = p2p[0] != '\0', have_cms = cms[0] != '\0';
    for (char* text : {p2p, cms, cms_backup})
        if (text[0] == '\0') Kel_CopyText(text, kServerAddrSize, kDefaultProxyServer);
    // InitDevices relies on -3 and -1 to copy the one stored address over the default that was put
    // in place of the other.
    if (have_p2p) return have_cms ? 1 : -3;
    return have_cms ? -1 : -2;
}
