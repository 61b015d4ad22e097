// UPnP gateway client.
#include "net/kel_upnp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board.h"
#include "system/kel_socket_utils.h"

// The router's state; only the "CMS-UPNP" thread maps ports, so it has no lock.
static char m_name[kUpnpTextSize];                // the WAN connection service type in use
static char m_description[kUpnpDescriptionSize];  // the description URL of the SSDP answer
// Ends with "/" once fetch_description has filled it, because UPnP_ControlUrl appends relative
// paths to it directly.
static char m_baseurl[kUpnpTextSize];
// Doubles as the "router found" flag: isComplete tests only this text, so a failed search has to
// leave it empty.
static char m_controlurl[kUpnpTextSize];
static char m_friendlyname[kUpnpTextSize];
static char m_modelname[kUpnpTextSize];
// The box's own address as dotted text, kept until ResetUPNP. It is also what a mapping names as
// its target.
static char m_slocalIP[20];
static char m_slastError[500];
// Set when a search starts, not when it succeeds, so a failed search is not repeated until
// ResetUPNP clears it.
static bool isSearched;

// The order is a preference: the loops over this table stop at the first type they find, so the IP
// service wins when a router offers both.
static constexpr const char* kServiceNames[] = {"WANIPConnection", "WANPPPConnection"};
static constexpr const char* kSsdpGroup = "239.255.255.250";
static constexpr int kSsdpPort = 1900;
static constexpr unsigned kSsdpWaitMs = 4000;
// Used three times per connection: as the send time-out, as the wait for the first data, and as
// the wait for the rest.
static constexpr unsigned kSoapWaitMs = 3000;
// Descriptions of real routers are a few KiB; a longer answer is read this far and parsed as it is.
static constexpr size_t kAnswerCap = 64 * 1024;
static constexpr const char* kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
static constexpr const char* kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

int UPnP_Init() {
    ResetUPNP();
    m_slastError[0] = 0;
    return 1;
}

// Forgets both the router and the local address, so the next request looks up the address again
// and is allowed a new search. The last error text stays; UPnP_Init clears that one itself.
void ResetUPNP() {
    // Inside the loop `text` is a plain pointer, so the size has to be spelled out. Only arrays of
    // exactly kUpnpTextSize bytes may join this list.
    for (char* text : {m_name, m_baseurl, m_controlurl, m_friendlyname, m_modelname})
        memset(text, 0, kUpnpTextSize);
    memset(m_description, 0, sizeof m_description);
    memset(m_slocalIP, 0, sizeof m_slocalIP);
    isSearched = false;
}

static void mySetLastError(const char* text) {
    printf("%s\n", text);
    snprintf(m_slastError, sizeof m_slastError, "%s", text);
}

static bool isComplete() {
    return m_controlurl[0] != 0;
}

// Copies `text` into `out` of `size` bytes; false, leaving `out` empty, when it does not fit.
static bool copy_bounded(std::string_view text, char* out, size_t size) {
    // A text of exactly `size` characters is refused too, since the NUL needs a byte: a 20-byte
    // buffer takes 19 characters.
    if (text.size() >= size) {
        out[0] = 0;
        return false;
    }
    memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
    return true;
}

// The standard type of the WAN connection service `name` of `version` (kUpnpTextSize bytes).
static void service_type(const char* name, int version, char* type) {
    // For "WANIPConnection" and version 1 this gives
    // "urn:schemas-upnp-org:service:WANIPConnection:1".
    snprintf(type, kUpnpTextSize, "%s%s:%s:%d", "urn:schemas-upnp-org:", "service", name, version);
}

static bool starts_with_nocase(std::string_view text, std::string_view head) {
    // The length test must come first: a string_view has no NUL at its end, so the comparison
    // could otherwise run past a short text.
    return text.size() >= head.size() && strncasecmp(text.data(), head.data(), head.size()) == 0;
}

