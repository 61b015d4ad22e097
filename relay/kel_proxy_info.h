// SKv_ProxyInfo, the 288-byte record of the control connection with the relay server, in both
// directions: little-endian, texts zero-padded. In memory every text is zero-terminated, so a text
// that fills its field on the wire keeps one character less.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kProxyInfoSize = 288;

enum ProxyMsgType : uint32_t {
    PROXY_DVS_INFO = 0x388D,      // device to server: the identity record
    PROXY_INFO_ACK = 0x3889,      // the identity record was taken: the command loop starts
    PROXY_OPEN_CHANNEL = 0x388A,  // open one relay channel
    PROXY_KEEP_ALIVE = 0x388B,
    PROXY_SET_ROUTER = 0x388C,  // the ports and UPnP mode to store
    PROXY_SERVER_BUSY = 0x388E,
    PROXY_INTERRUPTED = 0x388F,
    PROXY_COMPLETE = 0x3890,
    PROXY_COMPLETE_OK = 0x3891,
    PROXY_COMPLETE_FAILED = 0x3892,
};

struct SKv_ProxyInfo {
    uint32_t m_MsgType;
    char m_DvsName[24];
    char m_DvsIP[24];
    char m_Gateway[24];
    int32_t m_RtspPort;
    int32_t m_DvsCMDPortF;
    int32_t m_DvsAVPortF;
    int32_t m_DvsCMDPortS;
    int32_t m_DvsAVPortS;
    char m_DvsType[24];
    char m_AdminName[64];
    char m_RouterPsd[64];
    char m_UsrPhone[32];
    int32_t m_NetType;
    int32_t m_Protect;
};

void ProxyInfo_Encode(const SKv_ProxyInfo& info, uint8_t out[kProxyInfoSize]);
SKv_ProxyInfo ProxyInfo_Decode(const uint8_t in[kProxyInfoSize]);

// Copies `text` into a field of `size` bytes, cut to size - 1 characters and zero-padded.
void Kel_CopyText(char* field, size_t size, const char* text);
template <size_t N>
void Kel_CopyText(char (&field)[N], const char* text) {
    Kel_CopyText(field, N, text);
}
