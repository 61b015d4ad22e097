// The registration exchanges against fake servers on loopback addresses: what counts as an answer,
// and when the secondary server is asked.
#include "net/kel_registration.h"

#include <gtest/gtest.h>

#include "fake_cms_server.h"

namespace {

const char kId[] = "K7pX3aKat2";
// Each test's servers have addresses of their own: tests run side by side in several processes.

TEST(Registration, TheP2pServerAcknowledgesTheRegisterMessage) {
    FakeServer p2p("127.0.0.11", 1309, 4, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{{"127.0.0.11", Message(100, CMS_ACK)}};
    });
    EXPECT_EQ(RegisterP2pServer("127.0.0.11", "127.0.0.11", kId, 2060, kCmsUsed, kCmsPublic, 2068, false, 1),
              1);
    ASSERT_EQ(p2p.Requests(), 1u);
    std::vector<uint8_t> expected(100, 0);
    Kel_Cms_BuildRegister(expected.data(), CMS_REGISTER, kId, 2060, kCmsUsed, kCmsPublic, 2068, false);
    EXPECT_EQ(p2p.Request(0), expected);
    // An unset server is never asked.
    EXPECT_EQ(RegisterP2pServer("0.0.0.0", "127.0.0.11", kId, 2060, kCmsUsed, kCmsPublic, 2068, false, 1),
              -1);
    EXPECT_EQ(p2p.Requests(), 1u);
}

TEST(Registration, AnswersThatAreNotTheServersCountAsNone) {
    ClockMover mover;  // an answer from another sender never arrives: each attempt waits in full
    struct Case {
        const char* what;
        std::vector<Reply> replies;
    } cases[] = {
        {"wrong type", {{"127.0.0.12", Message(100, CMS_FREE)}}},
        {"wrong head",
         {{"127.0.0.12",
           [] {
               auto m = Message(100, CMS_ACK);
               m[0] ^= 1;
               return m;
           }()}}},
        {"another sender", {{"127.0.0.3", Message(100, CMS_ACK)}}},
        {"truncated", {{"127.0.0.12", Message(12, CMS_ACK)}}},
        {"oversized", {{"127.0.0.12", Message(2000, CMS_ACK)}}},
    };
    for (const auto& c : cases) {
        FakeServer p2p("127.0.0.12", 1309, 4, [&](const std::vector<uint8_t>&) { return c.replies; });
        EXPECT_EQ(
            RegisterP2pServer("127.0.0.12", "127.0.0.12", kId, 2060, kCmsUsed, kCmsPublic, 2068, false, 1),
            -1)
            << c.what;
        EXPECT_EQ(p2p.Requests(), 6u) << c.what;  // every attempt was made
    }
}

TEST(Registration, ALookupTakesTheServersAnswerAndNotASpoofedOne) {
    FakeServer cms("127.0.0.13", 2308, 4, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{
            {"127.0.0.3", Message(128, CMS_LOOKUP_FOUND, 44, "10.77.0.66", 64, "10.77.0.66")},
            {"127.0.0.13", Message(40, CMS_LOOKUP_FOUND, 8, "short")},
            {"127.0.0.13", Message(128, CMS_LOOKUP_FOUND, 44, "10.77.0.4", 64, "10.77.0.4")},
        };
    });
    char m[20] = "old", s[20] = "old";
    EXPECT_EQ(GetP2PAddrbyCms(kId, m, s, "127.0.0.13", "127.0.0.13"), 1);
    EXPECT_STREQ(m, "10.77.0.4");
    EXPECT_STREQ(s, "10.77.0.4");
    std::vector<uint8_t> expected(128, 0);
    Kel_Cms_BuildLookup(expected.data(), kId);
    EXPECT_EQ(cms.Request(0), expected);
}

TEST(Registration, ASilentPrimaryGivesWayToTheSecondary) {
    ClockMover mover;
    FakeServer silent("127.0.0.14", 3309, 8,
                      [](const std::vector<uint8_t>&) { return std::vector<Reply>{}; });
    FakeServer secondary("127.0.0.15", 3309, 8, [](const std::vector<uint8_t>&) {
        return std::vector<Reply>{{"127.0.0.15", Message(128, CMS_LOOKUP_UNREGISTERED)}};
    });
    char m[20], s[20];
    EXPECT_EQ(GetCmsAddrbyDynamicSvr(kId, m, s, "127.0.0.14", "127.0.0.15"), -2);
    EXPECT_EQ(silent.Requests(), 3u);  // the dynamic CMS's primary has three attempts
    EXPECT_EQ(secondary.Requests(), 1u);
}

}  // namespace
