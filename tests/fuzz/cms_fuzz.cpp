// libFuzzer target: a datagram as it reaches the device from a registration server (or anyone
// pretending to be one): the lookup answer, the acknowledgement and the notices on the answer port.
// The P2P server speaks the same records.
// Built with clang by `make fuzz`; the unit tests run the same entry point over the seeds and
// damaged copies of them.
#include <cstdlib>
#include <cstring>

#include "cms_fuzz.h"
#include "net/kel_cms_message.h"
#include "system/kel_le_codec.h"

static std::vector<uint8_t> Message(size_t size, uint32_t type) {
    std::vector<uint8_t> m(size, 0);
    put_le32(m.data(), kCmsHead);
    put_le32(m.data() + 4, type);
    return m;
}

std::vector<std::vector<uint8_t>> CmsFuzzSeeds() {
    auto found = Message(kCmsLookupSize, CMS_LOOKUP_FOUND);
    memcpy(found.data() + 44, "10.77.0.4", 9);
    memcpy(found.data() + 64, "cms.example.test", 16);
    auto notice = Message(kCmsMessageSize, CMS_FORCE_LOGOUT);
    memcpy(notice.data() + 8, "K7pX3aKat2", 10);
    auto ack = Message(kCmsMessageSize, CMS_ACK);
    put_le32(ack.data() + 44, 2068);
    // The P2P server's: its busy question on the answer port, and a lookup of an ID it does not know.
    return {found, notice, ack, Message(kCmsMessageSize, CMS_BUSY_QUERY),
            Message(kCmsLookupSize, CMS_LOOKUP_UNREGISTERED)};
}

int CmsFuzzOne(const uint8_t* data, size_t size) {
    char primary[kCmsServerTextSize], secondary[kCmsServerTextSize];
    int found = Kel_Cms_ParseLookupAnswer(data, size, primary, secondary);
    if (found != 1 && found != 0 && found != -2) abort();
    if (found != 0 && size != kCmsLookupSize) abort();
    for (const char* text : {primary, secondary}) {
        if (strnlen(text, sizeof primary) >= sizeof primary) abort();
        if (text[0] && (found != 1 || !Kel_Cms_IsServerText(text))) abort();
    }
    uint32_t type = Kel_Cms_MessageType(data, size);
    if (type != 0 && size != kCmsMessageSize) abort();
    if (type == CMS_FORCE_LOGOUT) {
        char id[kCmsClientIdSize + 1];
        Kel_Cms_NoticeClient(data, id);
        if (strnlen(id, sizeof id) > kCmsClientIdSize) abort();
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzWriteSeeds("cms-seed", CmsFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return CmsFuzzOne(data, size);
}
#endif
