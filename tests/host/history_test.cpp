// Price history: the request, the period ladder, the count and the copy.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host_fixture.h"

namespace hosttest {
namespace {

using velmora::g_host;

// Times are in days and requests carry seconds counted from this day, so kStart is expected in a
// request as 19000 * 86400.
constexpr double kEpoch = 25569.0;
constexpr double kStart = kEpoch + 19000.0;  // 2022-01-08
constexpr double kEnd = kStart + 1.0;

class HistoryTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    // The bar area as a delivery left it: distinct values per slot.
    for (int i = 0; i < velmora::kBarSlots; ++i) {
      velmora::BarRecord& b = term->bars[i];
      b.time = kStart + i / 1440.0;
      b.in1 = 1.0f + i;
      b.in2 = 2.0f + i;
      b.in0 = 0.5f + i;
      b.in3 = 3.0f + i;
      b.in5 = 5.0f + i;
      b.in6 = 6.0f + i;
    }
  }
  // Serve keeps a reference to r, so a test may still change r or clear r.taken after this call.
  // It must come after Login, which puts back the sleep script it found.
  void AnswerCount(double n) {
    r.values[0] = n;
    Serve(r);
  }
  int32_t History(int32_t period, int32_t maxBars, VelmoraBar* out, const char* asset = "EUR/USD",
                  double start = kStart, double end = kEnd) {
    return BrokerHistory2(asset, start, end, period, maxBars, out);
  }
  Responder r;
};

// Fills every byte, so a bytewise comparison also notices a record that was written only in part.
VelmoraBar Sentinel() {
  VelmoraBar s;
  std::memset(&s, 0xAB, sizeof s);
  return s;
}

// Takes void pointers because a VelmoraBar is also compared with a BarRecord in the block; this
// relies on both having the same layout.
bool SameBytes(const void* a, const void* b) { return std::memcmp(a, b, sizeof(VelmoraBar)) == 0; }

// A period is rounded down to the nearest step of 1, 5, 15, 30, 60, 240 and 1440: 239 gives 60,
// and 3000 stays at 1440. Anything below 5, negatives included, gives 1.
TEST_F(HistoryTest, PeriodLadder) {
  const int32_t rows[][2] = {{-10, 1},  {0, 1},     {1, 1},       {4, 1},       {5, 5},      {14, 5},
                             {15, 15},  {29, 15},   {30, 30},     {59, 30},     {60, 60},    {90, 60},
                             {239, 60}, {240, 240}, {1439, 240},  {1440, 1440}, {2880, 1440}, {3000, 1440}};
  // With a count of 0 the request is still posted but no record is copied, so one output slot is
  // enough.
  AnswerCount(0);
  VelmoraBar out[1];
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    r.taken.clear();
    EXPECT_EQ(History(row[0], 1, out), 0);
    ASSERT_EQ(r.taken.size(), 1u);
    EXPECT_EQ(r.taken[0].code, 172);
    EXPECT_EQ(r.taken[0].values[0], row[1]);
  }
}

TEST_F(HistoryTest, RequestCarriesAssetRangeAndBarLimit) {
  // The limit sent is capped at 300 from above only: 301 becomes 300, while -5 goes out unchanged.
  const int32_t rows[][2] = {{1, 1}, {299, 299}, {300, 300}, {301, 300}, {500, 300}, {-5, -5}};
  AnswerCount(0);
  std::vector<VelmoraBar> out(600);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    r.taken.clear();
    History(60, row[0], out.data());
    ASSERT_EQ(r.taken.size(), 1u);
    EXPECT_EQ(r.taken[0].text, "EUR/USD");
    EXPECT_EQ(r.taken[0].values[1], 19000.0 * 86400);
    EXPECT_EQ(r.taken[0].values[2], 19001.0 * 86400);
    EXPECT_EQ(r.taken[0].values[3], row[1]);
  }
}

// The shift is subtracted from both ends after the conversion to seconds: one day with a shift of
// 3600 gives 82800, and with -7200 it gives 93600. Changing it between two calls shows that it is
// read anew for each request.
TEST_F(HistoryTest, RangeIsConvertedWithTheCurrentShift) {
  AnswerCount(0);
  VelmoraBar out[1];
  term->timeShift = 3600;
  History(60, 1, out, "EURUSD", kEpoch + 1.0, kEpoch + 2.0);
  term->timeShift = -7200;
  History(60, 1, out, "EURUSD", kEpoch + 1.0, kEpoch + 2.0);
  ASSERT_EQ(r.taken.size(), 2u);
  EXPECT_EQ(r.taken[0].values[1], 86400.0 - 3600);
  EXPECT_EQ(r.taken[0].values[2], 172800.0 - 3600);
  EXPECT_EQ(r.taken[1].values[1], 86400.0 + 7200);
  EXPECT_EQ(r.taken[1].values[2], 172800.0 + 7200);
}

