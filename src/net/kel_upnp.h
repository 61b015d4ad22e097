// UPnP gateway client. It keeps one router's state for the program and has no lock: only the
// "CMS-UPNP" thread maps ports.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/kel_gateway.h"

// One port mapping; protocol 0 TCP, 1 UDP. An external port of 0 means the internal port, and a
// mapping request stores it there.
struct PortMapping {
    uint16_t internal_port;
    uint16_t external_port;
    int32_t protocol;
    char description[64];
};

constexpr size_t kUpnpTextSize = 300;           // service type, URLs, names and properties
constexpr size_t kUpnpDescriptionSize = 10240;  // the description URL of the SSDP answer

// Results of UPnP_AddNATPortMapping.
enum UpnpResult {
    UNAT_OK = 0,
    UNAT_NOT_FOUND = 1,  // "Can not found a UPnP Router"
    UNAT_REMOVE_SKIPPED = 2,
    UNAT_EXTERNAL_PORT_IN_USE = 3,  // the router refused or did not answer
    UNAT_NOT_IN_LAN = 4,            // the device's own address is public
};

// Frees and reallocates the client's texts, zeroed; 1.
int UPnP_Init();
// Forgets the router: the next mapping runs discovery and the description fetch again.
void ResetUPNP();
// One AddPortMapping (lease 0) of `mapping` for the device's LAN address; an UpnpResult.
int UPnP_AddNATPortMapping(PortMapping* mapping, int retry);
// Removes nothing on the router: 4 when the device's address is public, 1 when no router is found,
// else 2. Mappings of ports still in use stay, so a failed test leaves what the next pass needs.
int UPnP_RemoveNATPortMapping(int external_port, int protocol, const char* description);
// DeletePortMapping of `external_port` (protocol 0 TCP, 1 UDP), for ports that a draw replaced, so
// that mappings do not pile up on the router; an UpnpResult (3 when the router refused).
int UPnP_DeleteNATPortMapping(int external_port, int protocol);
// Discovery; 1 when a control URL is known.
int Search(int version);
// One SOAP action on the control URL; 1 when the router answered 2xx to POST or M-POST, with the
// answer after its status line in *answer_body when given.
int InvokeCommand(const char* action, const char* arguments, std::string* answer_body = nullptr);
// One TCP request/answer exchange with host:port, up to three tries; the answer (NUL-terminated, cut
// to answer_size - 1) in `answer`. 1 or 0.
int SOAP_action(const char* host, int port, const char* request, char* answer, size_t answer_size);

// The text after the status line into `rest` (cut to rest_size - 1); 1 when the status code (second
// word of the first line) begins with "2".
int parseHTTPResponse(const char* text, char* rest, size_t rest_size);
// Splits `url` ("http://host:port/path"): the host (empty without "://"), the path from the first "/"
// after "://" (empty when none), host:port, and the port (80 when none). Outputs kUpnpTextSize bytes;
// false when a part does not fit.
bool NGetAddressFromUrl(const char* url, char* host, char* path, char* hostport, int* port);
// The text between the first <name> and the first </name> into `value` (kUpnpTextSize bytes); empty
// when either is missing, the closing tag comes first or the text does not fit.
void getProperty(const char* text, const char* name, char* value);
// Removes leading and trailing blanks, CR, tabs, LF, form feeds and backspaces in place.
void trim(char* text);
// One SSDP answer as it came from `source` (dotted): the service type it offers (of the two looked
// for, kUpnpTextSize bytes) and its LOCATION (kUpnpDescriptionSize bytes). False unless the status is
// 2xx, a service type and a LOCATION are present and the LOCATION's host is `source` itself.
bool UPnP_ParseSsdpAnswer(const char* answer, const char* source, char* service, char* location);
// The control URL of `service` in a description fetched from `base`, joined with it when relative
// (kUpnpTextSize bytes); false when there is none or it does not fit.
bool UPnP_ControlUrl(const char* description, const char* service, const char* base, char* control);
// The service of a description fetched from `base`: WANIPConnection:1 when it holds one, else
// WANPPPConnection:1, with its control URL (kUpnpTextSize bytes each). False, both empty, when it
// holds neither, or when the base or the control URL names another host than `router` (dotted).
bool UPnP_RouterService(const char* description, const char* base, const char* router, char* service,
                        char* control);
// 1 for a private LAN address: 10.x, 0.x, 192.168.x, 172.16.x to 172.31.x.
int UPnP_IsLANIP(const char* text);
// The address and netmask of interface `name`; false when it has none.
bool UPnP_InterfaceAddress(const char* name, in_addr* address, in_addr* mask);
