// Channel-table area lists.
#include "kel_ctl_chn_area.h"

#include <cstdio>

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
    uint8_t last = uint8_t(kChnAreaOperators[*area] - 1);
    if (*operator_ >= last) *operator_ = last;
}

void Chn_Area_Choose(uint8_t area, uint8_t operator_) {
    Chn_Area_Clamp(&area, &operator_);
    gAreaOpra.area = area;
    gAreaOpra.operator_ = operator_;
    snprintf(gAreaOpra.table_no, sizeof gAreaOpra.table_no, "%d", kOperatorTables[area][operator_]);
}
