// Known calendar dates and their OLE automation dates: the table both
// builds' calendar tests run (the platform's own calendar natively, the
// system's OLE automation calls on Windows).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace testsupport {

struct CalendarCase {
  uint16_t year, month, day, hour, minute, second;
  uint16_t dayOfWeek;  // 0 = Sunday
  double date;
};

// Day 0 is 1899-12-30. Before it the whole part counts back while the
// fraction still counts forward (-1.25 is 1899-12-29 06:00).
inline constexpr CalendarCase kCalendar[] = {
    {1899, 12, 30, 0, 0, 0, 6, 0.0},
    {1899, 12, 31, 0, 0, 0, 0, 1.0},
    {1899, 12, 29, 0, 0, 0, 5, -1.0},
    {1899, 12, 29, 6, 0, 0, 5, -1.25},
    {1899, 12, 28, 12, 0, 0, 4, -2.5},
    {1800, 1, 1, 0, 0, 0, 3, -36522.0},
    {1601, 1, 1, 0, 0, 0, 1, -109205.0},
    {100, 1, 1, 0, 0, 0, 5, -657434.0},
    {1900, 1, 1, 0, 0, 0, 1, 2.0},
    {1900, 2, 28, 0, 0, 0, 3, 60.0},  // 1900 is no leap year
    {1900, 3, 1, 0, 0, 0, 4, 61.0},
    {1970, 1, 1, 0, 0, 0, 4, 25569.0},
    {2000, 2, 29, 0, 0, 0, 2, 36585.0},
    {2000, 3, 1, 0, 0, 0, 3, 36586.0},
    {2024, 2, 29, 12, 0, 0, 4, 45351.5},
    {2038, 1, 19, 3, 14, 7, 2, 50424.13480324074},
    {2100, 2, 28, 23, 59, 59, 0, 73109.99998842593},
    {9999, 12, 31, 0, 0, 0, 5, 2958465.0},
};

// The case's calendar fields as the platform takes them.
inline PlatSystemTime FieldsOf(const CalendarCase& c) {
  PlatSystemTime st{};
  st.year = c.year;
  st.month = c.month;
  st.day = c.day;
  st.hour = c.hour;
  st.minute = c.minute;
  st.second = c.second;
  return st;
}

}  // namespace testsupport
