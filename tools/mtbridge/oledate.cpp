/*
 * Converts between ISO text, calendar fields, OLE dates and seconds since 1970, with CivilTime as
 * the meeting point of most paths. Text is parsed into fields, which are range-checked before they
 * become a date; the way back splits the date into fields and prints them. The day arithmetic
 * comes from platform/calendar.h. No state is kept, and a function that returns false leaves its
 * output untouched.
 */
#include "tools/mtbridge/oledate.h"

#include <cmath>
#include <cstdio>

namespace mtb {

namespace {

namespace cal = velmora::calendar;
using cal::kSecondsPerDay;

bool Digits(std::string_view s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int month, int day) { return cal::DaysFromCivil(year, month, day); }

bool OleFromCivil(const CivilTime& t, double* date) {
  if (!cal::ValidCivil(t.year, t.month, t.day, t.hour, t.minute, t.second)) return false;
  const int64_t oleDay = cal::DaysFromCivil(t.year, t.month, t.day) - cal::kOleDayZero;
  *date = cal::OleFromDayAndSeconds(oleDay, t.hour * 3600 + t.minute * 60 + t.second);
  return true;
}

bool CivilFromOle(double date, CivilTime* t) {
  int64_t day = 0, secs = 0;
  if (!cal::SplitOle(date, &day, &secs)) return false;
  int64_t y;
  cal::CivilFromDays(day, &y, &t->month, &t->day);
  t->year = static_cast<int>(y);
  t->hour = static_cast<int>(secs / 3600);
  t->minute = static_cast<int>(secs / 60 % 60);
  t->second = static_cast<int>(secs % 60);
  return true;
}

bool OleFromIso(std::string_view s, double* date) {
  CivilTime t{};
  if (s.size() < 10 || !Digits(s, 0, 4, &t.year) || s[4] != '-' || !Digits(s, 5, 2, &t.month) ||
      s[7] != '-' || !Digits(s, 8, 2, &t.day))
    return false;
  double fraction = 0.0;
  if (s.size() > 10) {
    // The size test comes before s[13] is read. It also refuses an hour without minutes:
    // "2026-12-18T14" has 13 characters and fails.
    if ((s[10] != 'T' && s[10] != ' ') || !Digits(s, 11, 2, &t.hour) || s.size() < 16 || s[13] != ':' ||
        !Digits(s, 14, 2, &t.minute))
      return false;
    size_t at = 16;
    if (at < s.size()) {
      if (s[at] != ':' || !Digits(s, at + 1, 2, &t.second)) return false;
      at += 3;
      if (at < s.size()) {
        if (s[at] != '.' || at + 1 == s.size()) return false;
        double scale = 0.1;
        for (size_t i = at + 1; i < s.size(); ++i, scale /= 10) {
          if (s[i] < '0' || s[i] > '9') return false;
          fraction += (s[i] - '0') * scale;
        }
      }
    }
  }
  double d;
  if (!OleFromCivil(t, &d)) return false;
  if (fraction > 0) {
    // The fraction moves forward in the day, whichever side of day 0.
    const double f = fraction / kSecondsPerDay;
    // Half a second after 1899-12-29 06:00 (-1.25) is about -1.2500058: before day 0 a later time
    // of day is a more negative number, so the fraction is subtracted.
    d = d >= 0 ? d + f : d - f;
  }
  *date = d;
  return true;
}

std::string IsoFromOle(double date) {
  CivilTime t;
  if (!CivilFromOle(date, &t)) return "invalid";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

double OleFromCalendarSeconds(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 need a floor. For -1, days is 0 and rest
  // is -1; this makes them -1 and 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  return cal::OleFromDayAndSeconds(days - cal::kOleDayZero, rest);
}

bool CalendarSecondsFromOle(double date, int64_t* seconds) {
  CivilTime t;
  if (!CivilFromOle(date, &t)) return false;
  *seconds = DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
  return true;
}

}  // namespace mtb
