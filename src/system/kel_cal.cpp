// Month calendar.
#include "system/kel_cal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "board/board.h"
#include "system/kel_debug.h"

// Lays one month out in a shared grid and answers questions about its days. cal_main fills the
// grid and findday searches whichever month was laid out last, so the layout must come first;
// Locate_Day does both in that order. daytoweek leaves the grid alone and counts from the weekday
// it is given.
static const char KEL_MODULE[] = "src/app/kel_cal";

int gdays[kCalCells];
int gweekthefirstdayofmonth;
int gweek;

static const int days_in_month[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// September 1752: the 1st is a Tuesday and the 2nd is followed by the 14th.
static const int sep1752[21] = {0,  0,  1,  2,  14, 15, 16, 17, 18, 19, 20,
                                21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
static constexpr int kSep1752First = 2;

static bool is_sep1752(int year, int month) {
    return year == 1752 && month == 9;
}

static bool leap_year(long long year) {
    if (year <= 1752) return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap days of the years 1..y: the Julian rule, less the century years after 1700 that the Gregorian
// rule drops.
static long long leap_days(long long y) {
    // For y = 2000 the terms are 500 - 3 + 1 = 498: 1800, 1900 and 2000 are taken off, and 2000 is
    // put back as a multiple of 400.
    return y / 4 - (y > 1700 ? y / 100 - 17 : 0) + (y > 1600 ? (y - 1600) / 400 : 0);
}

static int weekday_of_first(long long year, int month) {
    long long day_of_year = 1;
    for (int m = 1; m < month; m++) day_of_year += days_in_month[m];
    if (month > 2 && leap_year(year)) day_of_year++;
    long long t = (year - 1) * 365 + leap_days(year - 1) + day_of_year;
    // 1 January of year 1 was a Saturday; 3 to 13 September 1752 are skipped.
    if (t <= 639786) return int((t + 5) % 7);
    // t counts the 11 dropped days as if they had existed, so later dates take them off: 5 - 11 =
    // -6. 1 October 1752 has t = 639827, and 639821 % 7 = 0 is a Sunday.
    if (t > 639797) return int((t - 6) % 7);
    return 4;
}

int cal_main(int today, int year, int month) {
    if (today) {
        time_t now = board_time();
        struct tm tm;
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
    } else if (month == 0) {
        // The grid keeps the month laid out before, and Locate_Day then searches that one.
        return 0;
    }
    if (month < 0 || month > 12 || year < 1) return -1;

    std::fill(gdays, gdays + kCalCells, 0);
    if (is_sep1752(year, month)) {
        std::copy(std::begin(sep1752), std::end(sep1752), gdays);
        gweekthefirstdayofmonth = kSep1752First;
        gweek = 3;
        return 0;
    }
    int first = weekday_of_first(year, month);
    gweekthefirstdayofmonth = first;
    int n = days_in_month[month] + (month == 2 && leap_year(year) ? 1 : 0);
    for (int d = 1; d <= n; d++) gdays[first + d - 1] = d;
    return 0;
}

int findday(int day, int mode) {
    // Such a day is only logged and the search goes on with it as given: day 0 with CAL_PREV
    // yields the month's last day.
    if (day < 1 || day > 31) {
        flockfile(stdout);
        KEL_LOCATION();
        Kel_Printf(LOG_DEBUG, "error:the day range is [1,31]\n");
        funlockfile(stdout);
    }
    int last = *std::max_element(gdays, gdays + kCalCells);
    if (mode == CAL_NEXT) {
        for (int cell : gdays)
            if (cell != 0 && cell > day) return cell;
        return 1;
    }
    if (mode == CAL_PREV) {
        for (int i = kCalCells - 1; i >= 0; i--)
            if (gdays[i] != 0 && gdays[i] < day) return gdays[i];
        return last;
    }
    for (int cell : gdays)
        if (cell != 0 && cell >= day) return cell;
    return last;
}

int Locate_Day(int today, int day, int mode, int year, int month) {
    if (cal_main(today, year, month) != 0) return -1;
    return findday(day, mode);
}

int daytoweek(int day, int year, int month, int first_weekday) {
    long long position;
    if (is_sep1752(year, month)) {
        // The 14th is the third entry from the 1st, so position 2, and with a first weekday of 2
        // it falls on 4, a Thursday. A dropped day counts as position 0.
        const int* found = std::find(sep1752 + 2, std::end(sep1752), day);
        position = found == std::end(sep1752) ? 0 : found - (sep1752 + 2);
    } else {
        position = (long long)day - 1;
    }
    // The second modulo keeps days below 1 within 0..6: day 0 of a month starting on Sunday gives
    // -1, then 6.
    return int(((position + first_weekday) % 7 + 7) % 7);
}
