// Terminal seconds against host dates through the attached block's timeShift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bridge/block.h"
#include "bridge/time_conversion.h"

using namespace velmora;

namespace {

constexpr double E = 25569.0;  // 1970-01-01 as an OLE date
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TimeConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { g_block = &block_; }
  void TearDown() override { g_block = nullptr; }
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
  g_block = nullptr;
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

}  // namespace