// Strips blanks from both ends in place. strchr would also match a NUL, but both loops stay inside
// strlen, so they never test the terminator. A text of blanks only becomes empty.
void trim(char* text) {
    static constexpr const char* kBlanks = " \r\t\n\f\b";
    size_t length = strlen(text);
    size_t begin = 0;
    while (begin < length && strchr(kBlanks, text[begin])) ++begin;
    while (length > begin && strchr(kBlanks, text[length - 1])) --length;
    // The source and the target overlap, which memcpy does not allow.
    memmove(text, text + begin, length - begin);
    text[length - begin] = 0;
}

// Splits an answer at its first newline. `rest` receives everything after the status line, headers
// and body together, and is filled even when the result is 0. The result depends on the second
// word's first digit: "HTTP/1.1 200 OK" gives 1, "HTTP/1.1 500 Error" gives 0. `rest_size` must be
// at least 1, or the subtraction for the NUL wraps.
int parseHTTPResponse(const char* text, char* rest, size_t rest_size) {
    std::string_view all(text);
    size_t line_end = all.find('\n');
    std::string_view status = all.substr(0, line_end);
    std::string_view after = all.substr(line_end == std::string_view::npos ? all.size() : line_end + 1);
    size_t cut = std::min(after.size(), rest_size - 1);
    memcpy(rest, after.data(), cut);
    rest[cut] = 0;
    size_t word = status.find(' ');
    if (word == std::string_view::npos) return 0;
    word = status.find_first_not_of(' ', word);
    return word != std::string_view::npos && status[word] == '2' ? 1 : 0;
}

bool NGetAddressFromUrl(const char* url, char* host, char* path, char* hostport, int* port) {
    host[0] = path[0] = hostport[0] = 0;
    *port = 80;
    std::string_view text(url);
    size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) return true;
    text.remove_prefix(scheme + 3);
    size_t slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    std::string_view rest = text.substr(slash == std::string_view::npos ? text.size() : slash);
    size_t colon = authority.find(':');
    std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        // Five digits at most keep atoi far from overflow. A value such as 99999 is then out of
        // range and falls back to port 80.
        std::string digits(authority.substr(colon + 1, 5));
        int value = atoi(digits.c_str());
        *port = value > 0 && value < 65536 ? value : 80;
    }
    // The copies stop at the first part that does not fit. That part and the ones after it stay
    // empty, because all three were cleared on entry.
    return copy_bounded(authority, hostport, kUpnpTextSize) && copy_bounded(rest, path, kUpnpTextSize) &&
           copy_bounded(name, host, kUpnpTextSize);
}

// Takes the text between the first opening tag and the first closing tag of `name`; an opening tag
// with attributes does not match. `value` must hold kUpnpTextSize bytes and ends up empty when a
// tag is missing or the content is too long.
void getProperty(const char* text, const char* name, char* value) {
    std::string_view all(text);
    std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    size_t begin = all.find(open), end = all.find(close);
    value[0] = 0;
    // A closing tag ahead of the opening one would make the length below wrap around, so it counts
    // as not found.
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin + open.size()) return;
    copy_bounded(all.substr(begin + open.size(), end - begin - open.size()), value, kUpnpTextSize);
}

