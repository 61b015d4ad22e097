// The TV channel plans of the 45 supported countries: per country a cable plan, an air (broadcast)
// plan and the frequency a sweep starts from. Constant data, read by the scans of any thread.
//
// A plan is an array of 32-bit words: word 0 is unused (0), word n is the picture carrier of channel
// number n in 1/16 MHz (0 for a number the plan does not use), and the word kTVTableEnd ends it.
#pragma once

#include <cstdint>

inline constexpr int kTVCountries = 45;
inline constexpr int kTVDefaultCountry = 39;
inline constexpr uint32_t kTVTableEnd = 0xF0FF;
// Where a sweep ends when none is given: 902.125 MHz.
inline constexpr uint32_t kTVSweepEnd = 14434;

// Indexed by country 0..44.
extern const uint32_t* const catv_tbl_array[kTVCountries];
extern const uint32_t* const air_tbl_array[kTVCountries];
extern const uint32_t Frequency[kTVCountries];  // sweep start, 1/16 MHz

// Every plan once, by the name the country rows use.
struct TVPlan {
    const char* tp_name;
    const uint32_t* tp_words;
};
extern const TVPlan kTVPlans[];
extern const int kTVPlanCount;

// The words of a plan up to and including its end word.
int TVPlan_Words(const uint32_t* plan);
