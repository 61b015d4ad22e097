// The UPnP client: what it takes from a router's SSDP answer, description and SOAP answers, and (in
// the namespace that scripts/gateway-netns lays out) what it does with a real or a misbehaving router.
#include "net/kel_upnp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp_fuzz.h"

namespace {

const char kIp[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char kPpp[] = "urn:schemas-upnp-org:service:WANPPPConnection:1";

TEST(UpnpParse, HttpStatusSaysWhetherTheRouterAgreed) {
    struct Case {
        const char* text;
        int ok;
        const char* rest;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n", 1, "A: b\r\n"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 1, "\r\n"},
        {"HTTP/1.1 500 Internal Server Error\r\nX", 0, "X"},
        {"HTTP/1.1 405\r\n", 0, ""},
        {"garbage", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        char rest[64];
        EXPECT_EQ(parseHTTPResponse(c.text, rest, sizeof rest), c.ok) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
    char small[4];
    EXPECT_EQ(parseHTTPResponse("HTTP/1.1 200 OK\r\nlonger than four", small, sizeof small), 1);
    EXPECT_STREQ(small, "lon");
}

TEST(UpnpParse, UrlsSplitIntoHostPathAndPort) {
    struct Case {
        const char* url;
        bool fits;
        const char *host, *path, *hostport;
        int port;
    } cases[] = {
        {"http://10.77.0.1:5000/rootDesc.xml", true, "10.77.0.1", "/rootDesc.xml", "10.77.0.1:5000", 5000},
        {"http://10.77.0.1/ctl?x=1", true, "10.77.0.1", "/ctl?x=1", "10.77.0.1", 80},
        {"http://10.77.0.1:5000", true, "10.77.0.1", "", "10.77.0.1:5000", 5000},
        {"http://10.77.0.1:99999/", true, "10.77.0.1", "/", "10.77.0.1:99999", 80},
        {"10.77.0.1:5000/rootDesc.xml", true, "", "", "", 80},
    };
    for (const auto& c : cases) {
        char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
        int port = -1;
        EXPECT_EQ(NGetAddressFromUrl(c.url, host, path, hostport, &port), c.fits) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_STREQ(hostport, c.hostport) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
    // A router's 10 KiB URL does not fit the 300-byte fields and is refused, not cut.
    std::string huge = "http://10.77.0.1:5000/" + std::string(10240, 'a');
    char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
    int port;
    EXPECT_FALSE(NGetAddressFromUrl(huge.c_str(), host, path, hostport, &port));
    EXPECT_STREQ(path, "");
}

TEST(UpnpParse, PropertiesNeedBothTagsInOrderAndMustFit) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"<a><controlURL>/ctl</controlURL><controlURL>/two</controlURL>", "/ctl"},
        {"<controlURL></controlURL>", ""},
        {"<controlURL>/ctl", ""},
        {"</controlURL><controlURL>/ctl", ""},
        {"/ctl</controlURL>", ""},
    };
    for (const auto& c : cases) {
        char value[kUpnpTextSize] = "stale";
        getProperty(c.text, "controlURL", value);
        EXPECT_STREQ(value, c.value) << c.text;
    }
    std::string huge = "<controlURL>" + std::string(400, 'x') + "</controlURL>";
    char value[kUpnpTextSize];
    getProperty(huge.c_str(), "controlURL", value);
    EXPECT_STREQ(value, "");
}

TEST(UpnpParse, SsdpAnswersCountOnlyFromTheRouterTheyName) {
    const std::string head = "HTTP/1.1 200 OK\r\nST: ";
    struct Case {
        std::string answer;
        bool taken;
        const char* service;
    } cases[] = {
        {head + kIp + "\r\nLOCATION: http://10.77.0.1:5000/rootDesc.xml\r\n\r\n", true, kIp},
        {head + kPpp + "\r\nlocation:   http://10.77.0.1:5000/d.xml \r\n\r\n", true, kPpp},
        // Both offered: the IP connection is looked for first.
        {head + kPpp + "\r\nX: " + kIp + "\r\nLocation: http://10.77.0.1/d\r\n\r\n", true, kIp},
        // A LAN host naming another host's description, or answering for the router.
        {head + kIp + "\r\nLOCATION: http://10.77.0.9:5000/rootDesc.xml\r\n\r\n", false, kIp},
        {head + kIp + "\r\nLOCATION: http://10.77.0.10:5000/rootDesc.xml\r\n\r\n", false, kIp},
        {head + kIp + "\r\n\r\n", false, kIp},
        {head + "urn:schemas-upnp-org:service:WANIPConnection:2\r\nLOCATION: http://10.77.0.1/d\r\n", false,
         ""},
        {"HTTP/1.1 404 Not Found\r\nST: " + std::string(kIp) + "\r\nLOCATION: http://10.77.0.1/d\r\n", false,
         ""},
        {head + kIp + "\r\nLOCATION: http://10.77.0.1/" + std::string(10240, 'a') + "\r\n", false, kIp},
    };
    for (const auto& c : cases) {
        char service[kUpnpTextSize], location[kUpnpDescriptionSize];
        EXPECT_EQ(UPnP_ParseSsdpAnswer(c.answer.c_str(), "10.77.0.1", service, location), c.taken)
            << c.answer;
        EXPECT_STREQ(service, c.service) << c.answer;
        if (c.taken) {
            EXPECT_EQ(std::string(location).find("http://10.77.0.1"), 0u) << location;
        }
    }
}

TEST(UpnpParse, ControlUrlsAreJoinedToTheBase) {
    const std::string open = std::string("<service><serviceType>") + kIp + "</serviceType><controlURL>";
    const std::string close = "</controlURL></service>";
    struct Case {
        std::string description;
        bool found;
        const char* control;
    } cases[] = {
        {open + "/ctl/IPConn" + close, true, "http://10.77.0.1:5000/ctl/IPConn"},
        {open + "ctl/IPConn" + close, true, "http://10.77.0.1:5000/ctl/IPConn"},
        {open + "http://10.77.0.1:6000/c" + close, true, "http://10.77.0.1:6000/c"},
        // The control URL of another service before it does not count.
        {std::string("<serviceType>") + kPpp + "</serviceType><controlURL>/ppp</controlURL></service>" +
             open + "/ip" + close,
         true, "http://10.77.0.1:5000/ip"},
        {open + "/ctl/IPConn</controlURL>", false, ""},  // cut before the end of the service
        {std::string("<serviceType>") + kPpp + "</serviceType><controlURL>/c</controlURL></service>", false,
         ""},
        {open + "/" + std::string(290, 'a') + close, false, ""},
    };
    for (const auto& c : cases) {
        char control[kUpnpTextSize];
        EXPECT_EQ(UPnP_ControlUrl(c.description.c_str(), kIp, "http://10.77.0.1:5000/", control), c.found)
            << c.description;
        EXPECT_STREQ(control, c.control) << c.description;
    }
}

// The service is the description's (IP connection first), whatever the SSDP answer named, and its
// control URL (and any URLBase) must lead to the router that answered.
TEST(UpnpParse, TheDescriptionsServiceIsTakenOnlyWhenItLeadsToTheRouter) {
    auto service = [](const char* type, const std::string& control) {
        return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + control +
               "</controlURL></service>";
    };
    const char* base = "http://10.77.0.1:5000/";
    struct Case {
        std::string description;
        const char* base;
        const char* service;
        const char* control;
    } cases[] = {
        {service(kIp, "/ctl/IPConn"), base, kIp, "http://10.77.0.1:5000/ctl/IPConn"},
        {service(kPpp, "/ctl/PPPConn"), base, kPpp, "http://10.77.0.1:5000/ctl/PPPConn"},
        {service(kPpp, "/ppp") + service(kIp, "/ip"), base, kIp, "http://10.77.0.1:5000/ip"},
        {service(kIp, "http://10.77.0.1:6000/c"), base, kIp, "http://10.77.0.1:6000/c"},
        // The SOAP request would go to the box itself or to another host.
        {service(kIp, "http://127.0.0.1:5000/ctl/IPConn"), base, "", ""},
        {service(kIp, "http://10.77.0.9:5000/ctl/IPConn"), base, "", ""},
        {service(kIp, "/ctl/IPConn"), "http://127.0.0.1:5000/", "", ""},
        {service(kIp, "/ctl/IPConn"), "http://10.77.0.9/", "", ""},
        {"<root/>", base, "", ""},
    };
    for (const auto& c : cases) {
        char type[kUpnpTextSize], control[kUpnpTextSize];
        EXPECT_EQ(UPnP_RouterService(c.description.c_str(), c.base, "10.77.0.1", type, control),
                  c.service[0] != 0)
            << c.description << " " << c.base;
        EXPECT_STREQ(type, c.service) << c.description;
        EXPECT_STREQ(control, c.control) << c.description;
    }
}

TEST(UpnpParse, PrivateAddressesAreTheLanRanges) {
    for (const char* lan : {"10.77.0.2", "0.1.2.3", "192.168.1.5", "172.16.0.9", "172.31.255.1"})
        EXPECT_EQ(UPnP_IsLANIP(lan), 1) << lan;
    for (const char* wan : {"172.15.0.9", "172.32.0.1", "192.169.0.1", "11.22.33.44", ""})
        EXPECT_EQ(UPnP_IsLANIP(wan), 0) << wan;
}

TEST(UpnpParse, TrimRemovesTheBlanksAroundOnly) {
    char text[] = " \t\r\n\f\bhttp://a b/\r\n ";
    trim(text);
    EXPECT_STREQ(text, "http://a b/");
    char blank[] = " \r\n";
    trim(blank);
    EXPECT_STREQ(blank, "");
}

TEST(UpnpParse, TheFuzzTargetComesThroughEveryPrefixAndByteOfItsSeeds) {
    for (const auto& seed : UpnpFuzzSeeds()) {
        for (size_t n = 0; n <= seed.size(); n++) UpnpFuzzOne(seed.data(), n);
        for (size_t at = 0; at < seed.size(); at++) {
            for (int v : {0x00, 0x0A, 0x2F, 0x3A, 0x3C, 0x3E, 0xFF}) {
                std::vector<uint8_t> damaged = seed;
                damaged[at] = uint8_t(v);
                UpnpFuzzOne(damaged.data(), damaged.size());
            }
        }
    }
}

// The mapping (and whether it holds on the router) as the router asked with
// GetSpecificPortMappingEntry sees it: the internal client and description, or "" when none.
std::string MappingOnRouter(int port, const char* protocol) {
    std::string arguments = std::string("<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>") +
                            std::to_string(port) + "</NewExternalPort>\r\n<NewProtocol>" + protocol +
                            "</NewProtocol>\r\n";
    std::string answer;
    if (!InvokeCommand("GetSpecificPortMappingEntry", arguments.c_str(), &answer)) return "";
    char client[kUpnpTextSize], description[kUpnpTextSize];
    getProperty(answer.c_str(), "NewInternalClient", client);
    getProperty(answer.c_str(), "NewPortMappingDescription", description);
    return std::string(client) + " " + description;
}

// Runs only inside scripts/gateway-netns (tests/system/test_upnp.py), where DVS_UPNP_EXPECT says
// what the router on the other side of eth0 should make of a mapping: "mapped", or the result code.
// A listener on the box's own loopback, where a description may try to send the SOAP request.
struct LoopbackTrap {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    explicit LoopbackTrap(int port) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(sock, 4), 0);
    }
    ~LoopbackTrap() { close(sock); }
    bool reached() { return accept(sock, nullptr, nullptr) >= 0; }
};

