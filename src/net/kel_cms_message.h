// The UDP messages between the device and its registration servers (dynamic CMS, CMS, P2P): the
// 128-byte address lookup, the 100-byte register, unregister and reachability-test requests, the
// device's replies on its answer port, and the judgement of what the servers send. All fields are
// little-endian. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kCmsHead = 0x00DD8808;
enum CmsMsgType : uint32_t {
    CMS_LOOKUP = 0xDF8001,
    CMS_LOOKUP_FOUND = 0xDF8003,
    CMS_LOOKUP_UNREGISTERED = 0xDF8005,
    CMS_REGISTER = 0xDF8065,
    CMS_UNREGISTER = 0xDF807B,
    CMS_ACK = 0xDF8067,
    CMS_TEST = 0xDF8070,
    CMS_FORCE_LOGOUT = 0xDF812E,
    CMS_BUSY_QUERY = 0xDF8141,
    CMS_FREE = 0xDF8142,
    CMS_BUSY = 0xDF8143,
};
constexpr size_t kCmsLookupSize = 128;
constexpr size_t kCmsMessageSize = 100;
constexpr size_t kCmsServerTextSize = 20;  // a server text of a lookup answer: 19 characters and NUL
constexpr size_t kCmsClientIdSize = 10;    // the identifier of a force-logout notice
constexpr uint32_t kCmsUsed = 0xDD8863, kCmsNotUsed = 0xDD8864;
constexpr uint32_t kCmsPublic = 0xDD8861, kCmsPrivate = 0xDD8860;

// The lookup request of `full_id` (10 characters).
void Kel_Cms_BuildLookup(uint8_t* out, const char* full_id);
// A register (CMS_REGISTER) or unregister (CMS_UNREGISTER) message: the full ID at 8, 1 at 40, the
// RTSP port, used and purview codes, answer port and "BUSY" or "FREE".
void Kel_Cms_BuildRegister(uint8_t* out, uint32_t type, const char* full_id, int rtsp_port, uint32_t used,
                           uint32_t purview, int answer_port, bool busy);
// The reachability test request for `port`: "cms-test" at 8, the port at 44.
void Kel_Cms_BuildTest(uint8_t* out, int port);
// A reply of the device on its answer port (acknowledgement, free, busy): head and type only.
void Kel_Cms_BuildReply(uint8_t* out, uint32_t type);

// Whether `text` may name a server: a host name (letters, digits, "-" and "." with a letter in it) or
// a dotted IPv4 address.
bool Kel_Cms_IsServerText(const char* text);
// A lookup answer of `size` bytes: 1 found, with the two server texts (cut at 19 characters, empty
// unless a server text) in `primary` and `secondary` (kCmsServerTextSize bytes each); -2 the device ID
// is not registered; 0 when it does not count (length, head or type).
int Kel_Cms_ParseLookupAnswer(const uint8_t* data, size_t size, char* primary, char* secondary);
// The type of a 100-byte message with the right head, else 0.
uint32_t Kel_Cms_MessageType(const uint8_t* data, size_t size);
// The port at 44 of a 100-byte message (acknowledgement of a test).
int Kel_Cms_MessagePort(const uint8_t* data);
// The client identifier of a force-logout notice (10 characters and NUL, also when the notice has no
// NUL of its own).
void Kel_Cms_NoticeClient(const uint8_t* data, char* id);
