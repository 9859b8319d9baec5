// The calendar of OLE automation dates (days since 1899-12-30 00:00 as a
// double), shared by the POSIX stand-ins of the Win32 date calls and by
// mtbridge's date texts. Plain proleptic Gregorian arithmetic, no time zone.
//
// Before day 0 the whole days count backwards while the fraction still
// counts forward in the day: -1.25 is 1899-12-29 06:00. The range is that of
// the OLE calls: years 100 to 9999, to the second.
#pragma once

#include <cmath>
#include <cstdint>

namespace velmora::calendar {

constexpr int64_t kSecondsPerDay = 86400;
// Day 0 of OLE dates, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kOleDayZero = -25569;
constexpr double kOleMin = -657434.0;          // 0100-01-01 00:00:00
constexpr double kOleMax = 2958465.99999999;  // the end of 9999-12-31
constexpr int kFirstYear = 100;
constexpr int kLastYear = 9999;

constexpr bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Days from 1970-01-01 to the date (negative before it): 400-year eras of
// 146097 days, with years starting on 1 March so that the leap day ends one.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day counted from 1970-01-01.
constexpr void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// A calendar time the OLE calls accept: year 100..9999, a real day of its
// month, 00:00:00..23:59:59.
constexpr bool ValidCivil(int64_t year, int month, int day, int hour, int minute, int second) {
  return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
         second >= 0 && second <= 59;
}

// The OLE date of a whole OLE day and the seconds into it.
inline double OleFromDayAndSeconds(int64_t oleDay, int64_t secondsOfDay) {
  const double frac = static_cast<double>(secondsOfDay) / static_cast<double>(kSecondsPerDay);
  return oleDay >= 0 ? static_cast<double>(oleDay) + frac : static_cast<double>(oleDay) - frac;
}

// An OLE date as its calendar day (counted from 1970-01-01) and seconds into
// it, rounded to the nearest second. False for NaN, infinite and
// out-of-range dates, and for one that rounds past the end of 9999.
inline bool SplitOle(double date, int64_t* unixDay, int64_t* secondsOfDay) {
  if (!std::isfinite(date) || date < kOleMin || date > kOleMax) return false;
  const double whole = std::trunc(date);
  int64_t oleDay = static_cast<int64_t>(whole);
  int64_t secs = static_cast<int64_t>(std::floor(std::fabs(date - whole) * kSecondsPerDay + 0.5));
  // Rounded up to the end of the day: that is the next calendar day, in
  // either direction of the OLE day count (day -1 ends where day 0 starts).
  if (secs >= kSecondsPerDay) {
    secs -= kSecondsPerDay;
    oleDay += 1;
  }
  if (oleDay + kOleDayZero > DaysFromCivil(kLastYear, 12, 31)) return false;
  *unixDay = oleDay + kOleDayZero;
  *secondsOfDay = secs;
  return true;
}

}  // namespace velmora::calendar
