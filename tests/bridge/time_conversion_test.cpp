// Terminal seconds against host dates through the attached block's timeShift,
// and the platform's calendar under them: the same table and sweep in both
// builds (the POSIX calendar natively, the system's OLE automation calls on
// Windows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "platform/platform.h"
#include "support/calendar_cases.h"

using namespace velmora;
using testsupport::CalendarCase;
using testsupport::kCalendar;

namespace {

constexpr double E = 25569.0;  // 1970-01-01 as an OLE date
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TimeConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAttachedBlock(&block_); }
  void TearDown() override { SetAttachedBlock(nullptr); }
  void Shift(int32_t s) { StoreRelaxed(block_.timeShift, s); }

  static inline BridgeBlock block_{};
};

TEST_F(TimeConversionTest, EpochIsTheSystemsDateOf1970) { EXPECT_EQ(EpochDate(), 25569.0); }

TEST_F(TimeConversionTest, DateFromTerminalSeconds) {
  struct Case {
    int32_t shift;
    int32_t seconds;
    double date;
  };
  const Case cases[] = {
      {0, 0, 0.0},
      {3600, 0, 0.0},  // 0 means "no time", whatever the shift
      {-3600, 0, 0.0},
      {0, 86400, E + 1.0},
      {-3600, 86400, (86400 - 3600) / 86400.0 + E},  // one hour short of E + 1
      {3600, -3600, E},                              // the shifted time is the epoch itself
      {0, -43200, E - 0.5},
      {0, 1700000000, 1700000000 / 86400.0 + E},
      // The sum is a 32-bit sum and wraps.
      {1, INT32_MAX, INT32_MIN / 86400.0 + E},
      {-1, INT32_MIN, INT32_MAX / 86400.0 + E},
      {INT32_MAX, INT32_MAX, -2 / 86400.0 + E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shift << " seconds " << c.seconds);
    Shift(c.shift);
    EXPECT_EQ(DateFromTerminalSeconds(c.seconds), c.date);
  }
}

TEST_F(TimeConversionTest, TerminalSecondsFromDate) {
  struct Case {
    int32_t shift;
    double date;
    int32_t seconds;
  };
  const Case cases[] = {
      {0, E, 0},
      {0, E + 1.0, 86400},
      {3600, E + 1.0, 86400 - 3600},
      {-3600, E + 1.0, 86400 + 3600},
      {0, E - 0.5, -43200},  // before the epoch: negative, truncated toward zero
      {0, E - 1.0 / 86400.0 / 2.0, 0},
      {0, E + 1.0 / 86400.0 / 2.0, 0},
      // Truncation, never rounding: just under a whole second stays below it.
      {0, E + 1.9 / 86400.0, 1},
      {0, E - 1.9 / 86400.0, -1},
      // The three products in order give these seconds; one product with
      // 86400.0 gives 1700000022 and 1700000061.
      {0, 0x1.6179da35dad52p+15, 1700000023},
      {0, 0x1.6179da6f8091ap+15, 1700000060},
      // Beyond the 32-bit range the count saturates instead of overflowing.
      {0, 0.0, -INT32_MAX},
      {0, 1e300, INT32_MAX},
      {0, kInf, INT32_MAX},
      {0, -1e300, -INT32_MAX},
      {0, -kInf, -INT32_MAX},
      {0, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shift << " date " << std::hexfloat << c.date);
    Shift(c.shift);
    EXPECT_EQ(TerminalSecondsFromDate(c.date), c.seconds);
  }
}

TEST_F(TimeConversionTest, ThereAndBackCanLoseOneSecond) {
  Shift(0);
  EXPECT_EQ(TerminalSecondsFromDate(DateFromTerminalSeconds(60)), 59);
  EXPECT_EQ(TerminalSecondsFromDate(DateFromTerminalSeconds(1)), 0);
  EXPECT_EQ(TerminalSecondsFromDate(DateFromTerminalSeconds(86400)), 86400);
  // The shift applies both ways and cancels.
  Shift(-7200);
  EXPECT_EQ(TerminalSecondsFromDate(DateFromTerminalSeconds(1700000023)), 1700000023);
}

