// The registration servers' messages: the device's byte for byte against the message tables, and
// what counts of what a server (or anyone else) sends.
#include "net/kel_cms_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cms_fuzz.h"

namespace {

// The bytes of a message as the tables lay it out: (offset, little-endian 32-bit value) and
// (offset, text) fields over zeros.
std::vector<uint8_t> Expected(size_t size, std::vector<std::pair<size_t, uint32_t>> words,
                              std::vector<std::pair<size_t, std::string>> texts) {
    // Starting from zeros makes a comparison cover the gaps too: a byte no field names must be 0
    // in the message. Offsets are not checked, so a field has to fit within `size`.
    std::vector<uint8_t> m(size, 0);
    for (auto [at, v] : words)
        for (int i = 0; i < 4; i++) m[at + i] = uint8_t(v >> (8 * i));
    // Copied without a terminator; the zeros around a text end it, unless it fills its field or
    // the next field follows directly.
    for (auto& [at, t] : texts) memcpy(m.data() + at, t.data(), t.size());
    return m;
}

TEST(CmsMessage, TheDevicesMessagesMatchTheTablesByteForByte) {
    // The 0xEE filling shows up any byte the builder leaves unwritten, padding included.
    std::vector<uint8_t> m(kCmsLookupSize, 0xEE);
    Kel_Cms_BuildLookup(m.data(), "K7pX3aKat2");
    EXPECT_EQ(m, Expected(128, {{0, 0x00DD8808}, {4, 0xDF8001}}, {{8, "K7pX3aKat2"}}));

    m.assign(kCmsMessageSize, 0xEE);
    Kel_Cms_BuildRegister(m.data(), CMS_REGISTER, "K7pX3aKat2", 2060, kCmsUsed, kCmsPublic, 2068, false);
    EXPECT_EQ(
        m,
        Expected(
            100,
            {{0, 0x00DD8808}, {4, 0xDF8065}, {40, 1}, {44, 2060}, {48, 0xDD8863}, {52, 0xDD8861}, {56, 2068}},
            {{8, "K7pX3aKat2"}, {60, "FREE"}}));
    // Built over the registration without refilling: the 2068 at offset 56 has to become 0 and
    // "FREE" has to become "BUSY", so a builder that skips zero fields fails here.
    Kel_Cms_BuildRegister(m.data(), CMS_UNREGISTER, "K7pX3aKat2", 554, kCmsNotUsed, kCmsPrivate, 0, true);
    EXPECT_EQ(
        m, Expected(100, {{0, 0x00DD8808}, {4, 0xDF807B}, {40, 1}, {44, 554}, {48, 0xDD8864}, {52, 0xDD8860}},
                    {{8, "K7pX3aKat2"}, {60, "BUSY"}}));

    Kel_Cms_BuildTest(m.data(), 2068);
    EXPECT_EQ(m, Expected(100, {{0, 0x00DD8808}, {4, 0xDF8070}, {44, 2068}}, {{8, "cms-test"}}));
    // A reply is head and type alone; the port and the "cms-test" text of the message before must
    // be wiped from the same buffer.
    Kel_Cms_BuildReply(m.data(), CMS_BUSY);
    EXPECT_EQ(m, Expected(100, {{0, 0x00DD8808}, {4, 0xDF8143}}, {}));
}

TEST(CmsMessage, LookupAnswersCountOnlyWhole) {
    // The two server texts start at 44 and 64, so the first has 20 bytes. The refused cases below
    // differ from this answer in length, head or type.
    auto found =
        Expected(128, {{0, 0x00DD8808}, {4, 0xDF8003}}, {{44, "10.77.0.4"}, {64, "cms-2.example.test"}});
    struct Case {
        std::vector<uint8_t> answer;
        // 1 for an answer that counts, even when its texts are unusable; 0 for a message that is
        // no lookup answer; -2 for type 0xDF8005, which has the right head and length but yields
        // no servers.
        int result;
        const char *primary, *secondary;
    } cases[] = {
        {found, 1, "10.77.0.4", "cms-2.example.test"},
        {std::vector<uint8_t>(found.begin(), found.begin() + 40), 0, "", ""},  // truncated
        {Expected(129, {{0, 0x00DD8808}, {4, 0xDF8003}}, {{44, "10.77.0.4"}}), 0, "", ""},
        {Expected(128, {{0, 0x00DD8809}, {4, 0xDF8003}}, {{44, "10.77.0.4"}}), 0, "", ""},
        {Expected(128, {{0, 0x00DD8808}, {4, 0xDF8067}}, {{44, "10.77.0.4"}}), 0, "", ""},
        {Expected(128, {{0, 0x00DD8808}, {4, 0xDF8005}}, {}), -2, "", ""},
        // No NUL within the 20 bytes: cut at 19 characters.
        {Expected(128, {{0, 0x00DD8808}, {4, 0xDF8003}}, {{44, "abcdefghij.klmnopqrs"}}), 1,
         "abcdefghij.klmnopqr", ""},
        // Texts that name no server count as empty.
        {Expected(128, {{0, 0x00DD8808}, {4, 0xDF8003}}, {{44, "10.77.0.4; reboot"}, {64, "\x01\x02"}}), 1,
         "", ""},
    };
    for (const auto& c : cases) {
        // Both buffers start with old text, so the empty strings expected for refused answers
        // prove that the parser clears its outputs on failure as well.
        char primary[kCmsServerTextSize] = "stale", secondary[kCmsServerTextSize] = "stale";
        EXPECT_EQ(Kel_Cms_ParseLookupAnswer(c.answer.data(), c.answer.size(), primary, secondary), c.result);
        EXPECT_STREQ(primary, c.primary);
        EXPECT_STREQ(secondary, c.secondary);
    }
}

TEST(CmsMessage, ServerTextsAreHostNamesOrDottedAddresses) {
    for (const char* good : {"10.77.0.1", "p2p.example.test", "cms-1", "a"})
        EXPECT_TRUE(Kel_Cms_IsServerText(good)) << good;
    // Digits and dots alone pass only as a full four-part address, hence "1.2.3" and "12345" are
    // refused although their characters are all allowed. A trailing blank is not trimmed.
    for (const char* bad : {"", "10.77.0.1 ", "1.2.3", "a b", ".a", "-a", "a.", "a/b", "12345"})
        EXPECT_FALSE(Kel_Cms_IsServerText(bad)) << bad;
}

TEST(CmsMessage, NoticesNeedTheHeadAndTheirLength) {
    // The identifier field is 10 characters wide, and "XYZ" follows it without a gap, so reading
    // on to the next NUL would give 13 characters.
    auto notice = Expected(100, {{0, 0x00DD8808}, {4, 0xDF812E}}, {{8, "K7pX3aKat2XYZ"}});
    EXPECT_EQ(Kel_Cms_MessageType(notice.data(), notice.size()), CMS_FORCE_LOGOUT);
    char id[kCmsClientIdSize + 1];
    Kel_Cms_NoticeClient(notice.data(), id);  // no NUL after the 10 characters
    EXPECT_STREQ(id, "K7pX3aKat2");
    // Twelve bytes do hold the head and the type (offsets 0 to 7), yet the result is 0: the length
    // is judged as well as the fields that are read.
    EXPECT_EQ(Kel_Cms_MessageType(notice.data(), 12), 0u);  // truncated
    // The first 100 bytes are the valid notice, which leaves the length as the sole reason to
    // refuse it.
    std::vector<uint8_t> oversized(2000, 0);
    memcpy(oversized.data(), notice.data(), 100);
    EXPECT_EQ(Kel_Cms_MessageType(oversized.data(), oversized.size()), 0u);
    notice[0] = 0x09;
    EXPECT_EQ(Kel_Cms_MessageType(notice.data(), notice.size()), 0u);
    auto ack = Expected(100, {{0, 0x00DD8808}, {4, 0xDF8067}, {44, 2068}}, {});
    EXPECT_EQ(Kel_Cms_MessageType(ack.data(), ack.size()), CMS_ACK);
    EXPECT_EQ(Kel_Cms_MessagePort(ack.data()), 2068);
}

// Nothing is compared here: the test passes when each call returns, and a crash or a sanitizer
// report is the failure. The prefixes run from the empty message to the whole seed.
TEST(CmsMessage, TheFuzzTargetComesThroughEveryPrefixAndByteOfItsSeeds) {
    for (const auto& seed : CmsFuzzSeeds()) {
        for (size_t n = 0; n <= seed.size(); n++) CmsFuzzOne(seed.data(), n);
        for (size_t at = 0; at < seed.size(); at++) {
            for (int v : {0x00, 0x01, 0x2E, 0x41, 0x7F, 0xFF}) {
                // A fresh copy for each value keeps the damage to one byte at a time.
                std::vector<uint8_t> damaged = seed;
                damaged[at] = uint8_t(v);
                CmsFuzzOne(damaged.data(), damaged.size());
            }
        }
    }
}

}  // namespace
