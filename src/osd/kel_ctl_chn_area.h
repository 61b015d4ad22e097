// Channel-table area lists: the operators of each of the seven areas with the built-in channel table
// each one uses, and the owner's current choice of area and operator. A control-protocol client
// chooses and reads the choice; the settings bridge stores it and applies its table to both tuners.
//
// The seven areas' operator lists are also the records of menu controls 18 to 24, which no page
// focuses or draws: they stand as the table the choice is read from.
//
// The choice lives in memory only (start: area 0, operator 0, table "0", the tuners' table at
// start-up). It is written by the network thread and read by it and by the settings bridge, which
// that thread calls: one thread, no lock.
#pragma once

#include <cstdint>

#include "osd/kel_dvs_ctl.h"

inline constexpr int kChnAreaCount = 7;
inline constexpr int kChnAreaMaxOperators = 9;

struct AreaOpra {
    uint8_t area;       // 0..6
    uint8_t operator_;  // 0 .. the area's operator count - 1
    char table_no[10];  // the operator's table number as decimal text
};
extern AreaOpra gAreaOpra;

// Operators of an area (9, 9, 7, 8, 9, 8, 7).
extern const uint8_t kChnAreaOperators[kChnAreaCount];

// An area above 5 becomes 6; an operator at or above its area's count - 1 becomes count - 1.
void Chn_Area_Clamp(uint8_t* area, uint8_t* operator_);
// Takes the choice into gAreaOpra, clamped as above, with its operator's table number.
void Chn_Area_Choose(uint8_t area, uint8_t operator_);

// One area's operator list (the record of control 18 + area): each operator an item whose user
// field holds its table number as decimal text.
struct ChnAreaList {
    uint8_t area;
    uint8_t count;
    uint8_t current;
    CtlStatic* items;
};
// Filled, and controls 18 to 24 (kind 4) registered, by KelOsdCreat_Chn_Lev2ListBox.
extern ChnAreaList gCtlChnAreaListBox[kChnAreaCount];
