// Device search: the device ID from /dvs/SN, the full ID's check characters, what a request asks,
// and the identity the system-information pages show before the network is up.
#include "net/kel_dev_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "search_fuzz.h"
#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {

// The check-character table the registration servers share with the box.
const std::string kTable = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";

// Builds the full ID in place: the base in bytes 0 to 5, the check characters in 6 to 9, `after`
// in byte 10 and a NUL in byte 11. `base` must have at least six readable bytes, since exactly six
// are copied.
std::string FullId(const char* base, char after = '\0') {
    char id[12] = {};
    memcpy(id, base, 6);
    id[10] = after;
    std::string out = CaptureOutput([&] { EXPECT_EQ(GetSeriNutoTen(id), 0); });
    // With `after` set, the log line shows 11 characters: the ten are printed as a C string and
    // run on into the caller's byte, because no terminator is added behind them.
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
    // The table has 56 characters, so 'z' at 55 is the last position, and 56 is the modulus in the
    // sums above.
    EXPECT_EQ(findcharloca(kTable.c_str(), 'z'), 55);
    EXPECT_EQ(findcharloca(kTable.c_str(), 'I'), -1);
    // The terminator does not count as a table entry, unlike with strchr, which would find it.
    EXPECT_EQ(findcharloca(kTable.c_str(), '\0'), -1);
}

// The bases mix table characters with others, use none from the table, or hold bytes above 0x7F,
// which are negative where char is signed. The check characters must still be picked from within
// the table.
TEST(DeviceId, AnIdOutsideTheTableStillGetsFourTableCharactersTheSameEachTime) {
    for (const char* base : {"DVSSIM", "10lOI0", "\xff\x80 -*!"}) {
        std::string full = FullId(base);
        EXPECT_EQ(full.substr(0, 6), std::string(base, 6));
        for (size_t i = 6; i < 10; i++)
            EXPECT_NE(kTable.find(full[i]), std::string::npos) << base << " " << i;
        // A second run over the same base must agree, so the result cannot depend on leftover or
        // uninitialised data.
        EXPECT_EQ(FullId(base), full);
    }
}

// /dvs/SN as the board writes it: ID XOR mask, then the 12-character serial ending in the mask.
std::string Sn(const std::string& id6, const std::string& serial12) {
    std::string sn(18, '\0');
    // The mask is the serial's last six characters, and XOR with it again restores the ID: 'K'
    // (0x4B) with 'A' (0x41) is stored as 0x0A, and 0x0A with 0x41 gives 'K' back.
    for (int i = 0; i < 6; i++) sn[i] = char(id6[i] ^ serial12[6 + i]);
    return sn.replace(6, 12, serial12);
}

TEST(DeviceId, TheBaseIdIsTheSerialMaskXorAndAnythingOutsideTheTableMakesItEmpty) {
    const struct {
        std::string sn;
        int rc;
        const char* id;
    } cases[] = {
        {Sn("K7pX3a", "123456ABCDEF"), 0, "K7pX3a"},
        {Sn("K7pX3a", "123456ABCDEF").replace(9, 1, 1, '\0'), -2, ""},  // NUL inside the serial
        {Sn("K7p\0"
            "3a",
            "123456ABCDEF"),
         -4, ""},                                // XOR gives a NUL
        {Sn("K7pI3a", "123456ABCDEF"), -4, ""},  // 'I' is not in the table
        {Sn("K7p\n3a", "123456ABCDEF"), -4, ""},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.sn.data());
        std::string text12 = c.sn.substr(6, 12);
        // Filled beforehand, so an empty result shows that the function wrote the NUL itself when
        // it refused the input. Six characters and the NUL need all seven bytes.
        char out[7] = "xxxxxx";
        EXPECT_EQ(ID2_to_ID1(bytes, text12.c_str(), out), c.rc) << c.id;
        EXPECT_STREQ(out, c.id);
    }
    // Each byte XORs to a blank here ('a' with 'A' is 0x20), which is outside the table, but the
    // missing output buffer is reported first, as -3 and not -4.
    EXPECT_EQ(ID2_to_ID1(reinterpret_cast<const uint8_t*>("abcdef"), "123456ABCDEF", nullptr), -3);
}

TEST(DeviceSearch, OnlyKindOneAndKindZeroWithThisDevicesIdAreAnswered) {
    // A request is 16 bytes: the kind, then the ID from byte 1, with zeros behind it. `length`
    // cuts the finished request short.
    auto request = [](uint8_t kind, const char* id, size_t length = 16) {
        std::string r(16, '\0');
        r[0] = char(kind);
        r.replace(1, strlen(id), id);
        return r.substr(0, length);
    };
    const struct {
        std::string request;
        const char* own_id;
        // 1 means answer, 0 a search for some other device, -1 an unknown kind, -2 a request that
        // is too short. The length goes first: kinds 0 and 1 at 0 and 15 bytes both give -2.
        int judged;
    } cases[] = {
        {request(1, ""), "K7pX3a", 1},
        {request(1, "zzzzzz"), "", 1},
        {request(0, "K7pX3a"), "K7pX3a", 1},
        {request(0, "K7pX3b"), "K7pX3a", 0},
        {request(0, "K7pX3"), "K7pX3a", 0},
        // A box without an ID is never the one asked for, not even by a request of zeros.
        {request(0, ""), "", 0},
        {request(2, "K7pX3a"), "K7pX3a", -1},
        {request(0xFF, ""), "K7pX3a", -1},
        {request(1, "", 15), "K7pX3a", -2},
        {request(0, "K7pX3a", 0), "K7pX3a", -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kel_DevSearch_Judge(reinterpret_cast<const uint8_t*>(c.request.data()), c.request.size(),
                                      c.own_id),
                  c.judged)
            << int(c.request.empty() ? -1 : c.request[0]) << " " << c.own_id;
    }
}

