// Device search: the full device ID's check characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kel_net.h"
#include "test_support.h"

namespace {

// The check-character table the registration servers share with the box.
const std::string kTable = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";

std::string FullId(const char* base, char after = '\0') {
    char id[12] = {};
    memcpy(id, base, 6);
    id[10] = after;
    std::string out = CaptureOutput([&] { EXPECT_EQ(GetSeriNutoTen(id), 0); });
    EXPECT_EQ(out, std::string("[SeriNum]Changed Number is:") + std::string(id, after ? 11 : 10) + "\n");
    EXPECT_EQ(id[10], after);  // the byte after the ID is the caller's
    EXPECT_EQ(id[11], '\0');
    return std::string(id, 10);
}

TEST(DeviceId, CheckCharactersFollowTheTablePositionsOfTheBaseId) {
    // "K7pX3a": positions K 17, 7 5, p 45, X 29, 3 1, a 32.
    //   A = 17 + 5 + 45 + 29 = 96, B = 1 + 32 = 33
    //   i1 = 129 mod 56 = 17 -> K; i2 = 3168 mod 56 = 32 -> a
    //   i3 = (17 + 32) mod 56 = 49 -> t; i4 = (32 * 49) mod 56 = 1568 mod 56 = 0 -> 2
    EXPECT_EQ(FullId("K7pX3a"), "K7pX3aKat2");
    // "zzzzzz": z is 55. A = 220, B = 110
    //   i1 = 330 mod 56 = 50 -> u; i2 = 24200 mod 56 = 8 -> A
    //   i3 = 58 mod 56 = 2 -> 4; i4 = 16 -> J
    EXPECT_EQ(FullId("zzzzzz", '#'), "zzzzzzuA4J");
    // "222222": every position 0, so every check character is the table's first.
    EXPECT_EQ(FullId("222222"), "2222222222");
    EXPECT_EQ(findcharloca(kTable.c_str(), 'z'), 55);
    EXPECT_EQ(findcharloca(kTable.c_str(), 'I'), -1);
    EXPECT_EQ(findcharloca(kTable.c_str(), '\0'), -1);
}

TEST(DeviceId, AnIdOutsideTheTableStillGetsFourTableCharactersTheSameEachTime) {
    for (const char* base : {"DVSSIM", "10lOI0", "\xff\x80 -*!"}) {
        std::string full = FullId(base);
        EXPECT_EQ(full.substr(0, 6), std::string(base, 6));
        for (size_t i = 6; i < 10; i++)
            EXPECT_NE(kTable.find(full[i]), std::string::npos) << base << " " << i;
        EXPECT_EQ(FullId(base), full);
    }
}

}  // namespace
