// Calendar dates as text (ISO 8601, "2026-12-18T14:00:00") and as OLE
// automation dates (days since 1899-12-30 00:00 as a double), the form the
// trading host's exports take. Plain calendar arithmetic: no time zone is
// applied in either direction, the time is taken as written.
//
// OLE dates before day 0 count their whole days backwards while the fraction
// still counts forward in the day: -1.25 is 1899-12-29 06:00, not 1899-12-28
// 18:00. The range is that of the OLE calls: years 100 to 9999.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/calendar.h"

namespace mtb {

struct CivilTime {
  int year, month, day;
  int hour, minute, second;
};

constexpr double kOleEpoch1970 = 25569.0;  // 1970-01-01 as an OLE date
// The range of platform/calendar.h, which does the arithmetic.
constexpr double kOleMin = velmora::calendar::kOleMin;  // 0100-01-01
constexpr double kOleMax = velmora::calendar::kOleMax;  // the end of 9999-12-31

// Days from 1970-01-01 to the date (negative before it).
int64_t DaysFromCivil(int64_t year, int month, int day);

// False when a field is out of range (month 13, 29 February of a common
// year, hour 24, year outside 100..9999).
bool OleFromCivil(const CivilTime& t, double* date);

// The calendar time, rounded to the nearest second. False for NaN, infinite
// or out-of-range dates.
bool CivilFromOle(double date, CivilTime* t);

// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" or with
// fractional seconds ("...:SS.fff"); a blank may stand for the 'T'. No zone
// suffix is accepted: times are the host's and are taken as written.
bool OleFromIso(std::string_view text, double* date);

// "YYYY-MM-DDTHH:MM:SS", rounded to the nearest second; "invalid" when the
// date has no calendar form.
std::string IsoFromOle(double date);

// Calendar seconds since 1970-01-01 00:00 (no zone) and OLE dates. The
// conversion to seconds rounds to the nearest second; the one back is exact
// in the OLE sense (negative days count back, the fraction forward).
double OleFromCalendarSeconds(int64_t seconds);
bool CalendarSecondsFromOle(double date, int64_t* seconds);

}  // namespace mtb