// Accepts only a 2xx answer, so a request line such as "NOTIFY * HTTP/1.1" is turned away by its
// second word "*". `service` and `location` may already be overwritten when the result is false;
// they count only with true.
bool UPnP_ParseSsdpAnswer(const char* answer, const char* source, char* service, char* location) {
    // As large as the answer with its NUL, so no header is cut off.
    std::vector<char> rest(strlen(answer) + 1);
    if (!parseHTTPResponse(answer, rest.data(), rest.size())) return false;
    std::string_view headers(rest.data());
    service[0] = 0;
    for (const char* name : kServiceNames) {
        char type[kUpnpTextSize];
        service_type(name, 1, type);
        // The type may stand in any header; the search does not look at header names.
        if (headers.find(type) != std::string_view::npos) {
            snprintf(service, kUpnpTextSize, "%s", type);
            break;
        }
    }
    if (!service[0]) return false;
    // Walks the headers line by line. A last line without a newline is still examined before the
    // loop ends.
    for (size_t at = 0; at < headers.size();) {
        size_t end = headers.find('\n', at);
        std::string_view line =
            headers.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (starts_with_nocase(line, "LOCATION:")) {
            // 9 is the length of "LOCATION:". The line was split at "\n" and still carries its
            // "\r", which trim removes together with the blank after the colon.
            if (!copy_bounded(line.substr(9), location, kUpnpDescriptionSize)) return false;
            trim(location);
            // Only the router itself may name where its description is: a LAN host answering in its
            // place would otherwise steer the device's requests wherever it likes.
            char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
            int port;
            // The first LOCATION line decides, whatever follows it. `source` is dotted text, so a
            // location that gives the router by name is refused as well.
            return NGetAddressFromUrl(location, host, path, hostport, &port) && strcmp(host, source) == 0;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

bool UPnP_ControlUrl(const char* description, const char* service, const char* base, char* control) {
    std::string_view all(description);
    control[0] = 0;
    // Cutting the description at the service type makes getProperty find the first controlURL
    // after it instead of one that belongs to an earlier service.
    size_t at = all.find(std::string("<serviceType>") + service + "</serviceType>");
    if (at == std::string_view::npos) return false;
    std::string after(all.substr(at));
    if (after.find("</service>") == std::string::npos) return false;
    char url[kUpnpTextSize];
    getProperty(after.c_str(), "controlURL", url);
    if (!url[0]) return false;
    std::string joined;
    if (strstr(url, "://")) {
        joined = url;  // absolute: used as it is
    } else {
        // The base ends with "/"; a path from the root or relative to the base is joined to it.
        joined = base;
        joined += url[0] == '/' ? url + 1 : url;
    }
    return copy_bounded(joined, control, kUpnpTextSize);
}

// Whether `url` names `host` (dotted text) as its host.
static bool url_names(const char* url, const char* host) {
    char name[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
    int port;
    // Compares text only, with no name lookup. The test of name[0] rejects a URL without a scheme,
    // for which the split returns true.
    return NGetAddressFromUrl(url, name, path, hostport, &port) && name[0] && strcmp(name, host) == 0;
}

bool UPnP_RouterService(const char* description, const char* base, const char* router, char* service,
                        char* control) {
    service[0] = control[0] = 0;
    // A relative control URL inherits its host from the base, so the base is checked before
    // anything is joined to it.
    if (!url_names(base, router)) return false;
    for (const char* name : kServiceNames) {
        char type[kUpnpTextSize];
        service_type(name, 1, type);
        // A type the description lacks moves on to the next one, while a control URL on another
        // host ends the whole search below.
        if (!UPnP_ControlUrl(description, type, base, control)) continue;
        // Needed in spite of the check on the base, because an absolute control URL ignores the
        // base.
        if (!url_names(control, router)) {
            control[0] = 0;
            return false;
        }
        snprintf(service, kUpnpTextSize, "%s", type);
        return true;
    }
    return false;
}

// Looks at the first two numbers only: "172.20" lies within 16 to 31 and gives 1, "172.32" gives
// 0. An empty text yields no numbers and gives 0, which is how a failed address lookup ends as
// "not in a LAN".
int UPnP_IsLANIP(const char* text) {
    unsigned a = 0, b = 0;
    if (sscanf(text, "%u.%u", &a, &b) != 2) return 0;
    return a == 10 || a == 0 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) ? 1 : 0;
}

// The socket only serves as a handle for the two ioctls; nothing is sent on it. When the result is
// false, `address` and `mask` are left untouched, and Search relies on that for its zero broadcast
// address.
bool UPnP_InterfaceAddress(const char* name, in_addr* address, in_addr* mask) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    ifreq addr{}, net{};
    snprintf(addr.ifr_name, sizeof addr.ifr_name, "%s", name);
    // Two structures are needed because address and netmask share one union inside ifreq, so a
    // second ioctl on the same one would overwrite the first result.
    memcpy(net.ifr_name, addr.ifr_name, sizeof net.ifr_name);
    bool ok = ioctl(sock, SIOCGIFADDR, &addr) == 0 && ioctl(sock, SIOCGIFNETMASK, &net) == 0;
    close(sock);
    if (!ok) return false;
    *address = reinterpret_cast<sockaddr_in*>(&addr.ifr_addr)->sin_addr;
    *mask = reinterpret_cast<sockaddr_in*>(&net.ifr_netmask)->sin_addr;
    return true;
}

static const char* UPnP_GetLocalIPStr() {
    // A known address skips the loop. Otherwise eth0 is asked before rausb0, twice at most, and
    // the result is an empty text, not null, when neither has an address.
    for (int attempt = 0; attempt < 2 && !m_slocalIP[0]; ++attempt) {
        in_addr address, mask;
        if (UPnP_InterfaceAddress("eth0", &address, &mask) ||
            UPnP_InterfaceAddress("rausb0", &address, &mask)) {
            inet_ntop(AF_INET, &address, m_slocalIP, sizeof m_slocalIP);
            printf("[Upnp] _tGetLocalIP:%s\n", m_slocalIP);
        } else {
            printf("[Upnp] Get IP NULL\n");
        }
    }
    return m_slocalIP;
}

static void send_datagram(int sock, in_addr to, const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSsdpPort);
    address.sin_addr = to;
    // The result is not looked at: a datagram that could not be sent shows only as a missing
    // answer.
    sendto(sock, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// Takes the first acceptable answer of `router` within the wait of one round into m_name and
// m_description; other hosts of the LAN may answer too, and are not listened to.
static bool receive_ssdp_answer(int sock, const char* router) {
    // The end is fixed once, so a stream of answers from other hosts cannot stretch the round.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSsdpWaitMs);
    std::vector<char> answer(10240);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        // Rounded up, so a remainder under one millisecond still waits instead of becoming a wait
        // of 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (board_wait_readable(sock, unsigned(left)) != 1) return false;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(sock, answer.data(), answer.size() - 1, 0, reinterpret_cast<sockaddr*>(&from),
                             &from_size);
        if (n <= 0) continue;
        answer[size_t(n)] = 0;
        char source[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        if (strcmp(source, router) == 0 && UPnP_ParseSsdpAnswer(answer.data(), source, m_name, m_description))
            return true;
    }
    return false;
}

// Fetches the description of `router` and takes the service it holds (whatever type the SSDP answer
// named: a router may answer a search for a service it does not have) with its control URL, which
// must lead to the router itself.
static bool fetch_description(const char* router) {
    char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
    int port;
    // The host must be checked separately, since a location without a scheme passes the split with
    // an empty host.
    if (!NGetAddressFromUrl(m_description, host, path, hostport, &port) || !host[0]) return false;
    // Path and hostport are each shorter than kUpnpTextSize, and the 128 extra bytes cover the
    // fixed header text.
    char request[2 * kUpnpTextSize + 128];
    snprintf(
        request, sizeof request,
        "GET %s HTTP/1.1\r\nHOST: %s\r\nUser-Agent:Microsoft-ATL-Native/7.00\r\nACCEPT-LANGUAGE: en\r\n\r\n",
        path, hostport);
    std::vector<char> answer(kAnswerCap + 1), rest(kAnswerCap + 1);
    if (!SOAP_action(host, port, request, answer.data(), answer.size())) return false;
    if (!parseHTTPResponse(answer.data(), rest.data(), rest.size())) return false;
    getProperty(rest.data(), "friendlyName", m_friendlyname);
    getProperty(rest.data(), "modelName", m_modelname);
    getProperty(rest.data(), "URLBase", m_baseurl);
    // Without a URLBase the base becomes the root of the host and port that served the
    // description.
    if (!m_baseurl[0] && !copy_bounded(std::string("http://") + hostport + "/", m_baseurl, sizeof m_baseurl))
        return false;
    // The base cannot be empty here, so the index length - 1 is valid. Adding the slash needs room
    // for two bytes, the "/" and the NUL.
    size_t length = strlen(m_baseurl);
    if (m_baseurl[length - 1] != '/') {
        if (length + 1 >= sizeof m_baseurl) return false;
        strcat(m_baseurl, "/");
    }
    return UPnP_RouterService(rest.data(), m_baseurl, router, m_name, m_controlurl);
}

// Runs at most one real search between two calls of ResetUPNP; later calls return the remembered
// outcome at once. A real one can block for about eight seconds in its two rounds, plus the time
// to fetch the description.
int Search(int version) {
    if (isSearched) return isComplete() ? 1 : 0;
    isSearched = true;
    version = std::max(version, 1);
    in_addr address{}, mask{}, broadcast{}, group{}, gateway{};
    // Sets every host bit of the address: with a 24-bit mask the first three bytes stay and the
    // last becomes 255. Both values are in network order, so no conversion is needed.
    if (UPnP_InterfaceAddress("eth0", &address, &mask)) broadcast.s_addr = address.s_addr | ~mask.s_addr;
    // The router to map on is the default gateway; without one (or with one that is the box itself,
    // as "default dev ppp0" gives 0.0.0.0) there is none.
    char gateway_text[INET_ADDRSTRLEN] = {};
    get_gateway(gateway_text);
    if (Kel_AddressIsSelf(gateway_text) || inet_pton(AF_INET, gateway_text, &gateway) != 1) return 0;
    inet_pton(AF_INET, kSsdpGroup, &group);

    // One socket serves both rounds, so an answer that arrives too late for the first can still be
    // taken in the second.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    // Without it Linux refuses the datagram to the subnet's broadcast address.
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    bool found = false;
    // Each round sends six datagrams, two service types to three targets, and only then reads;
    // early answers wait in the socket's buffer.
    for (int round = 0; round < 2 && !found; ++round) {
        for (const char* name : kServiceNames) {
            char type[kUpnpTextSize], request[512];
            service_type(name, version, type);
            snprintf(request, sizeof request,
                     "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
                     "%d\r\nST: %s\r\n\r\n",
                     6, type);
            send_datagram(sock, broadcast, request);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send_datagram(sock, group, request);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send_datagram(sock, gateway, request);
        }
        found = receive_ssdp_answer(sock, gateway_text);
    }
    close(sock);
    // A router whose description is unusable counts as not found, so isComplete must be false for
    // it.
    if (found && !fetch_description(gateway_text)) m_controlurl[0] = 0;
    return isComplete() ? 1 : 0;
}

// The length the headers announce, or npos.
static size_t content_length(std::string_view headers) {
    for (size_t at = 0; at < headers.size();) {
        size_t end = headers.find('\n', at);
        std::string_view line =
            headers.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // 15 is the length of "Content-Length:". strtoul skips the blank and stops at the "\r", so
        // "Content-Length: 512" gives 512, and a value without digits gives 0.
        if (starts_with_nocase(line, "Content-Length:"))
            return strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::string_view::npos;
}

// Reads one answer: the first data within the SOAP wait, the rest within another such wait after it,
// until the peer closes, the announced length is in or the buffer is full; a router that trickles
// its answer cannot hold the thread longer than that.
static size_t read_answer(int sock, char* answer, size_t size) {
    using clock = std::chrono::steady_clock;
    size_t used = 0;
    auto end = clock::now() + std::chrono::milliseconds(kSoapWaitMs);
    // One byte is always kept for the NUL, so `size` must be at least 1.
    for (auto now = clock::now(); used + 1 < size && now < end; now = clock::now()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (board_wait_readable(sock, unsigned(left)) != 1) break;
        ssize_t n = recv(sock, answer + used, size - 1 - used, 0);
        if (n <= 0) break;
        // The deadline is renewed once, at the first data, which bounds the whole read to about
        // two waits, or 6 seconds.
        if (used == 0) end = clock::now() + std::chrono::milliseconds(kSoapWaitMs);
        used += size_t(n);
        std::string_view text(answer, used);
        size_t head_end = text.find("\r\n\r\n");
        if (head_end != std::string_view::npos) {
            size_t length = content_length(text.substr(0, head_end));
            // The 4 is the blank line "\r\n\r\n". With 100 bytes of headers before it and an
            // announced 512, the answer is complete at 616 bytes. Without an announced length the
            // loop goes on until the peer closes or time runs out.
            if (length != std::string_view::npos && used >= head_end + 4 + length) break;
        }
    }
    answer[used] = 0;
    return used;
}

// Sends one request on a fresh connection. `host` must be a dotted address, as names are not
// resolved. A result of 1 means only that some bytes came back; judging the status is left to
// parseHTTPResponse.
int SOAP_action(const char* host, int port, const char* request, char* answer, size_t answer_size) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        printf("[SOAP ACTION]connect to router error\n");
        return 0;
    }
    // Only a request that was sent in full and got no byte back is tried again; a failed connect
    // or send ends the call. The router may therefore receive the same request up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) return 0;
        // A router that drops the connection request costs one SOAP wait, not the system's minutes.
        timeval limit{kSoapWaitMs / 1000, 0};
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            printf("[SOAP ACTION]connect to router error\n");
            close(sock);
            return 0;
        }
        size_t length = strlen(request), sent = 0;
        while (sent < length) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the router into an error instead of a SIGPIPE that would end the process.
            ssize_t n = send(sock, request + sent, length - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                close(sock);
                return 0;
            }
            sent += size_t(n);
        }
        size_t got = read_answer(sock, answer, answer_size);
        close(sock);
        if (got > 0) return 1;
    }
    return 0;
}

