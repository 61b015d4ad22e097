// The channel plans: the country rows, where each plan ends, the reference plans word for word, and
// that the simulated cable's stations are channels of each country's cable plan.
#include "devices/kel_tv_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devices/tuner.h"

namespace {

// Looks a plan up by its text name with a linear search. An unknown name records a failure but
// does not stop the calling test, so a caller that reads through the result must first assert that
// it is not null.
const uint32_t* Plan(const std::string& name) {
    for (int i = 0; i < kTVPlanCount; i++)
        if (name == kTVPlans[i].tp_name) return kTVPlans[i].tp_words;
    ADD_FAILURE() << "no plan " << name;
    return nullptr;
}

// The reverse look-up, used to make a failed country row readable. It matches on the address of
// the words, not their content, and joins the names with a bar when several entries share one
// array. The result is empty when the pointer belongs to no listed plan.
std::string NameOf(const uint32_t* words) {
    std::string names;
    for (int i = 0; i < kTVPlanCount; i++)
        if (kTVPlans[i].tp_words == words)
            names += std::string(names.empty() ? "" : "|") + kTVPlans[i].tp_name;
    return names;
}

// The rows stand in country index order, 0 to 44, and the index is the only link to the tables
// under test. A row inserted or dropped in the middle therefore shifts every later country.
TEST(TvTables, CountryRows) {
    const struct {
        const char* cable;
        const char* air;
        uint32_t sweep;
    } rows[kTVCountries] = {
        {"NtscNCatv", "NtscAirtv", 1600},
        {"Australia_tv", "Australia_tv", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"NtscNCatv", "NtscAirtv", 1600},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"NtscNCatv", "NtscAirtv", 1600},
        {"BrazilCatv", "NtscAirtv", 1600},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1418},
        {"NtscMCatv", "NtscAirtv", 1600},
        {"STAND_CH_TABLE3", "STAND_CH_TABLE2", 1418},
        {"Czech_Catv", "Czech_Air", 1418},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"Egypt_catv", "STAND_CH_TABLE0", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"France_lCatv", "France_1Airtv", 1307},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"UKCatv", "UKAirtv", 1354},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1418},
        {"India_catv", "India_airtv", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"Ireland_SAfrica_TV", "Ireland_SAfrica_TV", 1354},
        {"Israel_catv", "STAND_CH_TABLE1", 1394},
        {"Italy_catv", "Italy_airtv", 1394},
        {"NtscJCatv", "NtscJAirtv", 1600},
        {"NtscMCatv", "NtscAirtv", 1600},
        {"Nertherland_Catv", "Nertherland_Airtv", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"NewZealand_TV", "NewZealand_TV", 1394},
        {"Pakistan_catv", "STAND_CH_TABLE0", 1394},
        {"NtscMCatv", "NtscAirtv", 1600},
        {"Poland_TV", "Poland_TV", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"Russia_catv", "Russia_airtv", 1418},
        {"Ireland_SAfrica_TV", "Ireland_SAfrica_TV", 1354},
        {"STAND_CH_TABLE1", "Singpore_airtv", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"STAND_CH_TABLE1", "STAND_CH_TABLE0", 1394},
        {"Switzerland_catv", "Switzerland_airtv", 1394},
        {"NtscMCatv", "NtscAirtv", 1600},
        {"STAND_CH_TABLE1", "Thailand_airtv", 1394},
        {"Turkey_catv", "STAND_CH_TABLE0", 1394},
        {"UKCatv", "UKAirtv", 1354},
        {"NtscNCatv", "NtscAirtv", 1600},
        {"NtscMCatv", "NtscAirtv", 1600},
    };
    for (int c = 0; c < kTVCountries; c++) {
        // Both sides are pointers, so this checks that the country uses that very array; a
        // separate copy with equal words would fail. The message names the plan actually found.
        EXPECT_EQ(catv_tbl_array[c], Plan(rows[c].cable)) << c << " has " << NameOf(catv_tbl_array[c]);
        EXPECT_EQ(air_tbl_array[c], Plan(rows[c].air)) << c << " has " << NameOf(air_tbl_array[c]);
        EXPECT_EQ(Frequency[c], rows[c].sweep) << c;
    }
}