TEST(UpnpGateway, MapsAsTheRouterAllows) {
    const char* expect = getenv("DVS_UPNP_EXPECT");
    if (!expect) GTEST_SKIP() << "needs the router namespace of scripts/gateway-netns";
    UPnP_Init();
    PortMapping tcp{2060, 0, 0, "CMSTcp:2060"};
    if (strcmp(expect, "mapped") != 0) {
        LoopbackTrap trap(5000);
        EXPECT_EQ(UPnP_AddNATPortMapping(&tcp, 0), atoi(expect));
        EXPECT_FALSE(trap.reached());
        return;
    }
    // A discovery for each mapping, as the reachability pass does: the router may answer either
    // search first, and every one of them finds its service.
    for (int pass = 0; pass < 30; pass++) {
        ResetUPNP();
        PortMapping again{uint16_t(3000 + pass), 0, 0, "CMSTcp"};
        ASSERT_EQ(UPnP_AddNATPortMapping(&again, 0), UNAT_OK) << "pass " << pass;
        EXPECT_EQ(UPnP_DeleteNATPortMapping(3000 + pass, 0), UNAT_OK) << "pass " << pass;
    }
    ResetUPNP();
    ASSERT_EQ(UPnP_AddNATPortMapping(&tcp, 0), UNAT_OK);
    EXPECT_EQ(tcp.external_port, 2060);
    PortMapping udp{2068, 0, 1, "CMS-Udp:2068"};
    ResetUPNP();  // a new discovery each time, as the reachability pass does
    ASSERT_EQ(UPnP_AddNATPortMapping(&udp, 0), UNAT_OK);
    EXPECT_EQ(MappingOnRouter(2060, "TCP"), "10.77.0.2 Tavro(CMSTcp:2060)");
    EXPECT_EQ(MappingOnRouter(2068, "UDP"), "10.77.0.2 Tavro(CMS-Udp:2068)");
    // Removal keeps what a later pass needs; a replaced port's mapping is deleted.
    EXPECT_EQ(UPnP_RemoveNATPortMapping(2060, 0, "CMSTcp:2060"), UNAT_REMOVE_SKIPPED);
    EXPECT_EQ(MappingOnRouter(2060, "TCP"), "10.77.0.2 Tavro(CMSTcp:2060)");
    EXPECT_EQ(UPnP_DeleteNATPortMapping(2060, 0), UNAT_OK);
    EXPECT_EQ(MappingOnRouter(2060, "TCP"), "");
    EXPECT_EQ(MappingOnRouter(2068, "UDP"), "10.77.0.2 Tavro(CMS-Udp:2068)");
}

}  // namespace