// Wraps the action in a SOAP envelope and tries it as POST, then as M-POST. `arguments` must
// already be XML elements, as GetArgStringStr builds them. `answer_body` may be null; on success
// it receives the headers as well as the body.
int InvokeCommand(const char* action, const char* arguments, std::string* answer_body) {
    if (!isComplete()) return 0;
    char host[kUpnpTextSize], path[kUpnpTextSize], hostport[kUpnpTextSize];
    int port;
    if (!NGetAddressFromUrl(m_controlurl, host, path, hostport, &port)) return 0;
    std::string body = std::string("<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
                       kSoapEnvelope + "\" SOAP-ENV:encodingStyle=\"" + kSoapEncoding +
                       "\"><SOAP-ENV:Body><m:" + action + " xmlns:m=\"" + m_name + "\">" + arguments +
                       "</m:" + action + "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    // The quotes are part of the header value, which reads service type, "#", action. m_name has
    // to be the type found in the description, the one that m_controlurl belongs to.
    std::string soap_action = std::string("\"") + m_name + "#" + action + "\"";
    // Shared by both requests: the remaining headers, the blank line and the body. The announced
    // length is that of the body alone.
    std::string tail = std::string("User-Agent:Mozilla/4.0 (compatible; UPnP/1.0; Windows 9x)\r\nHost: ") +
                       hostport + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: Close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n" + body;
    std::string content_type = "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    std::string post = std::string("POST ") + path + " HTTP/1.1\r\n" + content_type +
                       "SOAPAction: " + soap_action + "\r\n" + tail;
    // The "ns=01" declares the prefix that the "01-SOAPAction" header carries; the two numbers
    // must agree.
    std::string mpost = std::string("M-POST ") + path + " HTTP/1.1\r\n" + content_type + "MAN: \"" +
                        kSoapEnvelope + "\"; ns=01\r\n01-SOAPAction: " + soap_action + "\r\n" + tail;
    std::vector<char> answer(kAnswerCap + 1), rest(kAnswerCap + 1);
    // The second form is tried after a refusal as well as after silence. A router that accepts
    // connections but never answers costs 2 requests of 3 attempts at 3 seconds each, 18 seconds
    // in all.
    for (const std::string* request : {&post, &mpost}) {
        if (SOAP_action(host, port, request->c_str(), answer.data(), answer.size()) &&
            parseHTTPResponse(answer.data(), rest.data(), rest.size())) {
            if (answer_body) *answer_body = rest.data();
            return 1;
        }
    }
    return 0;
}

static std::string GetArgStringStr(const char* name, const std::string& value) {
    // "NewProtocol" with "TCP" gives "<NewProtocol>TCP</NewProtocol>" and a line end. An empty
    // value still produces its element.
    return std::string("<") + name + ">" + value + "</" + name + ">\r\n";
}

static std::string GetArgStringInt(const char* name, int value) {
    return GetArgStringStr(name, std::to_string(value));
}

// Whether the router can be asked: 0, or the UpnpResult that says why not.
static int router_ready() {
    // The address comes first for a reason: this call fills m_slocalIP, which
    // UPnP_AddNATPortMapping then sends as the internal client.
    if (!UPnP_IsLANIP(UPnP_GetLocalIPStr())) {
        mySetLastError("You aren't behind a Hardware Firewall or Router");
        return UNAT_NOT_IN_LAN;
    }
    // Only the first call after a reset can block for a search; once that has failed, later calls
    // come back here at once with UNAT_NOT_FOUND.
    if (!isComplete() && !Search(1)) {
        mySetLastError("Can not found a UPnP Router");
        return UNAT_NOT_FOUND;
    }
    return UNAT_OK;
}

int UPnP_AddNATPortMapping(PortMapping* mapping, int) {
    if (int why = router_ready()) return why;
    // Written back into the caller's structure, so the caller learns which external port was asked
    // for.
    if (mapping->external_port == 0) mapping->external_port = mapping->internal_port;
    // Protocol 0 is TCP, any other value UDP. The empty remote host admits every sender, and the
    // lease of 0 asks for a mapping without an end.
    std::string arguments =
        GetArgStringStr("NewRemoteHost", "") + GetArgStringInt("NewExternalPort", mapping->external_port) +
        GetArgStringStr("NewProtocol", mapping->protocol == 0 ? "TCP" : "UDP") +
        GetArgStringInt("NewInternalPort", mapping->internal_port) +
        GetArgStringStr("NewInternalClient", m_slocalIP) + GetArgStringStr("NewEnabled", "1") +
        GetArgStringStr("NewPortMappingDescription", std::string("Tavro(") + mapping->description + ")") +
        GetArgStringInt("NewLeaseDuration", 0);
    // Every failure of the command ends in the result below, a router that did not answer
    // included.
    if (InvokeCommand("AddPortMapping", arguments.c_str())) return UNAT_OK;
    mySetLastError("External NAT port in use");
    return UNAT_EXTERNAL_PORT_IN_USE;
}

// Asks the router for no removal: with a router at hand the result is UNAT_REMOVE_SKIPPED. It can
// still start a search through router_ready.
int UPnP_RemoveNATPortMapping(int, int, const char*) {
    if (int why = router_ready()) return why;
    return UNAT_REMOVE_SKIPPED;
}

// The router finds the mapping by remote host, external port and protocol, so these must match
// what was added. Unlike adding, a failed command here leaves the last error text as it was.
int UPnP_DeleteNATPortMapping(int external_port, int protocol) {
    if (int why = router_ready()) return why;
    std::string arguments = GetArgStringStr("NewRemoteHost", "") +
                            GetArgStringInt("NewExternalPort", external_port) +
                            GetArgStringStr("NewProtocol", protocol == 0 ? "TCP" : "UDP");
    return InvokeCommand("DeletePortMapping", arguments.c_str()) ? UNAT_OK : UNAT_EXTERNAL_PORT_IN_USE;
}
