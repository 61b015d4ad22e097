// The registration loop, its state, and the re-registration after a logout.
#include "net/kel_regist_loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "board/board.h"
#include "devices/kel_led.h"
#include "net/kel_cms_answer.h"
#include "net/kel_cms_message.h"
#include "net/kel_dev_search.h"
#include "net/kel_reachability.h"
#include "net/kel_server_state.h"
#include "system/kel_debug.h"
#include "system/kel_dvs_end.h"
#include "system/kel_iniparser.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_socket_utils.h"

std::atomic<int> g_Greenlight{0};
std::atomic<int> g_virtualrtsp{0};
std::atomic<int> g_DvsRtspPort{0};
std::atomic<int> g_upnplock{1}, g_custlock{0}, g_NetType{2};
std::atomic<int> g_CnnOk{0}, g_First_listen{0};

namespace {

constexpr unsigned kPassPauseS = 600;
constexpr int kLookupFailLimit = 3;   // failed P2P lookups of a series before the pass goes on
constexpr int kPortChangeLimit = 10;  // quick re-registrations after port draws before the long pause

// The server pairs: written by whichever pass learns new ones, read by the passes and the answer
// thread; always copied whole under the lock.
std::mutex g_text_lock;
char g_SvrP2pM[kServerTextSize], g_SvrP2pS[kServerTextSize];
char g_SvrCmsM[kServerTextSize], g_SvrCmsS[kServerTextSize];
char g_DynicCmsipM[kServerTextSize], g_DynicCmsipS[kServerTextSize];

char g_MyDevsName[12];  // the full device ID; written once before any pass
std::atomic<int> g_RelinkStu{0}, g_DvsAVPort{0};
std::atomic<uint32_t> g_DvsUsed{kCmsUsed}, g_DvsPrivate{kCmsPublic};

std::mutex g_pass_lock;  // steps 1 to 9 of a pass; the pauses are outside it

struct Pair {
    char m[kServerTextSize], s[kServerTextSize];
};

Pair read_pair(const char* m, const char* s) {
    std::scoped_lock l(g_text_lock);
    Pair p;
    memcpy(p.m, m, sizeof p.m);
    memcpy(p.s, s, sizeof p.s);
    return p;
}

// Texts of a lookup answer are shorter than a pair's fields, so they always fit whole.
void write_pair(char* m, char* s, const char* new_m, const char* new_s) {
    std::scoped_lock l(g_text_lock);
    snprintf(m, kServerTextSize, "%s", new_m);
    snprintf(s, kServerTextSize, "%s", new_s);
}

bool same_pair(const Pair& current, const char* m, const char* s) {
    return strcmp(current.m, m) == 0 && strcmp(current.s, s) == 0;
}

void ReadDvsPurView() {
    bool used = iniparser_getint(NET_WAY_INI, "netconfig:dvs_used", 1) == 1;
    bool open = iniparser_getint(NET_WAY_INI, "netconfig:purview", 1) == 1;
    printf(used ? "[CMS-Dvs]Device is ON!\n" : "[CMS-Dvs]Device is OFF!\n");
    printf(open ? "[CMS-Dvs]Device's Purview is Public!\n" : "[CMS-Dvs]Device's Purview is Private!\n");
    g_DvsUsed = used ? kCmsUsed : kCmsNotUsed;
    g_DvsPrivate = open ? kCmsPublic : kCmsPrivate;
}

void save_net_way() {
    if (iniparser_dump_ini(NET_WAY_INI) != 0) printf("[Dvs]Save net_way.ini Error!\n");
}

void WriteSuccessSerIp(int kind, const char* m, const char* s) {
    const char* keys[2] = {kind == 1 ? "netconfig:server1_ip" : "netconfig:cmsserver1_ip",
                           kind == 1 ? "netconfig:server2_ip" : "netconfig:cmsserver2_ip"};
    iniparser_setstr(NET_WAY_INI, keys[0], m);
    iniparser_setstr(NET_WAY_INI, keys[1], s);
    save_net_way();
}

void WritedefAVport(int port) {
    char text[12];
    snprintf(text, sizeof text, "%d", port);
    iniparser_setstr(NET_WAY_INI, "netconfig:def_avport", text);
    save_net_way();
}

// A register (1) or unregister (-1) with the P2P pair in force for `rtsp_port`.
int register_p2p(int rtsp_port, int op) {
    Pair p2p = read_pair(g_SvrP2pM, g_SvrP2pS);
    int answer_port = g_upnplock == 1 ? rtsp_port + 8 : 0;
    bool busy = g_dvs_server.video_user_count.load() != 0;
    return RegisterP2pServer(p2p.m, p2p.s, g_MyDevsName, rtsp_port, g_DvsUsed, g_DvsPrivate, answer_port,
                             busy, op);
}

void star_line(const char* text) {
    printf(
        "\n**********************************************\n%s\n**********************************************"
        "\n",
        text);
}

enum class Round { kThrough, kPause };

// Step 4: the servers did not acknowledge. kThrough goes on at step 5, kPause waits and starts over;
// *again asks for step 1 at once (new P2P addresses).
Round look_up(bool* cms_replaced, bool* p2p_replaced, bool* again) {
    Kel_Reach_DarkLed();
    *p2p_replaced = false;
    for (int failed = 0;;) {
        Pair cms = read_pair(g_SvrCmsM, g_SvrCmsS);
        char m[kCmsServerTextSize], s[kCmsServerTextSize];
        int found = GetP2PAddrbyCms(g_MyDevsName, m, s, cms.m, cms.s);
        if (found == 1) {
            if (!m[0] || !s[0] || same_pair(read_pair(g_SvrP2pM, g_SvrP2pS), m, s)) return Round::kThrough;
            write_pair(g_SvrP2pM, g_SvrP2pS, m, s);
            *p2p_replaced = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *again = true;
            return Round::kThrough;
        }
        if (found == -2) {
            star_line("[Cms-Dvs] Connect the Cms-other Error!");
            Kel_Reach_DarkLed();
            return Round::kPause;
        }
        failed++;
        *cms_replaced = false;
        Pair dyn = read_pair(g_DynicCmsipM, g_DynicCmsipS);
        if (GetCmsAddrbyDynamicSvr(g_MyDevsName, m, s, dyn.m, dyn.s) != 1) {
            star_line("[Cms-Dvs] Can't Connect the TopCms-Server Error!");
            Kel_Reach_DarkLed();
            return Round::kPause;
        }
        if (!m[0] || !s[0]) {
            printf("\n[Dvs]Get the Cms-Server-IP-Address is NULL.\nWaiting 10 minutes continue...");
            Kel_Reach_DarkLed();
            return Round::kPause;
        }
        if (same_pair(cms, m, s)) {
            printf("\n[Dvs]Get the Cms-Server-IP-Address same as default.\nWaiting 10 minutes continue...");
            Kel_Reach_DarkLed();
            return Round::kPause;
        }
        write_pair(g_SvrCmsM, g_SvrCmsS, m, s);
        star_line("\n[Dvs]Get the Cms-Server-IP-Address Successful.");
        *cms_replaced = true;
        // The pass goes on after three silent lookups, though nothing acknowledged it.
        if (failed >= kLookupFailLimit) return Round::kThrough;
    }
}

// Steps 1 to 5: register, or learn the servers in force and register there; learned pairs are
// written once a pass reaches step 5.
Round register_round() {
    bool cms_replaced = false, p2p_replaced = false;
    for (bool again = true; again;) {
        again = false;
        ReadDvsPurView();
        if (register_p2p(g_DvsRtspPort, 1) != 1 &&
            look_up(&cms_replaced, &p2p_replaced, &again) == Round::kPause)
            return Round::kPause;
    }
    printf("[Dvs]Regist to P2PServer Successful !\n");
    if (cms_replaced) {
        printf("[Dvs]ReWrite the Cms-Server Address!\n");
        Pair cms = read_pair(g_SvrCmsM, g_SvrCmsS);
        WriteSuccessSerIp(2, cms.m, cms.s);
    }
    if (p2p_replaced) {
        printf("[Dvs]ReWrite the P2P-Server Address!\n");
        Pair p2p = read_pair(g_SvrP2pM, g_SvrP2pS);
        WriteSuccessSerIp(1, p2p.m, p2p.s);
    }
    return Round::kThrough;
}

// Steps 7 to 9; the pause before the next pass in seconds.
unsigned reachability_round(int* port_changes) {
    int reachable = SearchUpnpNetStu(0);
    g_First_listen = 0;
    int rtsp_port = g_dvs_server.inet_rtsp_port;
    if (rtsp_port != g_RelinkStu) {
        ++*port_changes;
        printf("[Dvs]The rtsp-port changed:%d -> %d\n", g_RelinkStu.load(), rtsp_port);
        register_p2p(g_DvsRtspPort, -1);
        g_RelinkStu = rtsp_port;
        g_DvsRtspPort = rtsp_port;
        return *port_changes <= kPortChangeLimit ? 1 : kPassPauseS;
    }
    *port_changes = 0;
    if (reachable == 1) {
        g_CnnOk = 1;
        if (g_dvs_server.user_count.load() == 0) {
            Kel_Driver_SetLed_Light(LED_INTERNET);
            g_Greenlight = 1;
        }
        if (g_dvs_server.inet_avdt_port != g_DvsAVPort) {
            g_DvsAVPort = g_dvs_server.inet_avdt_port.load();
            WritedefAVport(g_DvsAVPort);
        }
    } else {
        Kel_Reach_DarkLed();
        g_Greenlight = 0;
        printf("\n[Dvs]Upnp is Error!Cancel the register!\n");
        register_p2p(g_DvsRtspPort, -1);
    }
    printf("[Dvs]Waite for 10 minute to cotinue!!!!\n");
    return kPassPauseS;
}

// Whether the registration has its settings (a device without them stays unregistered), whether a
// re-registration runs, and whether another logout asked for one since it started.
std::atomic<bool> g_registering{false};
std::mutex g_relink_lock;
bool g_relink_running = false, g_relink_again = false;
std::condition_variable g_relink_ended;  // g_relink_running went false

void* ReConnectP2P(void*) {
    Kel_PthreadMng_SetName("ReConnectP2P");
    for (;;) {
        DeviceRegistPcs(1);
        std::scoped_lock l(g_relink_lock);
        if (!g_relink_again) {
            g_relink_running = false;
            g_relink_ended.notify_all();
            return nullptr;
        }
        g_relink_again = false;
    }
}

const char* const kServerKeys[6][2] = {
    {"netconfig:server1_ip", "Get server 1 ip error!\n"},
    {"netconfig:server2_ip", "Get server 2 ip error!\n"},
    {"netconfig:cmsserver1_ip", "Get cmsserver 1 ip error!\n"},
    {"netconfig:cmsserver2_ip", "Get cmsserver 2 ip error!\n"},
    {"netconfig:topcmsserver1_ip", "Get topcmsserver 1 ip error!\n"},
    {"netconfig:topcmsserver2_ip", "Get topcmsserver 2 ip error!\n"},
};

}  // namespace

