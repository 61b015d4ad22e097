// Reachability of the internet ports.
#include "net/kel_reachability.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "board/board.h"
#include "devices/kel_led.h"
#include "net/kel_cms_answer.h"
#include "net/kel_cms_message.h"
#include "net/kel_internet_link.h"
#include "net/kel_regist_loop.h"
#include "net/kel_server_state.h"
#include "net/kel_upnp.h"
#include "system/kel_le_codec.h"
#include "system/kel_socket_utils.h"

// Decides whether the device's three internet ports can be reached from outside, and opens their
// listeners. SearchUpnpNetStu runs one pass: MappingUpnpPortBySer takes the RTSP, control and AV
// ports in turn, GetPortUPNP maps and tests each, and Listen_at_port hands a listening socket to
// the network loop. The test is a UDP exchange with a P2P server: a request goes out, and an
// acknowledgement must arrive on the port in question. A failed pass may draw new ports, which the
// next pass then tests. The ports live in g_dvs_server; the last port opened per role is
// remembered here.
const int g_Arry_AVPort[15] = {60, 5001, 90, 91, 92, 95, 98, 6307, 66, 85, 86, 75, 76, 69, 78};
const int g_Arry_HighPort[15] = {1589, 1888, 1988, 2345,  2346,  3888,  3899, 5888,
                                 5889, 8108, 8109, 12002, 12005, 12345, 13452};

