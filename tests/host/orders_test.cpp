// Opening, querying, closing and re-stopping trades.
#include <cmath>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "support/faults.h"

namespace hosttest {
namespace {

using velmora::g_host;

// Each test starts logged in, with sentinels in the request area: a value still reading
// kUntouched, or text still reading "PREVIOUS", was not written by the call under test.
class OrderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    PreloadRequest(kUntouched, "PREVIOUS");
  }
  // Sets the five response values, with 0 for those left out, and arms the responder. It does not
  // clear r.taken, so a test that makes several exchanges has to clear that itself before Only()
  // can hold.
  void Answer(double r0, double r1 = 0, double r2 = 0, double r3 = 0, double r4 = 0) {
    const double v[5] = {r0, r1, r2, r3, r4};
    for (int k = 0; k < 5; ++k) r.values[k] = v[k];
    Serve(r);
  }
  // The count is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value. The static empty Taken then keeps a failed check from indexing an empty vector. The
  // reference points into r.taken, so it must not be used after the next clear.
  const Taken& Only() {
    static const Taken none;
    EXPECT_EQ(r.taken.size(), 1u);
    return r.taken.empty() ? none : r.taken[0];
  }
  Responder r;
};

TEST_F(OrderTest, BuyPostsAmountStopAndAsset) {
  struct Row {
    int32_t amount;
    double stop;
    double stopPosted;
    double r0, r1;
    int32_t id;
  };
  // The id is the first response value cut to a whole number, so 18.9 gives 18, while -5 and NaN
  // give 0. A negative stop is posted as 0, but a negative amount keeps its sign. The last row is
  // the largest int32_t, which a double holds exactly.
  const Row rows[] = {
      {10, 0.0025, 0.0025, 17.0, 1.2345, 17}, {-3, 0.5, 0.5, 18.9, 1.5, 18},   {1, -1.0, 0.0, 19.0, 2.0, 19},
      {1, -0.0001, 0.0, 20.0, 2.0, 20},        {1, 0.0, 0.0, 0.0, 1.1, 0},       {1, 1.0, 1.0, -5.0, 1.1, 0},      {1, 1.0, 1.0, NAN, 1.1, 0},
      {2147483647, 1.0, 1.0, 2147483647.0, 1.0, 2147483647},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "amount " << row.amount << " stop " << row.stop << " r0 " << row.r0);
    r.taken.clear();
    // Set again for each row because a buy writes 0 here; otherwise the zero left by the first row
    // would satisfy the check in the later ones.
    term->requestValues[2] = kUntouched;
    term->responseValues[0] = 99.0;  // an earlier answer's id
    Answer(row.r0, row.r1);
    double price = -1;
    EXPECT_EQ(BrokerBuy("EUR/USD", row.amount, row.stop, &price), row.id);
    // The price is handed out on every answered buy, even when the id is 0, as in the row answered
    // with -5.
    EXPECT_EQ(price, row.r1);
    const Taken& t = Only();
    EXPECT_EQ(t.code, 174);
    EXPECT_EQ(t.text, "EUR/USD");
    EXPECT_EQ(t.values[0], static_cast<double>(row.amount));
    EXPECT_EQ(t.values[1], row.stopPosted);
    EXPECT_EQ(t.values[2], 0.0);
    EXPECT_EQ(t.values[3], kUntouched);
    EXPECT_EQ(t.response0, 0.0) << "response value 0 is cleared before the post";
  }
  // Without a price pointer the id is still returned.
  r.taken.clear();
  Answer(21.0, 1.0);
  EXPECT_EQ(BrokerBuy("EURUSD", 1, 0, nullptr), 21);
}

TEST_F(OrderTest, BuyRefusesMissingOrOversizedAssetNamesWithoutARequest) {
  Answer(5.0, 1.0);
  double price = -1;
  EXPECT_EQ(BrokerBuy(nullptr, 1, 0, &price), 0);
  // One character more than the longest accepted name. Both refusals come before any wait, so the
  // sleep count stays 0 and the price keeps its -1.
  const std::string tooLong(255, 'X');
  EXPECT_EQ(BrokerBuy(tooLong.c_str(), 1, 0, &price), 0);
  EXPECT_TRUE(r.taken.empty());
  EXPECT_EQ(price, -1);
  EXPECT_EQ(Sleeps(), 0);
  // 254 characters fit the terminal's buffer.
  const std::string longest(254, 'Y');
  EXPECT_EQ(BrokerBuy(longest.c_str(), 1, 0, &price), 5);
  EXPECT_EQ(Only().text, longest);
}