int Kel_Get_Net_Attr(NetAttr* attr) {
    *attr = {};
    if (Kel_Get_BaseId(attr->id) != 0) return -1;
    std::string way = iniparser_getstring(NET_WAY_INI, "netconfig:netway", "");
    attr->net_way = way == "pppoe" ? 0 : way == "staticip" ? 1 : 2;
    char* servers[6] = {attr->p2p_m, attr->p2p_s, attr->cms_m, attr->cms_s, attr->dyn_m, attr->dyn_s};
    for (int i = 0; i < 6; i++) {
        std::optional<std::string> text = iniparser_getstr(NET_WAY_INI, kServerKeys[i][0]);
        if (!text) {
            Kel_Printf(LOG_INFO, "%s", kServerKeys[i][1]);
            return -1;
        }
        snprintf(servers[i], kServerTextSize, "%s", text->c_str());
    }
    attr->upnp_mode = iniparser_getint(NET_WAY_INI, "netconfig:enable_upnp", 1);
    bool fixed = attr->upnp_mode == 2 ||
                 (attr->upnp_mode == 1 && iniparser_getint(NET_WAY_INI, "netconfig:rand_port", 1) == 0);
    if (fixed) {
        attr->rtsp_port = iniparser_getint(NET_WAY_INI, "netconfig:rtsp_port", 554);
        attr->av_port = iniparser_getint(NET_WAY_INI, "netconfig:avdt_port", 5001);
        attr->wcp_port = iniparser_getint(NET_WAY_INI, "netconfig:wcp_port", 5002);
    } else {
        attr->av_port = iniparser_getint(NET_WAY_INI, "netconfig:def_avport", 60);
        attr->rtsp_port = attr->av_port + 2000;
        attr->wcp_port = attr->av_port + 2200;
    }
    attr->drawn_ports = fixed ? 0 : 1;
    return 0;
}

