// libFuzzer target: what reaches relaymate from outside: the relay server's 288-byte control
// records, the P2P and CMS servers' lookup answers and the assistant's relayed HTTP request (its Host
// header and request-line rewrite). Built with clang by `make fuzz`; relaymate's unit tests run the
// same entry point over the seeds and damaged copies of them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kel_HttpControul.h"
#include "kel_ProxyDevices.h"
#include "kel_proxy_info.h"
#include "relay_fuzz.h"
#include "system/kel_le_codec.h"

namespace {
// The values are the selector byte at the front of stored inputs, so reordering them would send
// existing inputs to another reader.
enum Reader : uint8_t { CONTROL_RECORD, P2P_ANSWER, CMS_ANSWER, RELAYED_REQUEST };

std::vector<uint8_t> Input(Reader reader, const void* bytes, size_t n) {
    std::vector<uint8_t> input(n + 1);
    input[0] = reader;
    memcpy(input.data() + 1, bytes, n);
    return input;
}

// N comes from the array's own type, so pass the array and not a pointer. strnlen stops at N,
// which finds a missing terminator without reading past the field.
template <size_t N>
void CheckText(const char (&text)[N]) {
    if (strnlen(text, N) >= N) abort();
}
}  // namespace

std::vector<std::vector<uint8_t>> RelayFuzzSeeds() {
    uint8_t record[kProxyInfoSize] = {};
    put_le32(record, PROXY_SET_ROUTER);
    // Copied without its terminator; the zeroed record supplies it.
    memcpy(record + 4, "SERVER", 6);
    put_le32(record + 76, 8554);
    uint8_t p2p[kLookupSize] = {};
    put_le32(p2p, 0xF010);
    put_le32(p2p + 4, 0x21F5);
    // RelayFuzzOne asks P2P_ParseAnswer for this same text, so change both together.
    memcpy(p2p + 8, "ASSIST0001", 10);
    memcpy(p2p + 20, "10.77.0.13", 10);
    uint8_t cms[kLookupSize] = {};
    put_le32(cms, 0x00DD8808);
    put_le32(cms + 4, 0xDF8003);
    memcpy(cms + 44, "10.77.0.11", 10);
    const char get[] =
        "GET http://10.77.0.1:8080/status.htm HTTP/1.1\r\nHost: 10.77.0.1:8080\r\nAccept: */*\r\n\r\n";
    // Differs from the GET in what the parsers must cope with: no port, a lower-case header name
    // with no space after the colon, and a body.
    const char post[] =
        "POST http://10.77.0.1/cgi-bin/form.py HTTP/1.1\r\nhost:10.77.0.1\r\nContent-Length: 3\r\n\r\na=1";
    // strlen leaves out the closing zero, so the request's end is known only by its length.
    return {Input(CONTROL_RECORD, record, sizeof record), Input(P2P_ANSWER, p2p, sizeof p2p),
            Input(CMS_ANSWER, cms, sizeof cms), Input(RELAYED_REQUEST, get, strlen(get)),
            Input(RELAYED_REQUEST, post, strlen(post))};
}

int RelayFuzzOne(const uint8_t* data, size_t size) {
    // Without a selector byte, size - 1 below would wrap to a huge length.
    if (size == 0) return 0;
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    switch (data[0]) {
        case CONTROL_RECORD: {
            // ProxyInfo_Decode gets no length, so a short record must stop here; bytes beyond
            // kProxyInfoSize are ignored.
            if (n < kProxyInfoSize) return 0;
            SKv_ProxyInfo info = ProxyInfo_Decode(in);
            CheckText(info.m_DvsName);
            CheckText(info.m_DvsIP);
            CheckText(info.m_Gateway);
            CheckText(info.m_DvsType);
            CheckText(info.m_AdminName);
            CheckText(info.m_RouterPsd);
            CheckText(info.m_UsrPhone);
            uint8_t again[kProxyInfoSize];
            ProxyInfo_Encode(info, again);
            if (ProxyInfo_Decode(again).m_RtspPort != info.m_RtspPort) abort();
            break;
        }
        case P2P_ANSWER: {
            char address[kServerAddrSize] = "";
            int found = P2P_ParseAnswer(in, n, "ASSIST0001", address);
            if (found != 1 && found != 0 && found != -1) abort();
            // A short answer may only give 0: with n = 10, a result of -1 or 1 aborts. The address
            // starts empty, so text in it without a result of 1 also aborts.
            if ((found != 0 && n != kLookupSize) || (found != 1 && address[0])) abort();
            CheckText(address);
            break;
        }
        case CMS_ANSWER: {
            char address[kServerAddrSize] = "";
            int found = Cms_ParseAnswer(in, n, address);
            if (found != 1 && found != 0 && found != 8 && found != -2) abort();
            if ((found != 0 && n != kLookupSize) || (found != 1 && address[0])) abort();
            CheckText(address);
            break;
        }
        case RELAYED_REQUEST: {
            const char* text = reinterpret_cast<const char*>(in);
            // Left unset, as host is examined only after Http_HostWord succeeds.
            char host[30];
            int port = 0;
            if (Http_HostWord(text, n, host, &port) &&
                (strnlen(host, sizeof host) >= sizeof host || port < 1 || port > 65535))
                abort();
            std::string out;
            // A rewrite may add at most 5 bytes and must hold at least 5: a 12-byte request may
            // become 5 to 17 bytes.
            if (Http_RewriteRequest(text, n, &out) && (out.size() > n + 5 || out.size() < 5)) abort();
            break;
        }
        default:
            break;
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWriteSeeds("relay-seed", RelayFuzzSeeds());
    return 0;
}

// Built only with DVS_FUZZ_MAIN, since a program can hold just one function of this name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RelayFuzzOne(data, size);
}
#endif
