// MT4Respond: each delivery lands in its fields, the completion store last,
// and a delivery without a slot writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "bridge/time_conversion.h"
#include "terminal/attached.h"

using namespace velmora;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tests call MT4Respond directly on the attached block and read the fields back through b_;
// MT4Command comes in only where the number of the taken request matters.
class RespondTest : public bt::AttachedTest {
 protected:
  // The block as bytes, to prove that a dropped delivery wrote nothing.
  std::vector<unsigned char> Snapshot() const {
    const auto* p = reinterpret_cast<const unsigned char*>(b_);
    // A byte compare also catches a write to a field no test names, and a change from 0.0 to -0.0.
    return std::vector<unsigned char>(p, p + sizeof *b_);
  }
  // Exactly as many values as the code reads, on the heap.
  static std::vector<double> Values(std::initializer_list<double> v) { return std::vector<double>(v); }
};

TEST_F(RespondTest, StatusStoresFiguresWindowAndRaisesHeartbeatByOne) {
  // 99 is a marker that no delivery here carries, so a stray store to responseCode would show.
  StoreRelease(b_->responseCode, 99);
  StoreRelease(b_->heartbeat, 41);
  const auto v = Values({1000.5, -2.25, 3.0, 1700000000.0, -0.0, 655.0});
  MT4Respond(171, 0, v.data());
  // Bits are compared because -0.0 == 0.0 holds, so a lost sign in figure 4 would pass a plain
  // compare.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(bt::SameBits(b_->statusValues[i], v[i])) << "status " << i;
  EXPECT_EQ(LoadAcquire(b_->terminalWindow), 655);
  EXPECT_EQ(LoadAcquire(b_->heartbeat), 42);
  EXPECT_EQ(LoadAcquire(b_->responseCode), 99) << "status is not an answer";
  MT4Respond(171, 0, v.data());
  EXPECT_EQ(LoadAcquire(b_->heartbeat), 43);

  // The counter wraps instead of overflowing.
  StoreRelease(b_->heartbeat, std::numeric_limits<int32_t>::max());
  MT4Respond(171, 0, v.data());
  EXPECT_EQ(LoadAcquire(b_->heartbeat), std::numeric_limits<int32_t>::min());
}

