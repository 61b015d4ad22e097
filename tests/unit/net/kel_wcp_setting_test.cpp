// The settings commands' text functions and the Wi-Fi survey reader, shared with the menu's Wi-Fi
// page: tables of survey lines as the adapter prints them, and the bounds of each field.
#include "net/kel_wcp_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "test_support.h"
#include "wifi_fuzz.h"

namespace {

// The replacement is made in place, and the search goes on behind the inserted text: in "aaa" each
// "a" becomes "aa" once, which gives six letters. A result of -1 covers a pattern that isn't found
// as well as an empty or null argument, and the text then stays as it was.
TEST(WifiText, ReplaceStrReplacesEveryOccurrenceAndEndsWhenTheReplacementHoldsThePattern) {
    const struct {
        const char* text;
        const char* pattern;
        const char* replacement;
        int rc;
        const char* result;
    } cases[] = {
        {"TKIP, AES", "TKIP, AES", "TKIP,AES", 0, "TKIP,AES"},
        {"(WPA-PSK)", "-", "", 0, "(WPAPSK)"},
        {"a-b-c-", "-", "", 0, "abc"},
        {"aaa", "a", "aa", 0, "aaaaaa"},  // searching from the start again would never end
        {"xyz", "a", "b", -1, "xyz"},
        {"xyz", "", "b", -1, "xyz"},
    };
    for (const auto& c : cases) {
        char text[512];
        snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(ReplaceStr(text, c.pattern, c.replacement), c.rc) << c.text;
        EXPECT_STREQ(text, c.result);
    }
    char text[512];
    EXPECT_EQ(ReplaceStr(nullptr, "a", "b"), -1);
    snprintf(text, sizeof text, "a");
    EXPECT_EQ(ReplaceStr(text, nullptr, "b"), -1);
    // A result of 512 bytes or more does not fit the work area: nothing changes.
    std::string many(300, 'a');
    // 300 letters doubled make 600, over the limit of 512, while the input itself fits the buffer
    // easily.
    snprintf(text, sizeof text, "%s", many.c_str());
    EXPECT_EQ(ReplaceStr(text, "a", "bb"), -1);
    EXPECT_EQ(std::string(text), many);
}

TEST(WifiText, ReverseReplaceAndSignalStrength) {
    // The last three characters are cut first and then the spaces before them: "Home Net    00"
    // loses " 00" and then three more spaces. Text shorter than three characters is refused
    // unchanged.
    const struct {
        const char* text;
        int rc;
        const char* result;
    } cuts[] = {
        {"Home Net    00", 0, "Home Net"},
        {"Cafe 1c", 0, "Cafe"},
        {"abc", 0, ""},
        {"   abc", 0, ""},
        {"ab", -1, "ab"},
        {"", -1, ""},
    };
    for (const auto& c : cuts) {
        char text[64];
        snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(reverseReplace(text), c.rc) << c.text;
        EXPECT_STREQ(text, c.result);
    }
    EXPECT_EQ(reverseReplace(nullptr), -1);
    // The value is the survey's number without its minus sign, so a larger one means a weaker
    // signal and a lower result. Text that is no number gives the same "90" as 0.
    const struct {
        const char* value;
        const char* strength;
    } signals[] = {{"0", "90"},  {"49", "90"}, {"50", "70"},  {"59", "70"}, {"60", "50"},
                   {"79", "30"}, {"80", "10"}, {"100", "10"}, {"x", "90"}};
    for (const auto& s : signals) {
        // The function writes its result over the input, so each case needs a fresh buffer.
        char text[8];
        snprintf(text, sizeof text, "%s", s.value);
        EXPECT_EQ(wifi_signal_indicate(text), 0);
        EXPECT_STREQ(text, s.strength) << s.value;
    }
}

struct Entry {
    std::string signal, name, encryption, auth, type;
    bool operator==(const Entry&) const = default;
};

// Reads an entry at its fixed offsets. Each text runs to its NUL, so a field filled without one
// would spill into its neighbour and fail the comparison.
Entry Fields(const uint8_t* e) {
    auto t = [&](int at) { return std::string(reinterpret_cast<const char*>(e + at)); };
    return {t(0), t(8), t(40), t(56), t(72)};
}

TEST(WifiSurvey, LinesGiveTheirFieldsCutToTheirWidths) {
    // 40 letters don't fit the name field between offsets 8 and 40: 31 are kept, and the 32nd byte
    // is the NUL.
    std::string long_name(40, 'n');
    const struct {
        std::string line;
        int rc;
        Entry entry;
    } cases[] = {
        {"1 -45 Home Net                         00:1c:10:5a:00:01 TKIP, AES (WPA-PSK) Infra",
         0,
         {"90", "Home Net", "AES", "WPAPSK", "Infra"}},
        {"2 -65 Cafe 00:1c:10:5a:00:02 TKIP,AES WPA2-PSK Infra",
         0,
         {"50", "Cafe", "AES", "WPA2PSK", "Infra"}},
        {"3 -85 " + long_name + " 00:1c:10:5a:00:03 " + std::string(20, 'E') + " OPEN Adhoc",
         0,
         {"10", std::string(31, 'n'), std::string(15, 'E'), "OPEN", "Adhoc"}},
        {"4 -70 Lab 00:1c:10:5a:00:04 NONE OPEN", -1, {}},  // no network type
        {"", -1, {}},
        {"No  Signal  SSID", -1, {}},
    };
    for (const auto& c : cases) {
        uint8_t entry[kWifiEntrySize];
        // Prefilled with junk, so the empty fields expected of a refused line prove that the
        // parser clears the entry even when it returns -1.
        memset(entry, 0xEE, sizeof entry);
        EXPECT_EQ(Kel_Wifi_ParseLine(c.line.c_str(), entry), c.rc) << c.line;
        EXPECT_EQ(Fields(entry), c.entry) << c.line;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(entry) + 88, 64), std::string(64, '\0'));
    }
}