namespace {

// A name of a P2P server that does not resolve gives way to this address for later exchanges: a
// build setting, as the product's network has it.
constexpr char kFallbackP2pServer[] = DVS_P2P_FALLBACK_SERVER;
// Limits of one echo_test run. The three kinds of failure are counted apart and no success in
// between resets them; the fourth timeout changes server and the ninth gives up.
constexpr int kEchoTimeoutsOnPrimary = 4, kEchoTimeouts = 9, kEchoErrors = 4, kEchoWrongPackages = 3;

int g_draws = 0;               // draws since the last one from the high table
// Indexed by InetRole; 0 means no listener has been handed over for that role.
int g_listen_port[3] = {};     // the port each internet listener handed to the loop listens on
std::minstd_rand g_generator;  // this module's own, so other users of random numbers are untouched
bool g_seeded = false;

PortMapping g_tcp_portMapping, g_udp_portMapping;

// A TCP (protocol 0) or UDP (1) mapping of `port` to itself: 1 mapped, 2 external port in use, 3 not
// behind a router, 4 other error, each with its log line.
int add_port(PortMapping* mapping, int protocol, int port, const char* description) {
    *mapping = {};
    mapping->internal_port = uint16_t(port);
    mapping->external_port = uint16_t(port);
    mapping->protocol = protocol;
    snprintf(mapping->description, sizeof mapping->description, "%s", description);
    const char* tag = protocol == 0 ? "[UPNP]AddNATPortMapping TCP" : "[UDP]AddNATPortMapping UDP";
    switch (UPnP_AddNATPortMapping(mapping, 0)) {
        case UNAT_OK:
            printf("%s successful:%d\n", tag, port);
            return 1;
        case UNAT_EXTERNAL_PORT_IN_USE:
            printf("%s [EXTERNAL_PORT]:%d\n", tag, port);
            return 2;
        case UNAT_NOT_IN_LAN:
            printf("%s [UNAT_NOT_IN_LAN]:%d\n", tag, port);
            return 3;
        default:
            printf(protocol == 0 ? "[UPNP]AddNATPortMapping TCP [OtherError]%d \n"
                                 : "[UDP]AddNATPortMapping UDPP [OtherError]%d \n",
                   port);
            return 4;
    }
}

// The P2P server `text` resolved; the primary's text gives way to the fallback when it does not
// resolve.
bool resolve_p2p(const char* text, bool primary, sockaddr_in* to) {
    char ip[INET_ADDRSTRLEN] = "";
    // Only the primary has a fallback, which is also stored for later exchanges. An unresolved
    // second server leaves no usable address, so inet_pton fails and the caller gets false. The
    // fallback must itself be a dotted IPv4 address, because it is not looked up.
    if (GetIPbyDNS(text, ip) != 1 && primary) {
        Kel_Regist_SetP2pPrimary(kFallbackP2pServer);
        snprintf(ip, sizeof ip, "%s", kFallbackP2pServer);
    }
    printf(primary ? "[UPNP-Virtual]Main SvrIP :%s\n" : "[UPNP-Virtual]Second SvrIP :%s\n", ip);
    *to = {};
    to->sin_family = AF_INET;
    // With a non-negative Rand() the request goes to one of the four ports 1309 to 1312.
    to->sin_port = htons(uint16_t(1309 + Rand() % 4));
    return inet_pton(AF_INET, ip, &to->sin_addr) == 1;
}

int udp_socket(int port) {
    int sock = Kel_CreateSock(SOCK_DGRAM);
    if (sock < 0) return -1;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    if (!Kel_BindLocalAddr(&sock, &local, port)) {
        close(sock);
        return -1;
    }
    return sock;
}

// Sends the test request for `t` again on every round until an acknowledgement naming `bound`
// arrives (1) or a limit is reached (-1). Both sockets stay the caller's.
int echo_test(int send_sock, int recv_sock, int t, int bound, int is_rtsp) {
    char m[kServerTextSize], s[kServerTextSize];
    Kel_Regist_P2pPair(m, s);
    sockaddr_in to;
    bool resolved = resolve_p2p(m, true, &to);
    uint8_t request[kCmsMessageSize];
    Kel_Cms_BuildTest(request, t);
    int timeouts = 0, errors = 0, wrong = 0;
    for (;;) {
        // Also catches a second server that did not resolve after the switch below: the run then
        // ends here at once instead of using up the remaining timeouts.
        if (!resolved ||
            sendto(send_sock, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return -1;
        int ready = board_wait_readable(recv_sock, is_rtsp ? 4000 : 12000);
        if (ready == 0) {
            // Silence counts as success for the RTSP port once g_virtualrtsp is set.
            // MappingUpnpPortBySer clears the flag at the start of each pass, so an earlier pass
            // cannot decide this one.
            if (is_rtsp && g_virtualrtsp) return 1;
            if (++timeouts == kEchoTimeoutsOnPrimary) resolved = resolve_p2p(s, false, &to);
            if (timeouts == kEchoTimeouts) return -1;
            continue;
        }
        // One byte more than a message, so that a longer datagram yields a different length from
        // an exact one instead of being cut to the same size.
        uint8_t answer[kCmsMessageSize + 1];
        ssize_t n = ready < 0 ? -1 : recv(recv_sock, answer, sizeof answer, 0);
        if (n < 0) {
            if (++errors == kEchoErrors) return -1;
            continue;
        }
        if (Kel_Cms_MessageType(answer, size_t(n)) == CMS_ACK && Kel_Cms_MessagePort(answer) == bound) {
            printf("[CMS-UPNP]Test Server Package Back OK:%d\n", bound);
            return 1;
        }
        printf("[EUPNP-Virtual] Error Package!\n");
        if (++wrong == kEchoWrongPackages) return -1;
    }
}

int TestServerEnable(int u, int is_rtsp, int first) {
    ResetUPNP();
    char description[64];
    snprintf(description, sizeof description, "CMS-Udp:%d", u);
    // A failed mapping is only logged; the echo alone decides the result, since the port may be
    // reachable without it.
    if (add_port(&g_udp_portMapping, 1, u, description) != 1)
        printf("[CMS-UPNP] Failed Add UDP Mapping:%d Error!\n", u);
    if (TestPackageBack(u, is_rtsp, first) == 1) {
        printf("[P2P] Test Back Udp-Mapping OK:%d\n", u);
        return 1;
    }
    printf("[P2P] Test Back Udp-Mapping Failed :%d\n", u);
    return 0;
}

// Removes the mappings of all three roles, not just the one that failed. The UDP mapping sits 8
// above its TCP port, an offset that must agree with GetPortUPNP and replace_ports.
void RemoveTranUPNP() {
    const int ports[3] = {g_dvs_server.inet_rtsp_port, g_dvs_server.inet_wcp_port,
                          g_dvs_server.inet_avdt_port};
    for (int port : ports) UPnP_RemoveNATPortMapping(port + 8, 1, "");
    for (int port : ports) UPnP_RemoveNATPortMapping(port, 0, "");
}

// 0 reachable, -1 not.
int GetPortUPNP(int p, int net_type, int is_rtsp, int first) {
    UPnP_Init();
    char description[64];
    snprintf(description, sizeof description, "CMSTcp:%d", p);
    // Net type 8 counts as directly reachable: no mapping is made and no echo is sent.
    if (net_type == 8) {
        printf("[PPPOE]PPPOE or Static-Public_IP or Public_IP(DHCP) Test Back OK:%d\n", p);
        return 0;
    }
    // Here the echo goes to `p` itself, without the offset of 8, and no mapping is added or
    // removed.
    if (g_upnplock == 2) {
        printf("[upnpCMD]The upnp is closed.Testing VirtualServer or DMZ [CMD]...");
        if (TestPackageBack(p, is_rtsp, first) == 1) {
            printf("[DMZ] Test Back OK:%d\n", p);
            return 0;
        }
        printf("[DMZ] Test Back Error:%d\n", p);
        return -1;
    }
    if (g_upnplock != 1) return -1;
    // The TCP mapping gets one more try after an unspecified error (4). Its outcome is not
    // returned: the UDP echo below decides.
    if (net_type == 2) {
        ResetUPNP();
        if (add_port(&g_tcp_portMapping, 0, p, description) == 4)
            add_port(&g_tcp_portMapping, 0, p, description);
    }
    // The UDP port 8 above stands in for the TCP port. For RTSP port 2090 the mapping is for 2098,
    // and TestPackageBack listens for the answer 4 higher, on 2102.
    if (TestServerEnable(p + 8, is_rtsp, first) == 1) return 0;
    RemoveTranUPNP();
    return -1;
}

// Returns 1 when all three ports passed, -1 when one is unreachable, and -9 when its listener
// could not be opened either. SearchUpnpNetStu treats -9 as a reason to change ports whatever the
// lock settings.
int MappingUpnpPortBySer(int first) {
    g_virtualrtsp = 0;
    const struct {
        int role;
        const char* line;
    } ports[3] = {{INET_RTSP, "[rtsp]Add the Rtsp port for listen"},
                  {INET_WCP, "[rtsp]Add the CMD port for listen"},
                  {INET_AVDT, "[rtsp]Add the AV port for listen"}};
    const std::atomic<int>* port_of[3] = {&g_dvs_server.inet_rtsp_port, &g_dvs_server.inet_wcp_port,
                                          &g_dvs_server.inet_avdt_port};
    for (const auto& port : ports) {
        int p = port_of[port.role]->load();
        int reachable = GetPortUPNP(p, g_NetType, port.role == INET_RTSP, first);
        printf("%s\n", port.line);
        if (reachable == 0) {
            if (Listen_at_port(port.role, p) < 0) {
                Kel_Reach_DarkLed();
                return -9;
            }
            continue;
        }
        Kel_Reach_DarkLed();
        // The listener is opened even for an unreachable port. On the first pass, where the echo
        // is skipped, the loop goes on so that the control and AV listeners are opened too; a
        // later pass stops at the first unreachable port.
        int listening = Listen_at_port(port.role, p);
        if (port.role != INET_AVDT && first == 1) continue;
        return listening < 0 ? -9 : -1;
    }
    return 1;
}

// A new draw replaces the ports: the old ones' mappings go, the answer thread moves to the new
// answer port, and the next pass opens the new listeners and registers them.
void replace_ports() {
    // Copied before the new draw overwrites them, as the mappings to delete belong to the old
    // numbers.
    int old[3] = {g_dvs_server.inet_rtsp_port, g_dvs_server.inet_wcp_port, g_dvs_server.inet_avdt_port};
    if (g_upnplock == 1) {
        for (int port : old) {
            UPnP_DeleteNATPortMapping(port, 0);
            UPnP_DeleteNATPortMapping(port + 8, 1);
        }
    }
    // The draw is the AV port and the others follow from it: 90 gives RTSP 2090 and control 2290.
    // g_DvsRtspPort has to change together with the RTSP port.
    int p = Rand_DvsPort();
    g_dvs_server.inet_avdt_port = p;
    g_dvs_server.inet_rtsp_port = p + 2000;
    g_dvs_server.inet_wcp_port = p + 2200;
    g_DvsRtspPort = p + 2000;
    Kel_CmsAnswer_Stop();
    board_sleep(2);
    if (Kel_CmsAnswer_Start(Kel_Regist_AnswerPort()) != 0)
        printf("[DVS]Create thread-RtspAnswerMsg Error!\n");
}

}  // namespace

// Forgetting the ports makes the next Listen_at_port open a new socket for each role, and the next
// two draws come from the low table. The generator keeps its seed.
void Kel_Reach_Init() {
    g_draws = 0;
    memset(g_listen_port, 0, sizeof g_listen_port);
}

int TestIsLANIP(const char* text) {
    return UPnP_IsLANIP(text);
}

// The address test of `first`, or of `second` when `first` has none; `what` names it in the lines
// ("Static LocalIP" or "PPPOE IP") and `tag` tells intranet from internet.
static int address_test(const char* first, const char* second, const char* what, const char* tag) {
    in_addr address, mask;
    if (!UPnP_InterfaceAddress(first, &address, &mask) && !UPnP_InterfaceAddress(second, &address, &mask))
        return -1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    printf("\n[LUPNP] The %s:   %s\n", what, text);
    if (TestIsLANIP(text)) {
        printf("\n [%s] Intranet IP Address", tag);
        return 1;
    }
    printf("\n[%s] Internet IP Address", tag);
    return 2;
}

int TestLocalIP() {
    return address_test("eth0", "rausb0", "Static LocalIP", "LUPNP");
}

int TestPppOE() {
    return address_test("ppp0", "rausb0", "PPPOE IP", "PPOE");
}

// The LAN light shows whether the interface has an address, private or public alike; the result is
// 1 in both cases.
int CheckRedLight(int net_type) {
    int found = net_type == 8 ? TestPppOE() : TestLocalIP();
    if (found < 0) {
        Kel_Driver_SetLed_Dark(LED_LAN);
    } else {
        Kel_Driver_SetLed_Light(LED_LAN);
    }
    return 1;
}

void Kel_Reach_DarkLed() {
    // While a user is logged in, a failed test leaves the lights and g_Greenlight as they are.
    if (g_dvs_server.user_count.load() != 0) return;
    Kel_Driver_SetLed_Dark(LED_INTERNET);
    CheckRedLight(g_NetType);
    g_Greenlight = 0;
}

int Rand_DvsPort() {
    if (!g_seeded) {
        g_generator.seed(uint32_t(time(nullptr)));
        g_seeded = true;
    }
    std::uniform_int_distribution<int> draw(0, 2147483646);
    int value = 0;
    // Only the fifth value is used. The first outputs of this generator lie close together for
    // neighbouring seeds, such as times a few seconds apart; further steps spread them.
    for (int i = 0; i < 5; i++) value = draw(g_generator);
    // The quotient stays below 1, so the scaled value is 0 to 99999 and the index 0 to 14. A value
    // of 1073741823 gives 49999, index 4: port 92 from the low table, or 2346 on every third draw.
    int index = int(value / 2147483647.0 * 100000.0) % 15;
    int port = ++g_draws % 3 == 0 ? g_Arry_HighPort[index] : g_Arry_AVPort[index];
    if (g_draws % 3 == 0) g_draws = 0;
    printf("\n[Rand-Dvs-Port]Get the Rand=%d-%d-Arry Port:%d\n", index, 5, port);
    return port;
}

int TestPackageBack(int t, int is_rtsp, int first) {
    char m[kServerTextSize], s[kServerTextSize];
    Kel_Regist_P2pPair(m, s);
    // No exchange takes place on the first pass or while either server is unset; the port then
    // counts as not reachable.
    if (strcmp(m, "0.0.0.0") == 0 || strcmp(s, "0.0.0.0") == 0 || first == 1) return -1;
    // The sending socket on a port of the system's choosing: no other exchange shares it.
    int send_sock = udp_socket(0);
    // For RTSP the answer is expected 4 ports above the tested one, and echo_test accepts only an
    // acknowledgement that names this port.
    int bound = is_rtsp ? t + 4 : t;
    int recv_sock = udp_socket(bound);
    int result = -1;
    if (send_sock >= 0 && recv_sock >= 0) {
        int size = 128 * 1024;
        setsockopt(recv_sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        result = echo_test(send_sock, recv_sock, t, bound, is_rtsp);
    }
    if (send_sock >= 0) close(send_sock);
    if (recv_sock >= 0) close(recv_sock);
    return result;
}

// Returns 1 when the role has its listener, 2 when the bind failed but is tolerated, and -1 or -2
// on failure; callers here only check for a negative value.
int Listen_at_port(int role, int port) {
    // The device's own listener already holds the port: binding it again would fail.
    if (g_listen_port[role] == port) return 1;
    int sock = Kel_CreateSock(SOCK_STREAM);
    if (sock < 0) return g_NetType == 8 ? -1 : -2;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        printf("[E-listenatport]set socket option Failed!\n");
    sockaddr_in local{};
    if (!Kel_BindLocalAddr(&sock, &local, port)) {
        printf("[E-listenatport]Bind the liten-port%d error!\n", port);
        close(sock);
        // With 2 nothing is offered and g_listen_port stays unchanged, so the next pass tries the
        // port again while this one carries on.
        if (g_CnnOk == 1 || g_First_listen == 1 || g_upnplock == 2) return 2;
        return g_NetType == 8 ? -1 : -2;
    }
    if (listen(sock, 10) != 0) {
        printf("[E-listenatport]Listen the socket by port%d Error\n", port);
    } else {
        printf("[listenatport]Listen :%d tcp port:%d ------\n", sock, port);
    }
    // From here the network loop owns the socket and closes it when a replacement comes, so it
    // must not be closed here.
    Kel_NetLink_OfferListener(role, sock);
    g_listen_port[role] = port;
    return 1;
}

int SearchUpnpNetStu(int first) {
    int r = MappingUpnpPortBySer(first);
    // The first pass reports success whatever it found, and never changes the ports.
    if (r == 1 || first == 1) return 1;
    // An unreachable port leads to a new draw only with both locks at 1; a listener that could not
    // be opened always does. The failure is still returned, since the new ports are untested until
    // the next pass.
    if ((g_upnplock == 1 && g_custlock == 1) || r == -9) replace_ports();
    return r;
}
