// Month calendar of the menu's date pages: a month laid out as 6 weeks of 7 days, Sunday first, with
// the Julian calendar up to 1752, the Gregorian one after it and the September 1752 change-over
// (the 3rd to the 13th never happened).
//
// Callers: the menu's key-procedure thread only, one key at a time; the grid and the weekdays are
// shared tables without a lock.
#pragma once

inline constexpr int kCalCells = 42;

// The month last laid out: a day number per cell, 0 for an empty cell.
extern int gdays[kCalCells];
// Weekday (0 Sunday .. 6 Saturday) of the 1st of the month last laid out.
extern int gweekthefirstdayofmonth;
// Weekday of the day the calling page has selected; the pages store daytoweek's result here.
extern int gweek;

enum CalFindMode { CAL_NEXT = 0, CAL_PREV = 1, CAL_CLAMP = 2 };

// Lays a month out into gdays. A non-zero `today` takes the board clock's year and month instead of
// the arguments; month 0 (without `today`) changes nothing. 0, or -1 with the grid unchanged for a
// month above 12 or below 0, or a year below 1.
int cal_main(int today, int year, int month);
// A day of the month in gdays: CAL_NEXT the next day after `day` (1 after the last); CAL_PREV the day
// before (the last before the 1st); any other mode the first day not before `day` (the last when
// there is none), which also moves a missing September 1752 day onto the 14th.
int findday(int day, int mode);
// cal_main, then findday; -1 when cal_main refuses the month.
int Locate_Day(int today, int day, int mode, int year, int month);
// Weekday of `day` given the weekday of the month's 1st.
int daytoweek(int day, int year, int month, int first_weekday);