TEST_F(RespondTest, WindowHandleIsTruncatedToSixtyFourBitsAndItsLowHalfKept) {
  struct Case {
    double in;
    uint32_t window;
  };
  // 3000000000 exceeds a signed 32-bit integer, so a direct 32-bit conversion would lose it;
  // through 64 bits its low half survives. 4294967303 is 2^32 + 7 and keeps 7, and -655.9 is cut
  // to -655, not rounded to -656.
  const Case cases[] = {
      {655.0, 655},
      {655.9, 655},
      {3000000000.0, 0xB2D05E00u},
      {4294967296.0 + 7.0, 7},
      {-1.0, 0xFFFFFFFFu},
      {-655.9, static_cast<uint32_t>(-655)},
      {0.0, 0},
      {kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto v = Values({0, 0, 0, 0, 0, c.in});
    MT4Respond(171, 0, v.data());
    // The field is signed, so 3000000000 reads back negative; the cast compares the bit pattern.
    EXPECT_EQ(static_cast<uint32_t>(LoadAcquire(b_->terminalWindow)), c.window);
  }
}

TEST_F(RespondTest, QuoteFillsTheCycleSlotAndMovesTheCycleOn) {
  StoreRelease(b_->responseCode, 99);
  const auto first = Values({1.1, 2, 3, 4, 5, 6, 7, 8, 9, -0.0});
  const auto second = Values({-1.0, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  // Two deliveries without an MT4Command between them: two slots.
  MT4Respond(170, 0, first.data());
  // The second quote starts with -1.0, which ends a pass when MT4Command meets it; the delivery
  // still stores it and moves the cycle from 1 to 2.
  MT4Respond(170, 0, second.data());
  for (int k = 0; k < 10; ++k) {
    EXPECT_TRUE(bt::SameBits(b_->assetQuotes[0].values[k], first[k])) << "slot 0 value " << k;
    EXPECT_TRUE(bt::SameBits(b_->assetQuotes[1].values[k], second[k])) << "slot 1 value " << k;
  }
  EXPECT_EQ(LoadAcquire(b_->cycleAsset), 2);
  EXPECT_EQ(LoadAcquire(b_->responseCode), 99) << "a quote is not an answer";
}

TEST_F(RespondTest, QuoteWithoutASlotIsDropped) {
  const auto v = Values({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // 255 is the last slot: it is filled, and the cycle is left at 256, the first index that has
  // none.
  StoreRelease(b_->cycleAsset, 255);
  MT4Respond(170, 0, v.data());
  EXPECT_EQ(b_->assetQuotes[255].values[9], 10.0);
  EXPECT_EQ(LoadAcquire(b_->cycleAsset), 256);
  for (int32_t cycle : {256, 1000, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(cycle);
    StoreRelease(b_->cycleAsset, cycle);
    // Taken after the cycle index is set, so that the test's own store is not counted as a
    // difference.
    const auto before = Snapshot();
    MT4Respond(170, 0, v.data());
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(RespondTest, BarStoresTheFloatsInTheHostsOrderAfterTheDate) {
  StoreRelease(b_->timeShift, 3600);
  StoreRelease(b_->barCount, 0);
  const auto v = Values({1.1, 1.3, 1.0, 1.2, 1700000000.7, 5.0, 6.0});
  MT4Respond(173, 0, v.data());
  EXPECT_EQ(LoadAcquire(b_->barCount), 1);
  // Read by raw offset, so the check does not lean on the BarRecord declaration: an 8-byte date,
  // then six floats.
  const auto* raw = reinterpret_cast<const unsigned char*>(b_) + 0x6238;
  // The time is cut to 1700000000 before the shift is added: 1700003600 / 86400 is about 19675.968
  // days, which gives a date of about 45244.968.
  EXPECT_EQ(bt::At<double>(raw, 0), (1700000000 + 3600) / 86400.0 + 25569.0);
  // Inputs 1, 2, 0, 3, 5, 6 in that order; input 4 is the time and has no float.
  const float expected[6] = {1.3f, 1.0f, 1.1f, 1.2f, 5.0f, 6.0f};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(bt::At<float>(raw, 8 + 4 * k), expected[k]) << "float " << k;
}

TEST_F(RespondTest, BarTimeAndFloatConversions) {
  struct Case {
    const char* name;
    double in0;
    double time;
    double date;
    float f0;  // stored float of input 0
  };
  const double E = 25569.0;
  // A time of 0 gives the date 0 instead of 25569, and so do 0.9 and NaN, which become 0 first.
  // The other dates expect a timeShift of 0.
  const Case cases[] = {
      {"time 0 is the date 0", 1.0, 0.0, 0.0, 1.0f},
      {"time below one second truncates to 0", 1.0, 0.9, 0.0, 1.0f},
      {"negative time truncates toward zero", 1.0, -1.5, -1 / 86400.0 + E, 1.0f},
      {"NaN time", 1.0, kNaN, 0.0, 1.0f},
      {"time beyond 32 bits saturates", 1.0, 1e12, 2147483647 / 86400.0 + E, 1.0f},
      // 1 + 2^-24 + 2^-30 lies nearer 1 + 2^-23 than 1: rounded, not cut.
      {"float to nearest", 1.0 + 0x1p-24 + 0x1p-30, 86400.0, E + 1.0, 1.0f + 0x1p-23f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts every case into bars[0]; otherwise the next bar would go to the slot after it.
    StoreRelease(b_->barCount, 0);
    const auto v = Values({c.in0, 0, 0, 0, c.time, 0, 0});
    MT4Respond(173, 0, v.data());
    EXPECT_EQ(b_->bars[0].time, c.date);
    EXPECT_EQ(b_->bars[0].in0, c.f0);
  }
}

TEST_F(RespondTest, BarsFillUpToTheLastSlotAndNoFurther) {
  // The label starts right behind the bars: 0x6238 + 300 * 32 = 0x87B8. A bar written to slot 300
  // would overwrite it.
  WriteField(b_->terminalLabel, "Label", 5);
  StoreRelease(b_->barCount, 298);
  // From a count of 298, the two deliveries fill slots 298 and 299.
  const auto v = Values({1, 2, 3, 4, 86400, 5, 6});
  MT4Respond(173, 0, v.data());
  MT4Respond(173, 0, v.data());
  EXPECT_EQ(LoadAcquire(b_->barCount), 300);
  EXPECT_EQ(b_->bars[299].in6, 6.0f);
  for (int32_t count : {300, 301, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(count);
    StoreRelease(b_->barCount, count);
    const auto before = Snapshot();
    MT4Respond(173, 0, v.data());
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_STREQ(b_->terminalLabel, "Label");
}

TEST_F(RespondTest, AnyOtherCodeIsAnAnswerWithFiveValues) {
  for (int32_t code : {174, 160, 172, 175, 176, 178, 179, 0, 177, -3, 1000}) {
    SCOPED_TRACE(code);
    StoreRelease(b_->responseCode, 0);
    // Value 4 is the code itself, so it differs in each round and shows that the values come from
    // this delivery.
    const auto v = Values({17, 1.2345, 0, -0.0, static_cast<double>(code)});
    MT4Respond(code, 0, v.data());
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(bt::SameBits(b_->responseValues[k], v[k])) << "value " << k;
    EXPECT_EQ(LoadAcquire(b_->responseCode), code);
  }
}

TEST_F(RespondTest, NothingIsStoredWithoutValuesOrBlock) {
  const auto before = Snapshot();
  for (int32_t code : {170, 171, 173, 174}) MT4Respond(code, 12345, nullptr);
  EXPECT_EQ(Snapshot(), before);
  // From here on the block is detached, so nothing is compared; the calls only have to return.
  ASSERT_EQ(MT4DeInit(), 0);
  const auto v = Values({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (int32_t code : {170, 171, 173, 174}) MT4Respond(code, 0, v.data());  // must not crash
}

}  // namespace

namespace {

// An answer carries back the number of the request handed over last; the
// unsolicited deliveries leave it alone.
TEST_F(RespondTest, AnswerCarriesTheNumberOfTheRequestTakenLast) {
  LoggedIn();
  char text[256];
  double values[10];
  const auto five = Values({1, 2, 3, 4, 5});
  const auto status = Values({1, 2, 3, 4, 5, 6});

  StoreRelease(b_->requestSeq, 77u);
  Post(175, nullptr);
  ASSERT_EQ(MT4Command(text, values), 175);
  // The answer must carry 77, the number noted when MT4Command took the request; reading
  // requestSeq at answer time would give 78.
  StoreRelease(b_->requestSeq, 78u);  // the host's next number, not yet posted
  MT4Respond(175, 0, five.data());
  EXPECT_EQ(LoadAcquire(b_->responseSeq), 77u);
  EXPECT_EQ(LoadAcquire(b_->responseCode), 175);

  StoreRelease(b_->responseSeq, 5u);
  MT4Respond(171, 0, status.data());
  // The temporary vector lives until the end of the full expression, so its data outlasts the
  // call.
  MT4Respond(170, 0, std::vector<double>(10, 1.0).data());
  MT4Respond(173, 0, std::vector<double>(7, 1.0).data());
  EXPECT_EQ(LoadAcquire(b_->responseSeq), 5u) << "status, quotes and bars are not answers";

  // A terminal that has taken nothing answers with 0, which no host number is.
  MT4DeInit();
  ASSERT_EQ(MT4Init(1, "Test terminal", "555"), 1);
  // The fixture's pointer still refers to the block from before the detach and has to be set anew.
  b_ = g_block;
  MT4Respond(176, 0, five.data());
  EXPECT_EQ(LoadAcquire(b_->responseSeq), 0u);
}

}  // namespace
