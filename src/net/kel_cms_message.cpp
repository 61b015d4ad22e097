// The registration servers' UDP messages: building the device's and judging the servers'.
#include "net/kel_cms_message.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "system/kel_le_codec.h"

// Builds and reads fixed-layout datagrams in the caller's buffers. Each builder first zeroes the
// whole message through put_head, so fields it doesn't write go out as zero and copied text is
// followed by zeros. On the reading side, Kel_Cms_MessagePort and Kel_Cms_NoticeClient check
// nothing themselves: call them only after Kel_Cms_MessageType has accepted the message.
static void put_head(uint8_t* out, size_t size, uint32_t type) {
    memset(out, 0, size);
    put_le32(out, kCmsHead);
    put_le32(out + 4, type);
}

void Kel_Cms_BuildLookup(uint8_t* out, const char* full_id) {
    put_head(out, kCmsLookupSize, CMS_LOOKUP);
    memcpy(out + 8, full_id, strnlen(full_id, 11));  // 12-byte field: the ID and its NUL
}

void Kel_Cms_BuildRegister(uint8_t* out, uint32_t type, const char* full_id, int rtsp_port, uint32_t used,
                           uint32_t purview, int answer_port, bool busy) {
    put_head(out, kCmsMessageSize, type);
    // At most 31 characters fill bytes 8 to 38, so byte 39 stays zero as the NUL before the field
    // at 40.
    memcpy(out + 8, full_id, strnlen(full_id, 31));
    put_le32(out + 40, 1);
    put_le32(out + 44, uint32_t(rtsp_port));
    put_le32(out + 48, used);
    put_le32(out + 52, purview);
    put_le32(out + 56, uint32_t(answer_port));
    memcpy(out + 60, busy ? "BUSY" : "FREE", 4);
}

void Kel_Cms_BuildTest(uint8_t* out, int port) {
    put_head(out, kCmsMessageSize, CMS_TEST);
    memcpy(out + 8, "cms-test", 8);
    put_le32(out + 44, uint32_t(port));
}

void Kel_Cms_BuildReply(uint8_t* out, uint32_t type) {
    put_head(out, kCmsMessageSize, type);
}

bool Kel_Cms_IsServerText(const char* text) {
    in_addr address;
    if (inet_pton(AF_INET, text, &address) == 1) return true;
    bool letter = false;
    size_t length = 0;
    for (const char* c = text; *c; ++c, ++length) {
        if (isalpha(static_cast<unsigned char>(*c)))
            letter = true;
        else if (!isdigit(static_cast<unsigned char>(*c)) && *c != '-' && *c != '.')
            return false;
    }
    // An empty text has no letter, so the test stops before text[length - 1] could index below the
    // start.
    return letter && text[0] != '.' && text[0] != '-' && text[length - 1] != '.';
}

// A server text of an answer: at most 19 characters, empty unless it names a server.
static void server_text(const uint8_t* field, char* out) {
    memcpy(out, field, kCmsServerTextSize - 1);
    out[kCmsServerTextSize - 1] = 0;
    if (!Kel_Cms_IsServerText(out)) out[0] = 0;
}

int Kel_Cms_ParseLookupAnswer(const uint8_t* data, size_t size, char* primary, char* secondary) {
    // Cleared first, so both texts are empty whenever the result isn't 1.
    primary[0] = secondary[0] = 0;
    if (size != kCmsLookupSize || get_le32(data) != kCmsHead) return 0;
    uint32_t type = get_le32(data + 4);
    if (type == CMS_LOOKUP_UNREGISTERED) return -2;
    if (type != CMS_LOOKUP_FOUND) return 0;
    // A refused text still gives 1, so either output may be empty on success.
    server_text(data + 44, primary);
    server_text(data + 64, secondary);
    return 1;
}

uint32_t Kel_Cms_MessageType(const uint8_t* data, size_t size) {
    // The size is compared first, so a short datagram's bytes are never read.
    return size == kCmsMessageSize && get_le32(data) == kCmsHead ? get_le32(data + 4) : 0;
}

int Kel_Cms_MessagePort(const uint8_t* data) {
    return int(get_le32(data + 44));
}

void Kel_Cms_NoticeClient(const uint8_t* data, char* id) {
    memcpy(id, data + 8, kCmsClientIdSize);
    id[kCmsClientIdSize] = 0;
}