TEST_F(HistoryTest, NothingIsRequestedForAnEmptyRangeOrMissingArguments) {
  // If a request did go out, this answer would have five records copied, and the sentinels would
  // show it.
  AnswerCount(5);
  VelmoraBar out[10];
  for (VelmoraBar& b : out) b = Sentinel();
  const std::string tooLong(255, 'X');
  EXPECT_EQ(History(60, 10, out, "EURUSD", kStart, kStart), 0);
  EXPECT_EQ(History(60, 10, out, "EURUSD", kEnd, kStart), 0);
  EXPECT_EQ(History(60, 10, out, nullptr), 0);
  EXPECT_EQ(History(60, 10, nullptr), 0);
  // Zero is refused before anything is posted, unlike a negative limit, which is sent.
  EXPECT_EQ(History(60, 0, out), 0);
  EXPECT_EQ(History(60, 10, out, tooLong.c_str()), 0);
  // The host maps the same file, so it sees this change. The magic is restored before the next
  // step, so that the 0 there comes from the null login alone.
  term->magic = 0;
  EXPECT_EQ(History(60, 10, out), 0);
  term->magic = velmora::kMagic;
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(History(60, 10, out), 0);
  EXPECT_TRUE(r.taken.empty());
  // A refusal returns at once, without a single wait for the terminal.
  EXPECT_EQ(Sleeps(), 0);
  const VelmoraBar s = Sentinel();
  for (const VelmoraBar& b : out) EXPECT_TRUE(SameBytes(&b, &s));
}

// The count is the terminal's word; the copy never passes the block's 300
// slots nor the host's maxBars records, and the result is what was copied.
TEST_F(HistoryTest, CountFromTheTerminalBoundsTheCopy) {
  struct Row {
    double count;
    int32_t maxBars;
    int32_t result;  // = records copied when positive
  };
  // The count is truncated toward zero, so 2.7 copies 2 and 0.9 none. 1e12 does not fit an int32_t
  // and must still end at 300. A negative count is returned as it is with nothing copied, while a
  // negative maxBars or a NaN count gives 0.
  const Row rows[] = {{3, 10, 3},     {2.7, 10, 2},      {10, 4, 4},   {300, 300, 300}, {500, 1000, 300},
                      {301, 500, 300}, {1e12, 1000, 300}, {0, 10, 0},   {0.9, 10, 0},    {-2, 10, -2},
                      {3, -5, 0},     {NAN, 10, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "count " << row.count << " maxBars " << row.maxBars);
    r.taken.clear();
    AnswerCount(row.count);
    // One slot more than the largest maxBars, so a write just past the limit lands on a sentinel.
    std::vector<VelmoraBar> out(1001, Sentinel());
    EXPECT_EQ(History(60, row.maxBars, out.data()), row.result);
    // A result of -2 used directly as the size_t start below would wrap to a huge index and skip
    // the sentinel check.
    const int copied = row.result > 0 ? row.result : 0;
    for (int i = 0; i < copied; ++i) ASSERT_TRUE(SameBytes(&out[i], &term->bars[i])) << i;
    const VelmoraBar s = Sentinel();
    for (size_t i = copied; i < out.size(); ++i) ASSERT_TRUE(SameBytes(&out[i], &s)) << i;
  }
}

TEST_F(HistoryTest, BarsDeliveredWithTheAnswerArriveInOrder) {
  r.values[0] = 2;
  // The bars replace those from SetUp during the exchange, before the answer's code is stored, so
  // the copy must happen after the answer is seen.
  r.beforeAnswer = [](BridgeBlock* b) {
    b->bars[0] = {kStart, 1.1f, 1.2f, 1.0f, 1.3f, 5.0f, 6.0f};
    b->bars[1] = {kStart + 1.0 / 24, 2.1f, 2.2f, 2.0f, 2.3f, 7.0f, 8.0f};
  };
  Serve(r);
  VelmoraBar out[3];
  // maxBars allows three records but the count is 2, so this slot must stay as it is.
  out[2] = Sentinel();
  EXPECT_EQ(History(60, 3, out), 2);
  EXPECT_EQ(out[0].time, kStart);
  EXPECT_EQ(out[0].in1, 1.1f);
  EXPECT_EQ(out[0].in2, 1.2f);
  EXPECT_EQ(out[0].in0, 1.0f);
  EXPECT_EQ(out[0].in3, 1.3f);
  EXPECT_EQ(out[0].in5, 5.0f);
  EXPECT_EQ(out[0].in6, 6.0f);
  EXPECT_EQ(out[1].time, kStart + 1.0 / 24);
  EXPECT_EQ(out[1].in6, 8.0f);
  const VelmoraBar s = Sentinel();
  EXPECT_TRUE(SameBytes(&out[2], &s));
}

TEST_F(HistoryTest, UnansweredRequestCopiesNothing) {
  term->responseValues[0] = 5;  // an earlier answer's count
  // The request is still taken, but no response field is written, so the 5 above remains in the
  // block and must not be used as a count.
  r.answer = false;
  Serve(r);
  VelmoraBar out[10];
  for (VelmoraBar& b : out) b = Sentinel();
  EXPECT_EQ(History(60, 10, out), 0);
  const VelmoraBar s = Sentinel();
  for (const VelmoraBar& b : out) EXPECT_TRUE(SameBytes(&b, &s));
  // The host does not post the request again when no answer comes.
  EXPECT_EQ(r.taken.size(), 1u);
}

}  // namespace
}  // namespace hosttest