TEST(DeviceSearch, TheFuzzTargetComesThroughEveryPrefixAndByteOfItsSeeds) {
    for (const auto& seed : SearchFuzzSeeds()) {
        for (size_t n = 0; n <= seed.size(); n++) SearchFuzzOne(seed.data(), n);
        for (size_t at = 0; at < seed.size(); at++) {
            // 0x00, 0x01 and 0x02 in the first byte turn a seed into either known kind or an
            // unknown one; the other values mainly disturb the ID.
            for (int v : {0x00, 0x01, 0x02, 0x3C, 0x7F, 0xFF}) {
                std::vector<uint8_t> damaged = seed;
                damaged[at] = uint8_t(v);
                SearchFuzzOne(damaged.data(), damaged.size());
            }
        }
    }
}

// Gives the identity code a temporary board root with its three input files. The parsed network
// settings live in a global slot, so they are released after each test.
class IdentityBeforeTheNetwork : public testing::Test {
  protected:
    void Load(const std::string& netway, const std::string& cmdline) {
        root_.write("/dvs/SN", Sn("K7pX3a", "123456ABCDEF"));
        root_.write("/dvs/net_way.ini", netway);
        root_.write("/proc/cmdline", cmdline);
        // A test may load several times, so the slot is emptied before the next file is parsed
        // into it.
        iniparser_freedict(NET_WAY_INI);
        CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/net_way.ini"), 0); });
    }
    void TearDown() override { iniparser_freedict(NET_WAY_INI); }
    TempBoardRoot root_;
};

// The barcode's characters from the seventh on become the end of the MAC: "123456AB" gives "AB",
// "1234" gives nothing, and no barcode at all gives "000000". The network way is cut at 14
// characters, and for wifi the type is appended if the file has one.
TEST_F(IdentityBeforeTheNetwork, FillsIdNetworkWayAndAPlaceholderMacFromTheBarcode) {
    const struct {
        const char* ini;
        const char* cmdline;
        const char* netway;
        const char* mac_serial;
    } cases[] = {
        {"[netconfig]\nnetway = dhcp\n", "mem=64M barcode=123456ABCDEF console=ttyAMA0\n", "dhcp", "ABCDEF"},
        {"[netconfig]\nnetway = wifi\n[wifi]\nwifi_type = dhcp\n", "barcode=123456AB\n", "wifi dhcp", "AB"},
        {"[netconfig]\nnetway = wifi\n[wifi]\nwifi_type = static\n", "mem=64M\n", "wifi static ip", "000000"},
        {"[netconfig]\nnetway = wifi\n", "barcode=1234\n", "wifi", ""},
        {"[netconfig]\nnetway = staticipwithaverylongname\n", "", "staticipwithav", "000000"},
    };
    for (const auto& c : cases) {
        Load(c.ini, c.cmdline);
        std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Get_DeviceInfo_BeforeNetSetup(), 0); });
        EXPECT_EQ(out.rfind(">Info     : Get SN: K7pX3a\n", 0), 0u) << out;
        EXPECT_STREQ(gSystemInfo.id, "K7pX3a");
        EXPECT_STREQ(gSystemInfo.netway, c.netway);
        EXPECT_STREQ(gSystemInfo.ip, "0.0.0.0");
        // Only the part behind the first six characters is compared; the length check that follows
        // rules out anything beyond it.
        EXPECT_EQ(std::string(gSystemInfo.mac).substr(6), c.mac_serial) << c.cmdline;
        EXPECT_EQ(strlen(gSystemInfo.mac), 6 + strlen(c.mac_serial));
    }
}

TEST_F(IdentityBeforeTheNetwork, AMissingFileLeavesTheFieldsAfterIt) {
    Load("[netconfig]\nnetway = dhcp\n", "barcode=123456ABCDEF\n");
    // A successful run first, so that the snapshot holds real values that a failing run could
    // spoil.
    std::string out = CaptureOutput([] { EXPECT_EQ(Kel_Get_DeviceInfo_BeforeNetSetup(), 0); });
    SystemInfo before = gSystemInfo;
    std::filesystem::remove(root_.path("/dvs/SN"));
    out = CaptureOutput([] { EXPECT_EQ(Kel_Get_DeviceInfo_BeforeNetSetup(), -1); });
    EXPECT_NE(out.find(">Error    : Open SN File Error\n"), std::string::npos) << out;
    // Five bytes, fewer than the 18 that `Sn` lays out: the file opens, but the read comes up
    // short and is reported with its own message.
    root_.write("/dvs/SN", "short");
    out = CaptureOutput([] { EXPECT_EQ(Kel_Get_DeviceInfo_BeforeNetSetup(), -1); });
    EXPECT_NE(out.find(">Error    : Get ID2 From SN File Error\n"), std::string::npos) << out;
    // Covers the two serial-number failures above. The next case gets past that step before it
    // fails, so only its result and log are checked.
    EXPECT_EQ(memcmp(&before, &gSystemInfo, sizeof before), 0);
    Load("[common]\ndevicename = x\n", "");
    out = CaptureOutput([] { EXPECT_EQ(Kel_Get_DeviceInfo_BeforeNetSetup(), -1); });
    EXPECT_NE(out.find(">Error    : GET net type error\n"), std::string::npos) << out;
}

}  // namespace
