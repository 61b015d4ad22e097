// Channel-table area lists.
#include "osd/kel_ctl_chn_area.h"

#include <cstdio>

#include "osd/kel_dvs_ctl_creat.h"

// Holds the chosen area and operator together with the channel table that the pair stands for.
// Chn_Area_Choose clamps the pair, looks its number up in kOperatorTables and stores it as text in
// gAreaOpra. KelOsdCreat_Chn_Lev2ListBox lays the same table out as control records, which do not
// depend on the choice.
AreaOpra gAreaOpra = {0, 0, "0"};

const uint8_t kChnAreaOperators[kChnAreaCount] = {9, 9, 7, 8, 9, 8, 7};

// The table number of each operator, by area.
static const uint8_t kOperatorTables[kChnAreaCount][kChnAreaMaxOperators] = {
    {0, 1, 1, 0, 0, 0, 0, 1, 0}, {2, 2, 2, 1, 9, 0, 10, 7, 2}, {0, 1, 2, 2, 0, 2, 2},
    {3, 0, 3, 11, 2, 0, 12, 3},  {3, 3, 4, 5, 4, 6, 0, 1, 1},  {8, 2, 1, 13, 1, 1, 0, 0},
    {1, 16, 17, 2, 14, 0, 15},
};

void Chn_Area_Clamp(uint8_t* area, uint8_t* operator_) {
    if (*area > 5) *area = 6;
    // The area is limited first because it indexes the counts. Area 9 with operator 12 becomes
    // area 6, last 6, operator 6, which is table 15.
    uint8_t last = uint8_t(kChnAreaOperators[*area] - 1);
    if (*operator_ >= last) *operator_ = last;
}

void Chn_Area_Choose(uint8_t area, uint8_t operator_) {
    Chn_Area_Clamp(&area, &operator_);
    gAreaOpra.area = area;
    gAreaOpra.operator_ = operator_;
    snprintf(gAreaOpra.table_no, sizeof gAreaOpra.table_no, "%d", kOperatorTables[area][operator_]);
}

ChnAreaList gCtlChnAreaListBox[kChnAreaCount];

// No page gives these controls the focus: a message that reaches one anyway is only logged.
static int OsdCtl_ChnArea_ListBox_Porc(int id, int, void*, const OsdMsg*) {
    return Ctl_MsgTypeError(id);
}

void KelOsdCreat_Chn_Lev2ListBox() {
    // Static, because the registered lists keep pointing to these items and number texts after the
    // return.
    static CtlStatic items[kChnAreaCount][kChnAreaMaxOperators];
    static char numbers[kChnAreaCount][kChnAreaMaxOperators][4];
    for (int area = 0; area < kChnAreaCount; area++) {
        for (int op = 0; op < kChnAreaOperators[area]; op++) {
            snprintf(numbers[area][op], sizeof numbers[area][op], "%d", kOperatorTables[area][op]);
            items[area][op] = {0, {}, nullptr, nullptr, numbers[area][op]};
        }
        gCtlChnAreaListBox[area] = {uint8_t(area), kChnAreaOperators[area], 0, items[area]};
        Osd_Ctl_Register(18 + area, 4, OsdCtl_ChnArea_ListBox_Porc, &gCtlChnAreaListBox[area]);
    }
}
