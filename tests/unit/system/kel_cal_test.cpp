/*
 * Checks the month grid, weekday and day-stepping functions against the ncal program and against
 * fixed cases. cal_main leaves its result in the globals gdays and gweekthefirstdayofmonth, so
 * tests call it before reading them or passing the first weekday to daytoweek. Locate_Day gets its
 * year and month as arguments and needs no such call. Weekdays count from 0 for Sunday, and
 * September 1752 jumps from the 2nd to the 14th.
 */
#include "system/kel_cal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// The month as ncal prints it (Sunday first, British change-over in 1752): the 42 cells, 0 empty.
std::vector<int> ncal_grid(int month, int year) {
    // LC_ALL=C keeps the layout independent of the user's locale, and -s GB selects the British
    // change-over whatever the country.
    std::string command = "LC_ALL=C ncal -b -s GB " + std::to_string(month) + " " + std::to_string(year);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::vector<std::string> lines;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
    pclose(p);
    std::vector<int> cells;
    // Rows 0 and 1 are the month title and the weekday names.
    for (size_t row = 2; row < lines.size(); row++) {
        for (int col = 0; col < 7; col++) {
            // A cell is two characters and a separator, so column 5 starts at character 15. A line
            // that ends earlier gives an empty cell, stored as 0.
            std::string cell = lines[row].size() > size_t(col * 3) ? lines[row].substr(col * 3, 2) : "";
            cells.push_back(cell.find_first_of("0123456789") == std::string::npos ? 0 : std::stoi(cell));
        }
    }
    return cells;
}

bool ncal_present() {
    return system("command -v ncal >/dev/null 2>&1") == 0;
}

TEST(Calendar, EveryMonthAgreesWithNcal) {
    if (!ncal_present()) GTEST_SKIP() << "ncal is not installed (scripts/install-deps)";
    const int years[] = {1,    2,    4,    100,  101,  400,  1000, 1600, 1700, 1751, 1752,
                         1753, 1800, 1900, 1999, 2000, 2001, 2013, 2024, 2037, 2100, 2400};
    for (int year : years) {
        for (int month = 1; month <= 12; month++) {
            SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
            std::vector<int> expected = ncal_grid(month, year);
            // Must stop the test on a failed or odd ncal run, because the search for day 1 below
            // has no bound of its own.
            ASSERT_EQ(expected.size(), size_t(kCalCells));
            ASSERT_EQ(cal_main(0, year, month), 0);
            EXPECT_EQ(std::vector<int>(gdays, gdays + kCalCells), expected);
            int first_column = 0;
            while (expected[first_column] != 1) first_column++;
            EXPECT_EQ(gweekthefirstdayofmonth, first_column);
            // Every day's weekday is its column in ncal's grid.
            for (int cell = 0; cell < kCalCells; cell++) {
                if (expected[cell] == 0) continue;
                EXPECT_EQ(daytoweek(expected[cell], year, month, gweekthefirstdayofmonth), cell % 7);
            }
        }
    }
}

TEST(Calendar, MonthsOutsideTheCalendarLeaveTheGrid) {
    ASSERT_EQ(cal_main(0, 2013, 3), 0);
    std::vector<int> march(gdays, gdays + kCalCells);
    EXPECT_EQ(cal_main(0, 2013, 13), -1);
    EXPECT_EQ(cal_main(0, 2013, -1), -1);
    EXPECT_EQ(cal_main(0, 0, 5), -1);
    // Month 0 is reported as success, unlike 13 and -1, yet it leaves the March grid in place just
    // as they do.
    EXPECT_EQ(cal_main(0, 2013, 0), 0);
    EXPECT_EQ(std::vector<int>(gdays, gdays + kCalCells), march);
    EXPECT_EQ(gweekthefirstdayofmonth, 5);
    EXPECT_EQ(Locate_Day(0, 5, CAL_CLAMP, 2013, 13), -1);
}

TEST(Calendar, MarchTwentyThirteenStartsOnFriday) {
    ASSERT_EQ(cal_main(0, 2013, 3), 0);
    EXPECT_EQ(gweekthefirstdayofmonth, 5);
    EXPECT_EQ(gdays[5], 1);
    // The 1st sits in cell 5, so day d is in cell d + 4 and the 31st in cell 35, the first of the
    // sixth row.
    EXPECT_EQ(gdays[35], 31);
}

TEST(Calendar, FindDayModes) {
    struct Case {
        // CAL_CLAMP moves a day to one the month has: 32 April becomes 30, and 3 to 13 September
        // 1752 become 14. CAL_NEXT and CAL_PREV step one day and wrap within the same month, so 30
        // April goes to 1 and 1 April to 30. February 1700 has 29 days, being before the
        // change-over.
        int year, month, day, mode, expected;
    } cases[] = {
        {2013, 4, 31, CAL_CLAMP, 30}, {2013, 4, 15, CAL_CLAMP, 15}, {2013, 4, 30, CAL_NEXT, 1},
        {2013, 4, 1, CAL_PREV, 30},   {2013, 4, 14, CAL_NEXT, 15},  {2013, 4, 14, CAL_PREV, 13},
        {2013, 9, 2, CAL_PREV, 1},  // the 1st is a Sunday
        {2000, 2, 30, CAL_CLAMP, 29}, {1900, 2, 29, CAL_CLAMP, 28}, {1700, 2, 30, CAL_CLAMP, 29},
        {1752, 9, 3, CAL_CLAMP, 14},  {1752, 9, 13, CAL_CLAMP, 14}, {1752, 9, 2, CAL_NEXT, 14},
        {1752, 9, 14, CAL_PREV, 2},   {1752, 9, 1, CAL_PREV, 30},   {1752, 9, 30, CAL_NEXT, 1},
        {2013, 4, 0, CAL_CLAMP, 1},   {2013, 4, 32, CAL_CLAMP, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
                     " mode " + std::to_string(c.mode));
        EXPECT_EQ(Locate_Day(0, c.day, c.mode, c.year, c.month), c.expected);
    }
}

TEST(Calendar, WeekdaysAroundTheChangeOver) {
    ASSERT_EQ(cal_main(0, 1752, 9), 0);
    EXPECT_EQ(gweekthefirstdayofmonth, 2);
    EXPECT_EQ(gweek, 3);
    EXPECT_EQ(daytoweek(2, 1752, 9, gweekthefirstdayofmonth), 3);
    // The weekday runs on across the dropped dates: the 2nd is a Wednesday (3) and the 14th the
    // Thursday (4) after it.
    EXPECT_EQ(daytoweek(14, 1752, 9, gweekthefirstdayofmonth), 4);
    EXPECT_EQ(daytoweek(30, 1752, 9, gweekthefirstdayofmonth), 6);
    ASSERT_EQ(cal_main(0, 1752, 10), 0);
    EXPECT_EQ(gweekthefirstdayofmonth, 0);
    ASSERT_EQ(cal_main(0, 1752, 8), 0);
    EXPECT_EQ(gweekthefirstdayofmonth, 6);
}
}  // namespace
