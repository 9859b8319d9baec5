// Calendar conversions through the system's OLE automation calls, and the
// library's date conversions on top of them.
#include <gtest/gtest.h>

#include "win32/win32_support.h"

#include <oleauto.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "platform/platform.h"

namespace {

struct CalendarCase {
  uint16_t year, month, day, hour, minute, second;
  uint16_t dayOfWeek;  // 0 = Sunday
  double date;
};

// Day 0 is 1899-12-30. Before it the whole part counts back while the
// fraction still counts forward (-1.25 is 1899-12-29 06:00).
const CalendarCase kCalendar[] = {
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

PlatSystemTime Make(const CalendarCase& c) {
  PlatSystemTime st{};
  st.year = c.year;
  st.month = c.month;
  st.day = c.day;
  st.hour = c.hour;
  st.minute = c.minute;
  st.second = c.second;
  return st;
}

std::string Name(const CalendarCase& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

TEST(Win32Calendar, KnownDatesBothWays) {
  for (const CalendarCase& c : kCalendar) {
    SCOPED_TRACE(Name(c));
    const PlatSystemTime st = Make(c);
    double date = -999999.0;
    ASSERT_EQ(PlatSystemTimeToVariantTime(&st, &date), 1);
    EXPECT_NEAR(date, c.date, 1e-9);

    // The same answer as the system's own call with the same fields.
    SYSTEMTIME sys = {c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
    double direct = 0.0;
    ASSERT_NE(SystemTimeToVariantTime(&sys, &direct), 0);
    EXPECT_EQ(date, direct);

    PlatSystemTime back{};
    ASSERT_EQ(PlatVariantTimeToSystemTime(c.date, &back), 1);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
    EXPECT_EQ(back.milliseconds, 0);
  }
}

// Every fifth day from 1601 to 2400, at a time of day that moves through
// the day, counted on independently of any calendar code.
TEST(Win32Calendar, SweepAgreesWithADayCounter) {
  static const uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint16_t y = 1601, m = 1, d = 1;
  int64_t day = -109205;  // 1601-01-01
  int failures = 0;
  for (int step = 0; y < 2400 && failures < 10; ++step) {
    PlatSystemTime st{};
    st.year = y;
    st.month = m;
    st.day = d;
    st.hour = static_cast<uint16_t>(step % 24);
    st.minute = static_cast<uint16_t>(step * 7 % 60);
    st.second = static_cast<uint16_t>(step * 13 % 60);
    const double frac = (st.hour * 3600.0 + st.minute * 60.0 + st.second) / 86400.0;
    const double expected = day >= 0 ? day + frac : day - frac;
    double date = 0.0;
    PlatSystemTime back{};
    const bool ok = PlatSystemTimeToVariantTime(&st, &date) == 1 && std::fabs(date - expected) < 1e-8 &&
                    PlatVariantTimeToSystemTime(date, &back) == 1 && back.year == y && back.month == m &&
                    back.day == d && back.hour == st.hour && back.minute == st.minute &&
                    back.second == st.second;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << y << "-" << m << "-" << d << " " << st.hour << ":" << st.minute << ":" << st.second
                    << " gave " << date << ", expected " << expected;
    }
    for (int k = 0; k < 5; ++k) {
      ++day;
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      if (++d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) {
        d = 1;
        if (++m > 12) {
          m = 1;
          ++y;
        }
      }
    }
  }
}

TEST(Win32Calendar, RefusesWhatTheSystemRefuses) {
  PlatSystemTime st{};
  st.year = 2023;
  st.month = 13;
  st.day = 1;
  double date = 0.0;
  EXPECT_EQ(PlatSystemTimeToVariantTime(&st, &date), 0);
  st.month = 1;
  st.day = 32;
  EXPECT_EQ(PlatSystemTimeToVariantTime(&st, &date), 0);
  st.day = 1;
  st.year = 10000;
  EXPECT_EQ(PlatSystemTimeToVariantTime(&st, &date), 0);
  EXPECT_EQ(PlatSystemTimeToVariantTime(nullptr, &date), 0);
  EXPECT_EQ(PlatSystemTimeToVariantTime(&st, nullptr), 0);

  PlatSystemTime out{};
  EXPECT_EQ(PlatVariantTimeToSystemTime(-657435.0, &out), 0);  // before the year 100
  EXPECT_EQ(PlatVariantTimeToSystemTime(2958466.0, &out), 0);  // after 9999
  EXPECT_EQ(PlatVariantTimeToSystemTime(1.0, nullptr), 0);
}

// The library's conversions over the system's epoch.
class Win32DateConversion : public testing::Test {
 protected:
  void SetUp() override {
    block_ = {};
    velmora::g_block = &block_;
  }
  void TearDown() override { velmora::g_block = nullptr; }
  velmora::BridgeBlock block_;
};

TEST_F(Win32DateConversion, EpochIsTheSystemsDateOf1970) { EXPECT_EQ(velmora::EpochDate(), 25569.0); }

TEST_F(Win32DateConversion, TerminalSecondsLandOnTheirCalendarTime) {
  struct Case {
    int32_t seconds;
    uint16_t year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {1, 1970, 1, 1, 0, 0, 1},
      {60, 1970, 1, 1, 0, 1, 0},
      {86400, 1970, 1, 2, 0, 0, 0},
      {-86400, 1969, 12, 31, 0, 0, 0},
      {1700000000, 2023, 11, 14, 22, 13, 20},
      {2147483647, 2038, 1, 19, 3, 14, 7},
      {-2147483647, 1901, 12, 13, 20, 45, 53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const double date = velmora::DateFromTerminalSeconds(c.seconds);
    PlatSystemTime st{};
    ASSERT_EQ(PlatVariantTimeToSystemTime(date, &st), 1);
    EXPECT_EQ(st.year, c.year);
    EXPECT_EQ(st.month, c.month);
    EXPECT_EQ(st.day, c.day);
    EXPECT_EQ(st.hour, c.hour);
    EXPECT_EQ(st.minute, c.minute);
    EXPECT_EQ(st.second, c.second);

    // Back again: truncation may lose the last second, never more, and
    // never gains one.
    const int32_t back = velmora::TerminalSecondsFromDate(date);
    EXPECT_LE(back, c.seconds);
    EXPECT_GE(back, c.seconds - 1);
  }
  EXPECT_EQ(velmora::TerminalSecondsFromDate(velmora::DateFromTerminalSeconds(60)), 59);
  EXPECT_EQ(velmora::TerminalSecondsFromDate(velmora::DateFromTerminalSeconds(1)), 0);
  EXPECT_EQ(velmora::TerminalSecondsFromDate(velmora::DateFromTerminalSeconds(86400)), 86400);
}

TEST_F(Win32DateConversion, ShiftAppliesBothWays) {
  velmora::StoreRelaxed(block_.timeShift, -3600);
  EXPECT_EQ(velmora::DateFromTerminalSeconds(86400), (86400 - 3600) / 86400.0 + 25569.0);
  EXPECT_EQ(velmora::DateFromTerminalSeconds(0), 0.0);
  velmora::StoreRelaxed(block_.timeShift, 3600);
  EXPECT_EQ(velmora::TerminalSecondsFromDate(25569.0 + 1.0), 86400 - 3600);
  velmora::StoreRelaxed(block_.timeShift, 0);
  EXPECT_EQ(velmora::TerminalSecondsFromDate(25569.0 - 0.5), -43200);
}

}  // namespace
