// The channel plans, built at compile time from runs of channels: a run gives its first and last
// channel number, the first picture carrier and the step per channel, so a plan reads like the
// published band plan it comes from. Carriers are in 1/16 MHz: 48.25 MHz is 772.
#include "devices/kel_tv_tables.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

namespace {

struct Run {
    int first, last;   // channel numbers
    uint32_t carrier;  // of the first channel
    uint32_t step;     // per channel
};
using Runs = std::span<const Run>;

// A plan whose end word is word Words - 1; runs reaching beyond it are cut there, so plans that
// differ only in their length share their runs.
template <size_t Words>
constexpr std::array<uint32_t, Words> plan(std::initializer_list<Runs> groups) {
    std::array<uint32_t, Words> words{};
    for (Runs runs : groups)
        for (const Run& r : runs)
            for (int n = r.first; n <= r.last && size_t(n) < Words - 1; n++)
                words[size_t(n)] = r.carrier + r.step * uint32_t(n - r.first);
    words[Words - 1] = kTVTableEnd;
    return words;
}

// ---- The reference plans, as the box has always carried them (a sixteenth below the nominal
// carrier in the European ones).
constexpr Run kStdVhf[] = {{2, 4, 771, 112}, {5, 12, 2803, 112}};
constexpr Run kStdUhf[] = {{21, 70, 7539, 128}};
constexpr Run kStdCable[] = {{71, 80, 1683, 112}, {81, 90, 3699, 112}, {91, 111, 4851, 128}};
constexpr Run kStdOirtVhf[] = {{1, 1, 795, 0}, {2, 2, 947, 0}, {3, 5, 1235, 128}, {6, 12, 2803, 128}};
constexpr Run kStdOirtUhf[] = {{21, 42, 7539, 128}, {43, 43, 10291, 0}, {44, 70, 10483, 128}};
constexpr Run kNtscVhf[] = {
    {1, 1, 1172, 0}, {2, 4, 884, 96}, {5, 5, 1236, 0}, {6, 6, 1332, 0}, {7, 13, 2804, 96}};
constexpr Run kNtscUhf[] = {{14, 69, 7540, 96}};
constexpr Run kNtscCable[] = {
    {14, 22, 1940, 96}, {23, 94, 3476, 96}, {95, 99, 1460, 96}, {100, 125, 10388, 96}};

constexpr auto STAND_CH_TABLE0 = plan<72>({kStdVhf, kStdUhf});
constexpr auto STAND_CH_TABLE1 = plan<113>({kStdVhf, kStdUhf, kStdCable});
constexpr auto STAND_CH_TABLE2 = plan<72>({kStdOirtVhf, kStdUhf});
constexpr auto STAND_CH_TABLE3 = plan<113>({kStdOirtVhf, kStdOirtUhf, kStdCable});
constexpr auto NtscAirtv = plan<71>({kNtscVhf, kNtscUhf});
constexpr auto NtscMCatv = plan<127>({kNtscVhf, kNtscCable});

// ---- The national plans, at their nominal picture carriers.
// Western Europe (B/G): E2..E4 from 48.25 MHz, E5..E12 from 175.25 MHz, 7 MHz apart; UHF E21..E69
// from 471.25 MHz, 8 MHz apart. Cable: S1..S10 from 105.25, S11..S20 from 231.25 (7 MHz), S21..S41
// from 303.25 (8 MHz), numbered 71 on.
constexpr Run kCcirVhf[] = {{2, 4, 772, 112}, {5, 12, 2804, 112}};
constexpr Run kUhf[] = {{21, 69, 7540, 128}};
constexpr Run kCableS[] = {{71, 80, 1684, 112}, {81, 90, 3700, 112}, {91, 111, 4852, 128}};
// Eastern Europe (D/K): R1 49.75, R2 59.25, R3..R5 from 77.25, R6..R12 from 175.25 MHz, 8 MHz apart.
constexpr Run kOirtVhf[] = {{1, 1, 796, 0}, {2, 2, 948, 0}, {3, 5, 1236, 128}, {6, 12, 2804, 128}};
// Czech cable: S1..S37 as above, numbered 21 on.
constexpr Run kCzechCable[] = {{21, 30, 1684, 112}, {31, 40, 3700, 112}, {41, 57, 4852, 128}};
// Russian cable SK1..SK8 from 111.25 MHz, numbered 13..20.
constexpr Run kRussiaCable[] = {{13, 20, 1780, 128}};
// Italy: A 53.75, B 62.25, C 82.25, D 175.25, E 183.75, F 192.25, G 201.25, H 210.25, H1 217.25,
// H2 224.25 MHz, numbered 1..10.
constexpr Run kItalyVhf[] = {{1, 1, 860, 0},  {2, 2, 996, 0},   {3, 3, 1316, 0}, {4, 4, 2804, 0},
                             {5, 5, 2940, 0}, {6, 6, 3076, 0},  {7, 7, 3220, 0}, {8, 8, 3364, 0},
                             {9, 9, 3476, 0}, {10, 10, 3588, 0}};
// France (L): 2 55.75, 3 60.50, 4 63.75 MHz; 5..10 from 176 MHz, 8 MHz apart.
constexpr Run kFranceVhf[] = {{2, 2, 892, 0}, {3, 3, 968, 0}, {4, 4, 1020, 0}, {5, 10, 2816, 128}};
// United Kingdom cable: the S channels of the midband and the superband numbered 1..20.
constexpr Run kUkCable[] = {{1, 10, 1684, 112}, {11, 20, 3700, 112}};
// Ireland and South Africa (I): A 45.75, B 53.75, C 61.75 MHz; 4..13 from 175.25 MHz, 8 MHz apart.
constexpr Run kIrelandVhf[] = {{1, 1, 732, 0}, {2, 2, 860, 0}, {3, 3, 988, 0}, {4, 13, 2804, 128}};
// New Zealand: 1 45.25, 2 55.25, 3 62.25 MHz; 4..11 from 175.25 MHz, 7 MHz apart.
constexpr Run kNzVhf[] = {{1, 1, 724, 0}, {2, 2, 884, 0}, {3, 3, 996, 0}, {4, 11, 2804, 112}};
// Australia: 1 57.25, 2 64.25, 3 86.25, 4 95.25, 5 102.25 MHz; 6..9 from 175.25 and 10..12 from
// 210.25 MHz, 7 MHz apart; UHF 28..69 from 527.25 MHz, 7 MHz apart; 0, 5A and 9A as 70..72.
constexpr Run kAustralia[] = {{1, 1, 916, 0},   {2, 2, 1028, 0},   {3, 3, 1380, 0},     {4, 4, 1524, 0},
                              {5, 5, 1636, 0},  {6, 9, 2804, 112}, {10, 12, 3364, 112}, {28, 69, 8436, 112},
                              {70, 70, 740, 0}, {71, 71, 2212, 0}, {72, 72, 3252, 0}};
// Japan: 1..3 from 91.25, 4..7 from 171.25, 8..12 from 193.25 MHz, 6 MHz apart; UHF 13..62 from
// 471.25 MHz. Cable C13..C22 from 109.25, C23..C63 from 223.25 MHz.
constexpr Run kJapanVhf[] = {{1, 3, 1460, 96}, {4, 7, 2740, 96}, {8, 12, 3092, 96}};
constexpr Run kJapanUhf[] = {{13, 62, 7540, 96}};
constexpr Run kJapanCable[] = {{13, 22, 1748, 96}, {23, 63, 3572, 96}};

constexpr auto kCcirAir = plan<72>({kCcirVhf, kUhf});
constexpr auto kCcirCable = plan<113>({kCcirVhf, kUhf, kCableS});
// The Americas' cable plan, also where it ends earlier.
constexpr auto kNtscCable116 = plan<117>({kNtscVhf, kNtscCable});

constexpr auto Australia_tv = plan<74>({kAustralia});
constexpr auto Czech_Air = plan<52>({kOirtVhf, kUhf});
constexpr auto Czech_Catv = plan<59>({kOirtVhf, kCzechCable});
constexpr auto France_1Airtv = plan<72>({kFranceVhf, kUhf});
constexpr auto France_lCatv = plan<106>({kFranceVhf, kUhf, kCableS});
constexpr auto Ireland_SAfrica_TV = plan<72>({kIrelandVhf, kUhf});
constexpr auto Italy_airtv = plan<72>({kItalyVhf, kUhf});
constexpr auto Italy_catv = plan<113>({kItalyVhf, kUhf, kCableS});
constexpr auto NewZealand_TV = plan<72>({kNzVhf, kUhf});
constexpr auto NtscJAirtv = plan<64>({kJapanVhf, kJapanUhf});
constexpr auto NtscJCatv = plan<127>({kJapanVhf, kJapanCable});
constexpr auto Pakistan_catv = plan<57>({kCcirVhf, kUhf});
constexpr auto Poland_TV = plan<127>({kOirtVhf, kUhf, kCableS});
constexpr auto Russia_airtv = plan<72>({kOirtVhf, kUhf});
constexpr auto Russia_catv = plan<72>({kOirtVhf, kRussiaCable, kUhf});
constexpr auto Thailand_airtv = plan<71>({kCcirVhf, kUhf});
constexpr auto Turkey_catv = plan<127>({kCcirVhf, kUhf, kCableS});
constexpr auto UKAirtv = plan<72>({kUhf});
constexpr auto UKCatv = plan<72>({kUkCable, kUhf});

// Countries that broadcast and cable by the same published plan share its words.
constexpr const uint32_t* BrazilCatv = kNtscCable116.data();
constexpr const uint32_t* NtscNCatv = kNtscCable116.data();
constexpr const uint32_t* Egypt_catv = kCcirCable.data();
constexpr const uint32_t* India_catv = kCcirCable.data();
constexpr const uint32_t* Israel_catv = kCcirCable.data();
constexpr const uint32_t* Nertherland_Catv = kCcirCable.data();
constexpr const uint32_t* Switzerland_catv = kCcirCable.data();
constexpr const uint32_t* India_airtv = kCcirAir.data();
constexpr const uint32_t* Nertherland_Airtv = kCcirAir.data();
constexpr const uint32_t* Singpore_airtv = kCcirAir.data();
constexpr const uint32_t* Switzerland_airtv = kCcirAir.data();

}  // namespace

