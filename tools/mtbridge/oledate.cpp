#include "tools/mtbridge/oledate.h"

#include <cmath>
#include <cstdio>

namespace mtb {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// The proleptic Gregorian calendar in 400-year eras (146097 days each),
// with years starting on 1 March so that the leap day ends the year.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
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

// OLE day 0 is 1899-12-30.
const int64_t kOleDayZero = -25569;

// Whole OLE day and seconds into that day, from calendar seconds.
double OleFromDayAndSeconds(int64_t oleDay, int64_t secondsOfDay) {
  const double frac = static_cast<double>(secondsOfDay) / static_cast<double>(kSecondsPerDay);
  return oleDay >= 0 ? static_cast<double>(oleDay) + frac : static_cast<double>(oleDay) - frac;
}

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

int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool OleFromCivil(const CivilTime& t, double* date) {
  if (t.year < 100 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59)
    return false;
  const int64_t oleDay = DaysFromCivil(t.year, t.month, t.day) - kOleDayZero;
  *date = OleFromDayAndSeconds(oleDay, t.hour * 3600 + t.minute * 60 + t.second);
  return true;
}

bool CivilFromOle(double date, CivilTime* t) {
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
  int64_t y;
  CivilFromDays(oleDay + kOleDayZero, &y, &t->month, &t->day);
  if (y < 100 || y > 9999) return false;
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
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  return OleFromDayAndSeconds(days - kOleDayZero, rest);
}

bool CalendarSecondsFromOle(double date, int64_t* seconds) {
  CivilTime t;
  if (!CivilFromOle(date, &t)) return false;
  *seconds = DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
  return true;
}

}  // namespace mtb