int DvsInitialize(const NetAttr& attr) {
    memcpy(g_MyDevsName, attr.id, sizeof attr.id);
    GetSeriNutoTen(g_MyDevsName);
    write_pair(g_SvrP2pM, g_SvrP2pS, attr.p2p_m, attr.p2p_s);
    write_pair(g_SvrCmsM, g_SvrCmsS, attr.cms_m, attr.cms_s);
    write_pair(g_DynicCmsipM, g_DynicCmsipS, attr.dyn_m, attr.dyn_s);
    g_DvsAVPort = attr.av_port;
    g_RelinkStu = attr.rtsp_port;
    g_DvsRtspPort = attr.rtsp_port;
    g_Greenlight = 0;
    g_CnnOk = 0;
    g_First_listen = 0;
    g_virtualrtsp = 0;
    Kel_Reach_Init();
    int local = TestLocalIP();
    if (local == 2 || TestPppOE() == 2) {
        g_NetType = 8;
    } else if (attr.net_way == 1 && local == 1) {
        g_NetType = 2;
    } else {
        g_NetType = attr.net_way;
    }
    g_upnplock = attr.upnp_mode;
    g_custlock = attr.drawn_ports;
    printf("Net-Type is :%d g_upnplock;%d g_custlock:%d \n", g_NetType.load(), g_upnplock.load(),
           g_custlock.load());
    if (Kel_CmsAnswer_Start(Kel_Regist_AnswerPort()) != 0)
        printf("[DVS]Create thread-RtspAnswerMsg Error!\n");
    g_registering = true;
    return 1;
}

