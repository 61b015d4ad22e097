// The control connection's record, written and read field by field.
#include "kel_proxy_info.h"

#include <cstring>

#include "system/kel_le_codec.h"

// The length scan stops at size - 1, so `text` needs no zero within that range and the last byte
// of the field stays zero: a 30-character text in a 24-byte field gives 23 characters and one
// zero. `size` must be at least 1, because size - 1 would wrap round for 0.
void Kel_CopyText(char* field, size_t size, const char* text) {
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    memset(field + n, 0, size - n);
}

namespace {
// Offsets of the wire record.
enum : size_t {
    // Each offset is the one before plus that field's size, for example 4 + 24 = 28 and 248 + 32 =
    // 280; the last, 284 + 4, ends at kProxyInfoSize. A changed field size moves all that follow.
    kType = 0,
    kName = 4,
    kIP = 28,
    kGateway = 52,
    kRtsp = 76,
    kCmdF = 80,
    kAvF = 84,
    kCmdS = 88,
    kAvS = 92,
    kDvsType = 96,
    kAdmin = 120,
    kPsd = 184,
    kPhone = 248,
    kNetType = 280,
    kProtect = 284,
};

// Copies the characters without a terminator or padding, so the caller must have zeroed `out`
// first.
template <size_t N>
void put_text(uint8_t* out, const char (&field)[N]) {
    memcpy(out, field, strnlen(field, N));
}

template <size_t N>
void get_text(char (&field)[N], const uint8_t* in) {
    // The wire field may lack its zero: the copy reads at most N - 1 bytes of it.
    Kel_CopyText(field, reinterpret_cast<const char*>(in));
}
}  // namespace

void ProxyInfo_Encode(const SKv_ProxyInfo& info, uint8_t out[kProxyInfoSize]) {
    // put_text leaves the rest of each field untouched; without this the buffer's earlier bytes
    // would go out as padding.
    memset(out, 0, kProxyInfoSize);
    put_le32(out + kType, info.m_MsgType);
    put_text(out + kName, info.m_DvsName);
    put_text(out + kIP, info.m_DvsIP);
    put_text(out + kGateway, info.m_Gateway);
    // The casts keep the bit pattern, so a negative value comes back unchanged from
    // ProxyInfo_Decode.
    put_le32(out + kRtsp, uint32_t(info.m_RtspPort));
    put_le32(out + kCmdF, uint32_t(info.m_DvsCMDPortF));
    put_le32(out + kAvF, uint32_t(info.m_DvsAVPortF));
    put_le32(out + kCmdS, uint32_t(info.m_DvsCMDPortS));
    put_le32(out + kAvS, uint32_t(info.m_DvsAVPortS));
    put_text(out + kDvsType, info.m_DvsType);
    put_text(out + kAdmin, info.m_AdminName);
    put_text(out + kPsd, info.m_RouterPsd);
    put_text(out + kPhone, info.m_UsrPhone);
    put_le32(out + kNetType, uint32_t(info.m_NetType));
    put_le32(out + kProtect, uint32_t(info.m_Protect));
}

SKv_ProxyInfo ProxyInfo_Decode(const uint8_t in[kProxyInfoSize]) {
    SKv_ProxyInfo info{};
    info.m_MsgType = get_le32(in + kType);
    get_text(info.m_DvsName, in + kName);
    get_text(info.m_DvsIP, in + kIP);
    get_text(info.m_Gateway, in + kGateway);
    info.m_RtspPort = int32_t(get_le32(in + kRtsp));
    info.m_DvsCMDPortF = int32_t(get_le32(in + kCmdF));
    info.m_DvsAVPortF = int32_t(get_le32(in + kAvF));
    info.m_DvsCMDPortS = int32_t(get_le32(in + kCmdS));
    info.m_DvsAVPortS = int32_t(get_le32(in + kAvS));
    get_text(info.m_DvsType, in + kDvsType);
    get_text(info.m_AdminName, in + kAdmin);
    get_text(info.m_RouterPsd, in + kPsd);
    get_text(info.m_UsrPhone, in + kPhone);
    info.m_NetType = int32_t(get_le32(in + kNetType));
    info.m_Protect = int32_t(get_le32(in + kProtect));
    return info;
}