TEST(TvTables, EveryPlanEndsAtItsWordAndStaysInTheTunersBand) {
    // Each number is the index of the plan's end word, which is also one past its highest possible
    // channel number.
    const std::map<std::string, int> ends = {
        {"Australia_tv", 73},       {"BrazilCatv", 116},       {"Czech_Air", 51},
        {"Czech_Catv", 58},         {"Egypt_catv", 112},       {"France_1Airtv", 71},
        {"France_lCatv", 105},      {"India_airtv", 71},       {"India_catv", 112},
        {"Ireland_SAfrica_TV", 71}, {"Israel_catv", 112},      {"Italy_airtv", 71},
        {"Italy_catv", 112},        {"Nertherland_Airtv", 71}, {"Nertherland_Catv", 112},
        {"NewZealand_TV", 71},      {"NtscAirtv", 70},         {"NtscJAirtv", 63},
        {"NtscJCatv", 126},         {"NtscMCatv", 126},        {"NtscNCatv", 116},
        {"Pakistan_catv", 56},      {"Poland_TV", 126},        {"Russia_airtv", 71},
        {"Russia_catv", 71},        {"STAND_CH_TABLE0", 71},   {"STAND_CH_TABLE1", 112},
        {"STAND_CH_TABLE2", 71},    {"STAND_CH_TABLE3", 112},  {"Singpore_airtv", 71},
        {"Switzerland_airtv", 71},  {"Switzerland_catv", 112}, {"Thailand_airtv", 70},
        {"Turkey_catv", 126},       {"UKAirtv", 71},           {"UKCatv", 71},
    };
    // Ties the map above to the plan list: 36 distinct names that must each resolve. A plan added
    // to the list fails here until its end is entered above, instead of going unchecked.
    ASSERT_EQ(kTVPlanCount, 36);
    for (auto [name, end] : ends) {
        const uint32_t* words = Plan(name);
        // The checks below read through the pointer, so a missing plan has to end the test here.
        ASSERT_NE(words, nullptr);
        // The length counts word 0 and the end word as well: NtscAirtv ends at 70 and so has 71
        // words.
        EXPECT_EQ(TVPlan_Words(words), end + 1) << name;
        // A word's index is its channel number, and there is no channel 0.
        EXPECT_EQ(words[0], 0u) << name;
        int used = 0;
        for (int n = 1; n < end; n++) {
            // Published carriers lie in 40..910 MHz; an unused number is 0.
            EXPECT_TRUE(words[n] == 0 || (words[n] >= 640 && words[n] <= 14560)) << name << " " << n;
            // Counts the channels that carry a frequency, since zeros pass the range check above
            // and a plan of nothing but zeros would otherwise go through.
            used += words[n] != 0;
        }
        // Integer division rounds down: an end of 71 asks for at least 35 used channels.
        EXPECT_GE(used, end / 2) << name;
    }
}

// The reference plans as ranges of channels: first, last, carrier of the first, step.
struct Range {
    // Both ends are inclusive. Carriers are in sixteenths of a MHz, so a step of 96, 112 or 128 is
    // 6, 7 or 8 MHz. {2, 4, 771, 112} gives channels 2, 3 and 4 the words 771, 883 and 995. A
    // range of one channel has step 0.
    int first, last;
    uint32_t value, step;
};
// Builds a whole plan of end + 1 words, where numbers outside the ranges stay 0. Each range must
// finish below end: the writes are not bounds checked, and the word at end is overwritten by the
// end mark.
std::vector<uint32_t> Expand(int end, std::initializer_list<Range> ranges) {
    std::vector<uint32_t> words(size_t(end) + 1, 0);
    for (const Range& r : ranges)
        for (int n = r.first; n <= r.last; n++) words[size_t(n)] = r.value + r.step * uint32_t(n - r.first);
    // The end mark lies far above the highest carrier allowed, 14560, so it cannot be taken for a
    // channel.
    words[size_t(end)] = 0xF0FF;
    return words;
}