// The result counts as a whole number once a tenth is added away from zero
// (2.95 is 3, 7.5 is 7); a zero result leaves the outputs as they were.
TEST_F(OrderTest, TradeQueryTruncatesTheResultNudgedATenthAwayFromZero) {
  struct Row {
    double r0;
    int32_t result;
  };
  // For example, -0.95 becomes -1.05 and is cut to -1, while 0.05 becomes 0.15 and is cut to 0.
  // NaN also counts as 0.
  const Row rows[] = {{2.95, 3},   {-0.95, -1}, {0.05, 0}, {0.0, 0},  {-0.05, 0},
                      {1.0, 1},    {-2.0, -2},  {0.95, 1}, {7.5, 7},  {-7.5, -7}, {NAN, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.r0);
    r.taken.clear();
    Answer(row.r0, 1.5, 2.5, 3.5, 4.5);
    double o2 = -1, o3 = -1, o4 = -1, o5 = -1;
    EXPECT_EQ(BrokerTrade(42, &o2, &o3, &o4, &o5), row.result);
    // What decides is the whole number, not the raw value: an answer of 0.05 carries 1.5 to 4.5 as
    // well, yet nothing is written.
    if (row.result != 0) {
      EXPECT_EQ(o2, 1.5);
      EXPECT_EQ(o3, 2.5);
      EXPECT_EQ(o4, 3.5);
      EXPECT_EQ(o5, 4.5);
    } else {
      EXPECT_EQ(o2, -1);
      EXPECT_EQ(o3, -1);
      EXPECT_EQ(o4, -1);
      EXPECT_EQ(o5, -1);
    }
    const Taken& t = Only();
    EXPECT_EQ(t.code, 175);
    EXPECT_EQ(t.values[0], 42.0);
    // A query carries no text and leaves values 1..4 as they were.
    EXPECT_EQ(t.text, "PREVIOUS");
    for (int k = 1; k < velmora::kRequestValues; ++k) EXPECT_EQ(t.values[k], kUntouched) << k;
  }
  r.taken.clear();
  Answer(3.0, 1.5);
  EXPECT_EQ(BrokerTrade(42, nullptr, nullptr, nullptr, nullptr), 3);
}

TEST_F(OrderTest, SellPostsTheCloseAndMapsTheAnswer) {
  struct Row {
    double r0, r1;
    int32_t result, out7;
  };
  // Here the values are cut toward zero without the query's nudge: 5.9 gives 5, where adding a
  // tenth would give 6. A negative result is passed on, unlike a buy's, and a result of 0 still
  // fills the outputs, as the fourth row shows with 2.
  const Row rows[] = {{5.0, 3.9, 5, 3}, {5.9, -3.9, 5, -3}, {-1.0, 0.0, -1, 0}, {0.0, 2.0, 0, 2}, {NAN, NAN, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.r0);
    r.taken.clear();
    Answer(row.r0, row.r1, 1.25, 2.25, 3.25);
    double o4 = -1, o5 = -1, o6 = -1;
    int32_t o7 = -1;
    EXPECT_EQ(BrokerSell2(42, -7, 9.99, &o4, &o5, &o6, &o7), row.result);
    // The last output comes from response value 1; the three before it come from values 2 to 4.
    EXPECT_EQ(o7, row.out7);
    EXPECT_EQ(o4, 1.25);
    EXPECT_EQ(o5, 2.25);
    EXPECT_EQ(o6, 3.25);
    const Taken& t = Only();
    EXPECT_EQ(t.code, 176);
    EXPECT_EQ(t.text, "PREVIOUS");
    // The third argument, 9.99, is not posted: values 2 to 4 go out as 0.
    const double posted[5] = {42.0, -7.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.values[k], posted[k]) << k;
    for (int k = 5; k < velmora::kRequestValues; ++k) EXPECT_EQ(t.values[k], kUntouched) << k;
  }
  r.taken.clear();
  Answer(6.0, 1.0);
  EXPECT_EQ(BrokerSell2(1, 1, 0, nullptr, nullptr, nullptr, nullptr), 6);
}

// The return value tells only whether the stop was answered: an answer of 0 still gives 1. Unlike
// a close, a stop leaves request values 2 to 4 alone.
TEST_F(OrderTest, StopPostsIdAndStopAndReportsTheAnswer) {
  Answer(0.0);  // whatever the answer holds
  EXPECT_EQ(BrokerStop(42, 1.0875), 1);
  const Taken& t = Only();
  EXPECT_EQ(t.code, 178);
  EXPECT_EQ(t.values[0], 42.0);
  EXPECT_EQ(t.values[1], 1.0875);
  for (int k = 2; k < velmora::kRequestValues; ++k) EXPECT_EQ(t.values[k], kUntouched) << k;
  EXPECT_EQ(t.text, "PREVIOUS");
}