int DeviceRegistPcs(int mode) {
    if (mode == 0) {
        SearchUpnpNetStu(1);
        g_First_listen = 1;
    }
    int port_changes = 0;
    while (!Kel_Dvs_Stopping()) {
        unsigned pause;
        {
            std::scoped_lock pass(g_pass_lock);
            if (register_round() == Round::kPause) {
                pause = kPassPauseS;
            } else if (mode == 1) {
                printf("\n[Dvs]retry connect the p2p-server Successful!\n");
                return 1;
            } else {
                pause = reachability_round(&port_changes);
            }
        }
        board_sleep(pause);
    }
    return 0;
}

int RegistforLogout() {
    std::scoped_lock l(g_relink_lock);
    if (!g_registering) return 1;
    if (g_relink_running) {
        g_relink_again = true;
        return 1;
    }
    pthread_t tid;
    if (Kel_detach_thread_create(&tid, ReConnectP2P, nullptr) != 0) {
        printf("[DVS]Create thread-ReConnectP2P Error!\n");
        return 1;
    }
    g_relink_running = true;
    return 1;
}

void Kel_Regist_Stop() {
    g_registering = false;
    Kel_CmsAnswer_Stop();
}

void Kel_Regist_SetP2pPrimary(const char* text) {
    std::scoped_lock l(g_text_lock);
    snprintf(g_SvrP2pM, sizeof g_SvrP2pM, "%s", text);
}

void Kel_Regist_P2pPair(char* m, char* s) {
    Pair p2p = read_pair(g_SvrP2pM, g_SvrP2pS);
    memcpy(m, p2p.m, sizeof p2p.m);
    memcpy(s, p2p.s, sizeof p2p.s);
}

int Kel_Regist_AnswerPort() {
    return g_upnplock == 1 ? g_DvsRtspPort + 8 : g_DvsRtspPort.load();
}

void* Kel_NetLink(void* arg) {
    if (!arg) return nullptr;
    auto* server = static_cast<DvsServer*>(arg);
    NetAttr attr;
    if (Kel_Get_Net_Attr(&attr) != 0) return nullptr;
    server->inet_rtsp_port = attr.rtsp_port;
    server->inet_wcp_port = attr.wcp_port;
    server->inet_avdt_port = attr.av_port;
    server->random_port = uint8_t(attr.drawn_ports);
    DvsInitialize(attr);
    DeviceRegistPcs(0);
    // The clean stop: the registration answers and a re-registration under way end with the loop.
    Kel_Regist_Stop();
    std::unique_lock l(g_relink_lock);
    g_relink_ended.wait(l, [] { return !g_relink_running; });
    return nullptr;
}