TEST(TvTables, ReferencePlansWordForWord) {
    const std::map<std::string, std::vector<uint32_t>> plans = {
        {"STAND_CH_TABLE0", Expand(71, {{2, 4, 771, 112}, {5, 12, 2803, 112}, {21, 70, 7539, 128}})},
        {"STAND_CH_TABLE1", Expand(112, {{2, 4, 771, 112},
                                         {5, 12, 2803, 112},
                                         {21, 70, 7539, 128},
                                         {71, 80, 1683, 112},
                                         {81, 90, 3699, 112},
                                         {91, 111, 4851, 128}})},
        {"STAND_CH_TABLE2",
         Expand(
             71,
             {{1, 1, 795, 0}, {2, 2, 947, 0}, {3, 5, 1235, 128}, {6, 12, 2803, 128}, {21, 70, 7539, 128}})},
        {"STAND_CH_TABLE3", Expand(112, {{1, 1, 795, 0},
                                         {2, 2, 947, 0},
                                         {3, 5, 1235, 128},
                                         {6, 12, 2803, 128},
                                         {21, 42, 7539, 128},
                                         {43, 43, 10291, 0},
                                         {44, 70, 10483, 128},
                                         {71, 80, 1683, 112},
                                         {81, 90, 3699, 112},
                                         {91, 111, 4851, 128}})},
        {"NtscAirtv", Expand(70, {{1, 1, 1172, 0},
                                  {2, 4, 884, 96},
                                  {5, 5, 1236, 0},
                                  {6, 6, 1332, 0},
                                  {7, 13, 2804, 96},
                                  {14, 69, 7540, 96}})},
        {"NtscMCatv", Expand(126, {{1, 1, 1172, 0},
                                   {2, 4, 884, 96},
                                   {5, 5, 1236, 0},
                                   {6, 6, 1332, 0},
                                   {7, 13, 2804, 96},
                                   {14, 22, 1940, 96},
                                   {23, 94, 3476, 96},
                                   {95, 99, 1460, 96},
                                   {100, 125, 10388, 96}})},
    };
    for (const auto& [name, expected] : plans) {
        const uint32_t* words = Plan(name);
        ASSERT_NE(words, nullptr);
        // The expected size covers word 0, the gaps and the end mark, so a stray carrier on an
        // unused number fails too.
        EXPECT_EQ(std::vector<uint32_t>(words, words + expected.size()), expected) << name;
    }
    // A few words as written out, against a fault shared by the ranges above and the plans.
    EXPECT_EQ(Plan("NtscMCatv")[23], 3476u);
    // By the last range: 10388 + 25 * 96 = 12788.
    EXPECT_EQ(Plan("NtscMCatv")[125], 12788u);
    EXPECT_EQ(Plan("STAND_CH_TABLE1")[75], 2131u);
    // Channel 44 starts a new range because it lies 192 above channel 43, not the usual 128.
    EXPECT_EQ(Plan("STAND_CH_TABLE3")[44], 10483u);
}

TEST(TvTables, SimulatedStationsAreChannelsOfTheCountrysCablePlan) {
    for (int c = 0; c < kTVCountries; c++) {
        std::vector<int32_t> stations = board_tuner_stations(c);
        // Keeps an empty station list from passing the loop below with nothing checked.
        EXPECT_GE(stations.size(), 3u) << c;
        const uint32_t* plan = catv_tbl_array[c];
        int words = TVPlan_Words(plan);
        for (int32_t carrier : stations) {
            int at = 0;
            // Stops before the end word and at the first match. Zero can stand for not found
            // because channel numbers start at 1.
            for (int n = 1; n < words - 1 && !at; n++)
                if (plan[n] == uint32_t(carrier)) at = n;
            EXPECT_NE(at, 0) << "country " << c << " station " << carrier;
            // No other word of the plan lies within the tuner's lock range of a station, where a
            // channel scan would find the station twice.
            for (int n = 1; n < words - 1; n++)
                if (n != at && plan[n] != 0) {
                    // 24 is 1.5 MHz, and a distance of exactly 24 already fails. The same carrier
                    // listed under a second channel number fails as well, with distance 0.
                    EXPECT_GT(std::abs(int(plan[n]) - carrier), 24) << c << " " << n;
                }
        }
    }
    // Country 39 uses NtscMCatv, where these are channels 2, 4, 7 and 23.
    EXPECT_EQ(board_tuner_stations(39), (std::vector<int32_t>{884, 1076, 2804, 3476}));
    // Country 2 uses STAND_CH_TABLE1, where these are channels 3, 8, 25 and 75; the last shows
    // that the list need not be in order of frequency.
    EXPECT_EQ(board_tuner_stations(2), (std::vector<int32_t>{883, 3139, 8051, 2131}));
    // One past the last country row, 44: an index out of range gives no stations.
    EXPECT_TRUE(board_tuner_stations(45).empty());
}

}  // namespace