TEST(WifiSurvey, TheListTakesLinesThreeToTwelveAndCountsAllButThree) {
    TempBoardRoot root;
    // Two heading lines come first, then one line for each network, with an optional empty line at
    // the end; that last line changes the count.
    auto survey = [](int networks, bool closing_empty_line) {
        std::string text = "rausb0    get_site_survey:\nNo  Signal  SSID\n";
        for (int n = 1; n <= networks; n++)
            text += std::to_string(n) + " -" + std::to_string(40 + n) + " Net" + std::to_string(n) +
                    " 00:1c:10:5a:00:01 NONE OPEN Infra\n";
        return closing_empty_line ? text + "\n" : text;
    };
    const struct {
        std::string text;
        int count;
        int named;  // entries with a name
    } cases[] = {
        {survey(3, true), 3, 3},     {survey(0, true), 0, 0},  {survey(12, true), 10, 10},
        {survey(17, false), 10, 10}, {survey(1, false), 0, 1}, {"", 0, 0},
    };
    // The count is the number of lines less three, held between 0 and 10. Three networks with the
    // closing line make 6 lines and count 3; one network without it makes 3 lines and counts 0,
    // though its entry is filled.
    for (const auto& c : cases) {
        root.write("/dvs/wifi/wifilist", c.text);
        uint8_t list[kWifiListSize];
        CaptureOutput(
            [&] { EXPECT_EQ(Kel_Wifi_ReadList(root.path("/dvs/wifi/wifilist").c_str(), list), 0); });
        EXPECT_EQ(list[0], c.count) << c.text;
        int named = 0;
        // Byte 0 of the list is the count and the entries follow it; offset 8 in an entry is the
        // first byte of its name, zero when the entry is unused.
        for (int k = 0; k < kWifiEntries; k++) named += list[1 + k * kWifiEntrySize + 8] != 0;
        EXPECT_EQ(named, c.named) << c.text;
        if (c.named > 0) {
            EXPECT_EQ(Fields(list + 1).name, "Net1");
        }
        // 1521 is 1 + 10 * 152, the first byte behind the last entry.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(list) + 1521, 32), std::string(32, '\0'));
    }
    // Left uninitialised on purpose of the check below: a file that can't be opened must still
    // leave a count of 0.
    uint8_t list[kWifiListSize];
    EXPECT_EQ(Kel_Wifi_ReadList(root.path("/dvs/wifi/none").c_str(), list), -1);
    EXPECT_EQ(list[0], 0);
}

TEST(WifiSurvey, TheFuzzTargetComesThroughDamagedLines) {
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(20261217);
    CaptureOutput([&] {
        for (const auto& seed : WifiFuzzSeeds()) {
            // Tries each prefix, from no bytes at all to the whole seed, so a line may end inside
            // any field.
            for (size_t n = 0; n <= seed.size(); n++) WifiFuzzOne(seed.data(), n);
            for (int i = 0; i < 300; i++) {
                std::vector<uint8_t> damaged = seed;
                const uint8_t kinds[] = {' ', ':', '-', '(', ')', '0', 'A', 0xFF};
                // Damages one to four bytes. About half of the new values come from the separators
                // and digits in `kinds`, which disturb the field splitting more often than random
                // bytes do.
                for (int k = 1 + int(rng() % 4); k > 0; k--)
                    damaged[rng() % damaged.size()] =
                        rng() % 2 ? kinds[rng() % sizeof kinds] : uint8_t(rng());
                // One time in four the line is cut or padded to a length from 0 to 699, which also
                // passes the 512-byte limit of ReplaceStr.
                if (rng() % 4 == 0) damaged.resize(rng() % 700, uint8_t('a' + rng() % 26));
                WifiFuzzOne(damaged.data(), damaged.size());
            }
        }
    });
}

TEST(SettingFields, TextsMustEndInTheirFieldWithoutControlCharacters) {
    // The field is a std::string because its padding NULs belong to the value; each row is exactly
    // 33 bytes, such as "admin" with 28 NULs.
    const struct {
        std::string field;
        bool may_be_empty;
        bool ok;
    } cases[] = {
        {std::string("admin") + std::string(28, '\0'), false, true},
        {std::string(33, '\0'), false, false},
        {std::string(33, '\0'), true, true},
        {std::string(33, 'a'), true, false},  // no NUL within the field
        {std::string("ad\nmin") + std::string(27, '\0'), false, false},
        {std::string("ad\x7fmin") + std::string(27, '\0'), false, false},
        {std::string("p;w#\"'") + std::string(27, '\0'), false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kel_Wcp_FieldIsText(reinterpret_cast<const uint8_t*>(c.field.data()), 33, c.may_be_empty),
                  c.ok)
            << c.field;
}

}  // namespace