#define TV_PLAN(name) \
    { #name, &(name)[0] }
const TVPlan kTVPlans[] = {
    TV_PLAN(Australia_tv),       TV_PLAN(BrazilCatv),        TV_PLAN(Czech_Air),
    TV_PLAN(Czech_Catv),         TV_PLAN(Egypt_catv),        TV_PLAN(France_1Airtv),
    TV_PLAN(France_lCatv),       TV_PLAN(India_airtv),       TV_PLAN(India_catv),
    TV_PLAN(Ireland_SAfrica_TV), TV_PLAN(Israel_catv),       TV_PLAN(Italy_airtv),
    TV_PLAN(Italy_catv),         TV_PLAN(Nertherland_Airtv), TV_PLAN(Nertherland_Catv),
    TV_PLAN(NewZealand_TV),      TV_PLAN(NtscAirtv),         TV_PLAN(NtscJAirtv),
    TV_PLAN(NtscJCatv),          TV_PLAN(NtscMCatv),         TV_PLAN(NtscNCatv),
    TV_PLAN(Pakistan_catv),      TV_PLAN(Poland_TV),         TV_PLAN(Russia_airtv),
    TV_PLAN(Russia_catv),        TV_PLAN(STAND_CH_TABLE0),   TV_PLAN(STAND_CH_TABLE1),
    TV_PLAN(STAND_CH_TABLE2),    TV_PLAN(STAND_CH_TABLE3),   TV_PLAN(Singpore_airtv),
    TV_PLAN(Switzerland_airtv),  TV_PLAN(Switzerland_catv),  TV_PLAN(Thailand_airtv),
    TV_PLAN(Turkey_catv),        TV_PLAN(UKAirtv),           TV_PLAN(UKCatv),
};
const int kTVPlanCount = int(std::size(kTVPlans));

#define P(name) &(name)[0]
const uint32_t* const catv_tbl_array[kTVCountries] = {
    P(NtscNCatv),          P(Australia_tv),    P(STAND_CH_TABLE1), P(NtscNCatv),        P(STAND_CH_TABLE1),
    P(NtscNCatv),          P(BrazilCatv),      P(STAND_CH_TABLE1), P(NtscMCatv),        P(STAND_CH_TABLE3),
    P(Czech_Catv),         P(STAND_CH_TABLE1), P(Egypt_catv),      P(STAND_CH_TABLE1),  P(France_lCatv),
    P(STAND_CH_TABLE1),    P(UKCatv),          P(STAND_CH_TABLE1), P(India_catv),       P(STAND_CH_TABLE1),
    P(Ireland_SAfrica_TV), P(Israel_catv),     P(Italy_catv),      P(NtscJCatv),        P(NtscMCatv),
    P(Nertherland_Catv),   P(STAND_CH_TABLE1), P(NewZealand_TV),   P(Pakistan_catv),    P(NtscMCatv),
    P(Poland_TV),          P(STAND_CH_TABLE1), P(STAND_CH_TABLE1), P(Russia_catv),      P(Ireland_SAfrica_TV),
    P(STAND_CH_TABLE1),    P(STAND_CH_TABLE1), P(STAND_CH_TABLE1), P(Switzerland_catv), P(NtscMCatv),
    P(STAND_CH_TABLE1),    P(Turkey_catv),     P(UKCatv),          P(NtscNCatv),        P(NtscMCatv),
};

const uint32_t* const air_tbl_array[kTVCountries] = {
    P(NtscAirtv),
    P(Australia_tv),
    P(STAND_CH_TABLE0),
    P(NtscAirtv),
    P(STAND_CH_TABLE0),
    P(NtscAirtv),
    P(NtscAirtv),
    P(STAND_CH_TABLE0),
    P(NtscAirtv),
    P(STAND_CH_TABLE2),
    P(Czech_Air),
    P(STAND_CH_TABLE0),
    P(STAND_CH_TABLE0),
    P(STAND_CH_TABLE0),
    P(France_1Airtv),
    P(STAND_CH_TABLE0),
    P(UKAirtv),
    P(STAND_CH_TABLE0),
    P(India_airtv),
    P(STAND_CH_TABLE0),
    P(Ireland_SAfrica_TV),
    P(STAND_CH_TABLE1),
    P(Italy_airtv),
    P(NtscJAirtv),
    P(NtscAirtv),
    P(Nertherland_Airtv),
    P(STAND_CH_TABLE0),
    P(NewZealand_TV),
    P(STAND_CH_TABLE0),
    P(NtscAirtv),
    P(Poland_TV),
    P(STAND_CH_TABLE0),
    P(STAND_CH_TABLE0),
    P(Russia_airtv),
    P(Ireland_SAfrica_TV),
    P(Singpore_airtv),
    P(STAND_CH_TABLE0),
    P(STAND_CH_TABLE0),
    P(Switzerland_airtv),
    P(NtscAirtv),
    P(Thailand_airtv),
    P(STAND_CH_TABLE0),
    P(UKAirtv),
    P(NtscAirtv),
    P(NtscAirtv),
};

const uint32_t Frequency[kTVCountries] = {
    1600, 1394, 1394, 1600, 1394, 1600, 1600, 1418, 1600, 1418,  // 0..9
    1418, 1394, 1394, 1394, 1307, 1394, 1354, 1418, 1394, 1394,  // 10..19
    1354, 1394, 1394, 1600, 1600, 1394, 1394, 1394, 1394, 1600,  // 20..29
    1394, 1394, 1394, 1418, 1354, 1394, 1394, 1394, 1394, 1600,  // 30..39
    1394, 1394, 1354, 1600, 1600,                                // 40..44
};

int TVPlan_Words(const uint32_t* plan) {
    int n = 0;
    while (plan[n] != kTVTableEnd) n++;
    return n + 1;
}