// An exchange that got no answer of its code yields nothing: the response
// values are an earlier exchange's.
TEST_F(OrderTest, TimedOutExchangesReturnZeroAndWriteNoOutParameter) {
  enum Fault { kNoTerminal, kTakenNotAnswered, kWrongCode, kZeroTimeout, kAborted };
  for (Fault fault : {kNoTerminal, kTakenNotAnswered, kWrongCode, kZeroTimeout, kAborted}) {
    SCOPED_TRACE(fault);
    // Has to come before the timeout is set below. It also undoes the previous round: kAborted
    // follows kZeroTimeout and would otherwise still run with a timeout of 0.
    g_host = velmora::HostState{};
    UseProgress(fault == kAborted ? std::function<int32_t(int32_t)>([](int32_t) { return 0; }) : nullptr);
    if (fault == kZeroTimeout) g_host.timeout = 0;
    r = Responder{};
    r.take = fault == kTakenNotAnswered || fault == kWrongCode;
    r.answer = fault == kWrongCode;
    // None of the four calls below waits for this code; they post 174, 175, 176 and 178.
    r.answerCode = 179;
    // Nonzero, so a call that wrongly accepted this answer would show it, a buy for instance as id
    // 3.
    for (int k = 0; k < 5; ++k) r.values[k] = 3.9;
    Serve(r);

    // An earlier answer is still in the block.
    for (int k = 0; k < 5; ++k) term->responseValues[k] = 7.9;
    // A request that nobody took can stay in the block, as it does with a timeout of 0. Clearing
    // it lets the next call fail through the fault being tested and not because the block is busy.
    term->requestCode = 0;
    double price = -1;
    EXPECT_EQ(BrokerBuy("EURUSD", 1, 0, &price), 0);
    EXPECT_EQ(price, -1);

    for (int k = 0; k < 5; ++k) term->responseValues[k] = 7.9;
    term->requestCode = 0;
    double o[4] = {-1, -1, -1, -1};
    EXPECT_EQ(BrokerTrade(1, &o[0], &o[1], &o[2], &o[3]), 0);
    for (double v : o) EXPECT_EQ(v, -1);

    term->requestCode = 0;
    int32_t o7 = -1;
    EXPECT_EQ(BrokerSell2(1, 1, 0, &o[0], &o[1], &o[2], &o7), 0);
    for (double v : o) EXPECT_EQ(v, -1);
    EXPECT_EQ(o7, -1);

    term->requestCode = 0;
    EXPECT_EQ(BrokerStop(1, 1.0), 0);
  }
}

TEST_F(OrderTest, ValuesAreWrittenOnlyOnceThePreviousRequestIsTaken) {
  term->requestCode = 999;  // someone else's request, not taken yet
  term->requestValues[0] = 12.0;
  bool tookOld = false;
  // The first sleeps leave the foreign request in place. The third checks that the waiting sell
  // has written nothing, then frees the block. Only later sleeps serve r, so the one request
  // recorded must be the sell's own, with 55 as its first value.
  onSleep = [&] {
    if (tookOld) {
      ServeOnce(r);
    } else if (Sleeps() == 3) {
      EXPECT_EQ(term->requestCode, 999);
      EXPECT_EQ(term->requestValues[0], 12.0) << "values written over a pending request";
      EXPECT_EQ(term->requestValues[1], kUntouched);
      term->requestCode = 0;
      tookOld = true;
    }
  };
  r.values[0] = 8.0;
  r.values[1] = 2.0;
  int32_t o7 = 0;
  EXPECT_EQ(BrokerSell2(55, 2, 0, nullptr, nullptr, nullptr, &o7), 8);
  EXPECT_TRUE(tookOld);
  EXPECT_EQ(o7, 2);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_EQ(r.taken[0].values[0], 55.0);
}

TEST_F(OrderTest, DeadOrMissingBridgePostsNothing) {
  Answer(5.0, 1.0);
  // The dead case has to run first, while the host is still attached; after the logout there would
  // be no bridge left to find dead.
  for (bool dead : {true, false}) {
    SCOPED_TRACE(dead ? "dead" : "logged out");
    if (dead) term->magic = 0;
    else BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    double price = -1, o = -1;
    int32_t o7 = -1;
    EXPECT_EQ(BrokerBuy("EURUSD", 1, 0, &price), 0);
    EXPECT_EQ(BrokerTrade(1, &o, &o, &o, &o), 0);
    EXPECT_EQ(BrokerSell2(1, 1, 0, &o, &o, &o, &o7), 0);
    EXPECT_EQ(BrokerStop(1, 1.0), 0);
    EXPECT_EQ(price, -1);
    EXPECT_EQ(o, -1);
    EXPECT_EQ(o7, -1);
    EXPECT_TRUE(r.taken.empty());
    EXPECT_EQ(term->requestCode, 0);
    EXPECT_EQ(term->requestValues[0], kUntouched);
    // Both cases fail at once, without waiting for a timeout.
    EXPECT_EQ(Sleeps(), 0);
  }
}

}  // namespace
}  // namespace hosttest
