// libFuzzer target: a text as a router on the LAN may send it (an SSDP answer, a device description,
// a SOAP answer), through the SSDP answer parser, the HTTP status parser, the property reader, the
// URL splitter and the control-URL reader. Built with clang by `make fuzz`; the unit tests run the
// same entry point over the seeds and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/kel_upnp.h"
#include "upnp_fuzz.h"

static const char kRouter[] = "10.77.0.1";
static const char kBase[] = "http://10.77.0.1:5000/";

static std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::vector<uint8_t>> UpnpFuzzSeeds() {
    return {
        Bytes("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
              "urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
              "LOCATION: http://10.77.0.1:5000/rootDesc.xml\r\nSERVER: Debian/12 UPnP/1.1 "
              "MiniUPnPd/2.3.1\r\n\r\n"),
        Bytes(
            "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n<root><device><friendlyName>Router</friendlyName>"
            "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
            "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>"),
        Bytes("HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Envelope><s:Body><s:Fault><detail><UPnPError>"
              "<errorCode>718</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>")};
}

// Aborts unless `text` ends within `size` bytes.
static void Bounded(const char* text, size_t size) {
    if (strnlen(text, size) >= size) abort();
}

int UpnpFuzzOne(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();
    static char service[kUpnpTextSize], location[kUpnpDescriptionSize], rest[kUpnpTextSize];
    static char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize], value[kUpnpTextSize];
    if (UPnP_ParseSsdpAnswer(c, kRouter, service, location)) {
        Bounded(location, sizeof location);
        int port;
        // An accepted answer always names the router it came from.
        if (!NGetAddressFromUrl(location, host, path, hostport, &port) || strcmp(host, kRouter) != 0) abort();
        if (!strstr(service, "Connection:1")) abort();
    }
    int ok = parseHTTPResponse(c, rest, sizeof rest);
    if (ok != 0 && ok != 1) abort();
    Bounded(rest, sizeof rest);
    int port = 0;
    if (NGetAddressFromUrl(c, host, path, hostport, &port)) {
        Bounded(host, sizeof host);
        if (port <= 0 || port > 65535) abort();
        if (path[0] && path[0] != '/') abort();
    }
    getProperty(c, "controlURL", value);
    Bounded(value, sizeof value);
    if (UPnP_ControlUrl(c, "urn:schemas-upnp-org:service:WANIPConnection:1", kBase, value)) {
        Bounded(value, sizeof value);
        if (!strstr(value, "://")) abort();
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWriteSeeds("upnp-seed", UpnpFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return UpnpFuzzOne(data, size);
}
#endif