TEST_F(TimeConversionTest, ShiftIsReadAtEveryCall) {
  Shift(0);
  EXPECT_EQ(DateFromTerminalSeconds(86400), E + 1.0);
  Shift(86400);  // the host corrected the shift in between
  EXPECT_EQ(DateFromTerminalSeconds(86400), E + 2.0);
  EXPECT_EQ(TerminalSecondsFromDate(E + 2.0), 86400);
  // No block attached: no shift.
  SetAttachedBlock(nullptr);
  EXPECT_EQ(DateFromTerminalSeconds(86400), E + 1.0);
  EXPECT_EQ(TerminalSecondsFromDate(E + 1.0), 86400);
}

TEST(TruncationTest, TowardZeroWithADefinedResultForEveryDouble) {
  struct Case32 {
    double v;
    int32_t r;
  };
  for (const Case32& c : {Case32{0.0, 0}, Case32{-0.0, 0}, Case32{1.9, 1}, Case32{-1.9, -1},
                          Case32{655.0, 655}, Case32{2147483646.9, 2147483646}, Case32{2147483647.0, INT32_MAX},
                          Case32{2147483647.5, INT32_MAX}, Case32{3e9, INT32_MAX}, Case32{kInf, INT32_MAX},
                          Case32{-2147483648.0, INT32_MIN}, Case32{-2147483648.9, INT32_MIN},
                          Case32{-3e9, INT32_MIN}, Case32{-kInf, INT32_MIN}, Case32{kNaN, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(TruncToInt32(c.v), c.r);
  }
  struct Case64 {
    double v;
    int64_t r;
  };
  for (const Case64& c :
       {Case64{3000000000.0, 3000000000LL}, Case64{-3000000000.9, -3000000000LL},
        Case64{0x1.fffffffffffffp+62, 0x7FFFFFFFFFFFFC00LL},  // the largest double below 2^63
        Case64{0x1p63, INT64_MAX}, Case64{1e300, INT64_MAX}, Case64{kInf, INT64_MAX},
        Case64{-0x1p63, INT64_MIN}, Case64{-1e300, INT64_MIN}, Case64{-kInf, INT64_MIN}, Case64{kNaN, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(TruncToInt64(c.v), c.r);
  }
}

// The calendar time st holds, to the second.
void ExpectTime(const PlatSystemTime& st, uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                uint16_t minute, uint16_t second) {
  EXPECT_EQ(st.year, year);
  EXPECT_EQ(st.month, month);
  EXPECT_EQ(st.day, day);
  EXPECT_EQ(st.hour, hour);
  EXPECT_EQ(st.minute, minute);
  EXPECT_EQ(st.second, second);
}

std::string Name(const CalendarCase& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

TEST(Calendar, KnownDatesBothWays) {
  for (const CalendarCase& c : kCalendar) {
    SCOPED_TRACE(Name(c));
    const PlatSystemTime st = testsupport::FieldsOf(c);
    double date = -999999.0;
    ASSERT_EQ(PlatSystemTimeToVariantTime(&st, &date), 1);
    EXPECT_NEAR(date, c.date, 1e-9);

    PlatSystemTime back{};
    ASSERT_EQ(PlatVariantTimeToSystemTime(c.date, &back), 1);
    ExpectTime(back, c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
    EXPECT_EQ(back.milliseconds, 0);
  }
}

// Every fifth day from 1601 to 2400, at a time of day that moves through
// the day, counted on independently of any calendar code.
TEST(Calendar, SweepAgreesWithADayCounter) {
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

TEST(Calendar, RefusesWhatTheSystemRefuses) {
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

// The library's conversions land on the calendar time the seconds name.
TEST_F(TimeConversionTest, TerminalSecondsLandOnTheirCalendarTime) {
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
  Shift(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const double date = DateFromTerminalSeconds(c.seconds);
    PlatSystemTime st{};
    ASSERT_EQ(PlatVariantTimeToSystemTime(date, &st), 1);
    ExpectTime(st, c.year, c.month, c.day, c.hour, c.minute, c.second);

    // Back again: truncation may lose the last second, never more, and
    // never gains one.
    const int32_t back = TerminalSecondsFromDate(date);
    EXPECT_LE(back, c.seconds);
    EXPECT_GE(back, c.seconds - 1);
  }
}

}  // namespace
