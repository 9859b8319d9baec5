// The request channel: waiting for the terminal, posting, awaiting the
// answer, the progress callback, the low-latency mode and the wake-up.
#include <cstring>

#include "host/host.h"
#include "host_fixture.h"
#include "platform/platform.h"
#include "support/faults.h"

namespace hosttest {
namespace {

using velmora::g_host;

class ChannelTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
  }
};

TEST_F(ChannelTest, TimeoutOfZeroOrLessPostsAndReadsWithoutWaiting) {
  for (int32_t timeout : {0, -1, -25000}) {
    SCOPED_TRACE(timeout);
    g_host.timeout = timeout;
    ResetCounts();
    term->requestCode = 999;  // a request nobody took
    term->responseCode = 175;

    velmora::PostRequest(175, "EURUSD");
    EXPECT_EQ(Sleeps(), 0);
    EXPECT_EQ(faults::YieldCount(), 0);
    EXPECT_EQ(term->requestCode, 175);
    EXPECT_EQ(term->responseCode, 0);
    EXPECT_STREQ(term->requestText, "EURUSD");

    EXPECT_FALSE(velmora::AwaitResponse(175));
    term->responseSeq = term->requestSeq;
    term->responseCode = 175;
    EXPECT_TRUE(velmora::AwaitResponse(175));
    EXPECT_FALSE(velmora::AwaitResponse(176));
    EXPECT_EQ(Sleeps(), 0);
    EXPECT_EQ(faults::YieldCount(), 0);

    // Waiting for a busy terminal is off too, in the exports as well: the
    // exchange posts, finds no answer and is no result.
    term->requestCode = 999;
    EXPECT_FALSE(velmora::WaitIdle());
    term->responseValues[0] = 5.0;
    double out = -1;
    EXPECT_EQ(BrokerTrade(1, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(term->requestCode, 175);
    EXPECT_EQ(Sleeps(), 0);
    EXPECT_EQ(faults::YieldCount(), 0);
    term->requestCode = 0;
  }
}

// The text field always ends terminated, whatever the terminal left in it;
// a request without text leaves the previous text in place.
TEST_F(ChannelTest, PostTerminatesTheTextFieldAndKeepsItWithoutText) {
  g_host.timeout = 0;
  std::memset(term->requestText, 'Z', sizeof term->requestText);
  velmora::PostRequest(175, nullptr);
  EXPECT_EQ(term->requestText[255], 0);
  EXPECT_EQ(std::string(term->requestText), std::string(255, 'Z'));

  velmora::PostRequest(174, "EUR/USD");
  EXPECT_STREQ(term->requestText, "EUR/USD");
  EXPECT_EQ(term->requestText[8], 'Z');
  EXPECT_EQ(term->requestText[255], 0);

  const std::string longest(254, 'q');
  velmora::PostRequest(179, longest.c_str());
  EXPECT_EQ(std::string(term->requestText), longest);
  velmora::PostRequest(176, nullptr);
  EXPECT_EQ(std::string(term->requestText), longest);
  term->requestCode = 0;
}

// The host may log out from its progress callback: every wait then ends, and
// the export returns 0 without touching a released view.
TEST_F(ChannelTest, LogoutFromTheProgressCallbackEndsEveryExport) {
  enum Export { kAsset, kBuy, kTrade, kSell, kStop, kHistory, kCommand, kText };
  for (Export e : {kAsset, kBuy, kTrade, kSell, kStop, kHistory, kCommand, kText}) {
    SCOPED_TRACE(e);
    if (!velmora::g_block) Login();
    term->requestCode = 0;
    term->responseCode = 0;
    int calls = 0;
    UseProgress([&calls](int32_t) {
      if (++calls == 1) BrokerLogin(nullptr, nullptr, nullptr, nullptr);
      return 1;
    });
    double d = -1;
    int32_t i = -1;
    VelmoraBar bars[2];
    const double array[4] = {1, 2, 3, 4};
    double result = -1;
    switch (e) {
      case kAsset: result = BrokerAsset("EURUSD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); break;
      case kBuy: result = BrokerBuy("EURUSD", 1, 0, &d); break;
      case kTrade: result = BrokerTrade(1, &d, &d, &d, &d); break;
      case kSell: result = BrokerSell2(1, 1, 0, &d, &d, &d, &i); break;
      case kStop: result = BrokerStop(1, 1.0); break;
      case kHistory: result = BrokerHistory2("EURUSD", 44000, 44001, 60, 2, bars); break;
      case kCommand: result = BrokerCommand(281, reinterpret_cast<intptr_t>(array)); break;
      case kText: result = BrokerCommand(180, reinterpret_cast<intptr_t>("hello")); break;
    }
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(velmora::g_block, nullptr);
    EXPECT_EQ(term->hostLogins, 0);
    UseProgress(nullptr);
  }
}

// With no terminal each wait runs until the sum of the intervals reaches the
// timeout: the number of sleeps is the timeout over the interval, rounded up.
TEST_F(ChannelTest, WaitsEndWhenTheIntervalsSumToTheTimeout) {
  struct Row {
    int32_t interval, timeout;
    bool callback;  // one that always returns 1
    int64_t sleeps;
  };
  const Row rows[] = {
      {20, 25000, false, 1250}, {20, 25000, true, 1250}, {7, 100, false, 15},
      {20, 10, false, 1},       {1000, 25000, true, 25}, {1, 3, true, 3},
  };
  enum Wait { kAwait, kPickup, kIdle };
  for (Wait wait : {kAwait, kPickup, kIdle}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "wait " << wait << " interval " << row.interval << " timeout "
                                      << row.timeout << " callback " << row.callback);
      g_host.pollInterval = row.interval;
      g_host.timeout = row.timeout;
      UseProgress(row.callback ? std::function<int32_t(int32_t)>([](int32_t) { return 1; }) : nullptr);
      ResetCounts();
      progressArgs.clear();
      term->requestCode = 0;
      term->responseCode = 0;
      bool done = true;
      switch (wait) {
        case kAwait: done = velmora::AwaitResponse(175); break;
        case kPickup: done = velmora::PostRequest(175, nullptr); break;
        case kIdle:
          term->requestCode = 999;
          done = velmora::WaitIdle();
          break;
      }
      EXPECT_FALSE(done);
      EXPECT_EQ(Sleeps(), row.sleeps);
      EXPECT_EQ(faults::SleptMs(), row.sleeps * row.interval);
      if (row.callback) {
        EXPECT_EQ(static_cast<int64_t>(progressArgs.size()), row.sleeps);
        for (int32_t arg : progressArgs) EXPECT_EQ(arg, wait == kAwait ? 1 : 0);
      }
    }
  }
}

TEST_F(ChannelTest, ProgressReturningZeroEndsEachWaitAfterOneSleep) {
  UseProgress([](int32_t) { return 0; });

  EXPECT_FALSE(velmora::AwaitResponse(175));
  EXPECT_EQ(Sleeps(), 1);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{1}));

  ResetCounts();
  progressArgs.clear();
  term->requestCode = 999;
  EXPECT_FALSE(velmora::WaitIdle());
  EXPECT_EQ(Sleeps(), 1);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{0}));

  // Busy before the post and never taken: the wait for the terminal to be
  // free and the wait for the pickup each end after their first sleep, and
  // the untaken request is withdrawn so it can never be carried out later.
  ResetCounts();
  progressArgs.clear();
  EXPECT_FALSE(velmora::PostRequest(175, nullptr));
  EXPECT_EQ(term->requestCode, 0);
  EXPECT_EQ(Sleeps(), 2);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{0, 0}));
}

// The interval as the callback leaves it counts for the cycle it was changed
// in, and every later sleep lasts the new interval.
TEST_F(ChannelTest, IntervalChangedByTheCallbackCountsInTheSameCycle) {
  struct Row {
    int32_t timeout;
    int changeAt;  // the callback call that changes the interval from 20
    int32_t interval;
    int64_t sleeps;
  };
  const Row rows[] = {
      {25000, 3, 70, 359},  // 20 + 20 + 70, then 356 cycles of 70 reach 25030
      {25000, 3, 50, 502},  // 20 + 20 + 50, then 499 cycles of 50 reach 25040
      {100, 1, 200, 1},     // the first cycle already counts 200
      {100, 2, 5, 17},      // 20 + 5, then 15 cycles of 5 reach 100
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "timeout " << row.timeout << " change at " << row.changeAt << " to "
                                    << row.interval);
    g_host.pollInterval = 20;
    g_host.timeout = row.timeout;
    int calls = 0;
    UseProgress([&calls, row](int32_t) {
      if (++calls == row.changeAt) {
        EXPECT_EQ(BrokerCommand(169, row.interval), 1.0);
      }
      return 1;
    });
    ResetCounts();
    sleepLog.clear();
    EXPECT_FALSE(velmora::AwaitResponse(175));
    ASSERT_EQ(Sleeps(), row.sleeps);
    for (int64_t i = 0; i < row.sleeps; ++i)
      ASSERT_EQ(sleepLog[i], i < row.changeAt ? 20 : row.interval) << i;
  }
}

// The callback may switch between the two modes in the middle of a wait;
// the wait still ends once the timeout has passed.
TEST_F(ChannelTest, SwitchingModesMidWaitStillEnds) {
  const int32_t switches[][2] = {{20, 0}, {20, -3}, {0, 20}, {-3, 7}};
  for (const auto& sw : switches) {
    SCOPED_TRACE(testing::Message() << sw[0] << " -> " << sw[1]);
    g_host.pollInterval = sw[0];
    g_host.timeout = 100;
    int calls = 0;
    const int32_t to = sw[1];
    UseProgress([&calls, to](int32_t) {
      if (++calls == 1) BrokerCommand(169, to);
      return 1;
    });
    ResetCounts();
    const uint64_t t0 = PlatMonotonicMicros();
    EXPECT_FALSE(velmora::AwaitResponse(175));
    const uint64_t elapsed = PlatMonotonicMicros() - t0;
    EXPECT_GE(elapsed, 100u * 1000 - 20u * 1000);
    EXPECT_LE(elapsed, 100u * 1000 + 25u * 1000);
  }
}

// One exchange with every wait taking a few cycles: the terminal is busy
// until sleep 2, takes the new request at sleep 4 and answers at sleep 7.
TEST_F(ChannelTest, CallbackArgumentIsZeroUntilTakenAndOneWhileAwaitingTheAnswer) {
  UseProgress([](int32_t) { return 1; });
  term->requestCode = 999;
  onSleep = [this] {
    const int64_t n = Sleeps();
    if (n == 2) {
      EXPECT_EQ(term->requestCode, 999);
    }
    if (n == 2 || n == 4) term->requestCode = 0;
    if (n == 7) {
      term->responseValues[0] = 5.0;
      term->responseSeq = term->requestSeq;
      velmora::StoreRelease(term->responseCode, 175);
    }
  };
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(Sleeps(), 7);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1}));
}

TEST_F(ChannelTest, AnswerGivenWithThePickupIsSeenWithoutAnotherSleep) {
  Responder r;
  r.values[0] = 3.0;
  Serve(r);
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(Sleeps(), 1);
}

TEST_F(ChannelTest, LoginAndFirstQuoteWaitsPassTheirOwnCallbackArguments) {
  UseProgress([](int32_t) { return 1; });
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  progressArgs.clear();
  onSleep = [this] {
    if (Sleeps() == 3) term->heartbeat++;
  };
  ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{1, 1, 1}));

  progressArgs.clear();
  ResetCounts();
  onSleep = [this] {
    if (Sleeps() == 2) term->assetQuotes[0].values[0] = 1.25;
  };
  EXPECT_EQ(BrokerAsset("EURUSD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            1);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{0, 0}));
}

// --- low-latency mode --------------------------------------------------------

class LowLatencyTest : public ChannelTest, public testing::WithParamInterface<int32_t> {
 protected:
  // Runs wait() and checks the low-latency rules: only yields for the first
  // 2 ms, then sleeps of 1 ms each, the callback at most once per ms, and an
  // end by the monotonic clock once limitMs have passed.
  void ExpectLowLatencyWait(const std::function<void()>& wait, int64_t limitMs) {
    g_host.pollInterval = GetParam();
    std::vector<uint64_t> calls;
    UseProgress([&calls](int32_t) {
      calls.push_back(PlatMonotonicMicros());
      return 1;
    });
    uint64_t firstSleepEnd = 0;
    auto served = onSleep;
    onSleep = [&] {
      if (firstSleepEnd == 0 && Sleeps() == 1) firstSleepEnd = PlatMonotonicMicros();
      if (served) served();
    };
    ResetCounts();
    const uint64_t t0 = PlatMonotonicMicros();
    wait();
    const uint64_t t1 = PlatMonotonicMicros();
    onSleep = served;

    EXPECT_GT(faults::YieldCount(), 0);
    EXPECT_GT(Sleeps(), 0);
    EXPECT_EQ(yieldsAfterFirstSleep, 0);
    EXPECT_EQ(faults::SleptMs(), Sleeps()) << "every sleep lasts 1 ms";
    EXPECT_GE(firstSleepEnd, t0 + 3000) << "2 ms of yields before the first sleep";
    EXPECT_GE(t1 - t0, static_cast<uint64_t>(limitMs) * 1000);
    EXPECT_LE(t1 - t0, static_cast<uint64_t>(limitMs) * 1000 + 2000);
    ASSERT_FALSE(calls.empty());
    for (size_t i = 1; i < calls.size(); ++i) ASSERT_GE(calls[i] - calls[i - 1], 1000u) << i;
    EXPECT_LE(static_cast<uint64_t>(calls.size()), (t1 - t0) / 1000 + 1);
  }
};

TEST_P(LowLatencyTest, AwaitEndsByTheTimeout) {
  // A terminal that raises no answer signal: the wait goes by the clock.
  velmora::StoreRelaxed(term->terminalFeatures,
                        velmora::LoadRelaxed(term->terminalFeatures) & ~velmora::kFeatureAnswerSignal);
  g_host.timeout = 50;
  ExpectLowLatencyWait([] { EXPECT_FALSE(velmora::AwaitResponse(175)); }, 50);
}

TEST_P(LowLatencyTest, PickupWaitEndsByTheTimeout) {
  g_host.timeout = 30;
  ExpectLowLatencyWait([] { EXPECT_FALSE(velmora::PostRequest(175, nullptr)); }, 30);
}

TEST_P(LowLatencyTest, FirstQuoteWaitEndsAfter4000Ms) {
  ExpectLowLatencyWait(
      [] {
        EXPECT_EQ(BrokerAsset("EURUSD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
      },
      4000);
}

TEST_P(LowLatencyTest, LoginWaitEndsByTheTimeout) {
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  g_host.timeout = 40;
  ExpectLowLatencyWait([] { EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 0); }, 40);
}

TEST_P(LowLatencyTest, AnswerEndsTheWaitAndTheCallbackCanAbort) {
  g_host.pollInterval = GetParam();
  Responder r;
  r.values[0] = 9.0;
  r.takeAfter = 50;  // cycles: some yields, some sleeps
  Serve(r);
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 9);

  onSleep = nullptr;
  UseProgress([](int32_t) { return 0; });
  ResetCounts();
  const uint64_t t0 = PlatMonotonicMicros();
  EXPECT_FALSE(velmora::AwaitResponse(175 + 1));
  EXPECT_LE(PlatMonotonicMicros() - t0, 2000u);
  EXPECT_EQ(progressArgs.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ZeroOrNegativeInterval, LowLatencyTest, testing::Values(0, -5));

// --- wake-up -----------------------------------------------------------------

TEST_F(ChannelTest, NothingIsPostedWhileNoWindowIsKnown) {
  Responder r;
  r.values[0] = 1.0;
  Serve(r);
  ResetCounts();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(BrokerStop(1, 1.5), 1);
  EXPECT_EQ(faults::PostCount(), 0);
  EXPECT_EQ(g_host.wakeMessage, 0u);
}

class WakeTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_EQ(PlatWindowCreate(&window_), 1);
    term->terminalWindow = static_cast<int32_t>(window_);
  }
  void TearDown() override {
    PlatWindowDestroy(window_);
    ChannelTest::TearDown();
  }
  // The wake messages the window received.
  std::vector<PlatWakeMessage> Received() {
    std::vector<PlatWakeMessage> got;
    PlatWakeMessage m{};
    while (PlatWindowWait(window_, got.empty() ? 1000 : 50, &m) == 1) got.push_back(m);
    return got;
  }
  uint32_t window_ = 0;
};

TEST_F(WakeTest, EachExchangeWakesTheWindowOnPostAndOnAwait) {
  Responder r;
  r.values[0] = 1.0;
  Serve(r);
  ResetCounts();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(faults::PostCount(), 2);
  const uint32_t id = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  EXPECT_EQ(g_host.wakeMessage, id);
  const auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  for (const PlatWakeMessage& m : got) {
    EXPECT_EQ(m.message, id);
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(m.lParam, 1);
  }
}

TEST_F(WakeTest, LoginWakesEveryCycleAndOnceConnected) {
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  ResetCounts();
  onSleep = [this] {
    if (Sleeps() == 3) term->heartbeat++;
  };
  ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(faults::PostCount(), 3 + 1);
  EXPECT_EQ(Received().size(), 4u);
}

TEST_F(WakeTest, FirstQuoteWaitWakesEveryCycle) {
  onSleep = [this] {
    if (Sleeps() == 4) term->assetQuotes[0].values[0] = 1.5;
  };
  ResetCounts();
  EXPECT_EQ(BrokerAsset("EURUSD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            1);
  EXPECT_EQ(faults::PostCount(), 4);
}

TEST_F(WakeTest, FailedPostIsIgnored) {
  faults::Fail(faults::Op::Post, 1, true);
  Responder r;
  r.values[0] = 4.0;
  Serve(r);
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(r.taken.size(), 1u);
}

TEST_F(WakeTest, MessageIsRegisteredOnceAndAgainOnlyAfterAFailure) {
  if (!faults::Supported(faults::Op::Register)) GTEST_SKIP() << "registration cannot fail on this platform";
  Responder r;
  r.values[0] = 1.0;
  Serve(r);
  // The first registration fails: nothing posted, tried again next time.
  faults::Fail(faults::Op::Register, 1);
  ResetCounts();
  velmora::WakeTerminal();
  EXPECT_EQ(faults::PostCount(), 0);
  EXPECT_EQ(g_host.wakeMessage, 0u);
  // From the second registration on every one fails: an exchange that
  // registered per post would post nothing.
  faults::Fail(faults::Op::Register, 2, true);
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(faults::PostCount(), 4);
  EXPECT_NE(g_host.wakeMessage, 0u);
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// An answer is taken only for the request it answers: one that lands late,
// for a request the host already gave up on, is never this request's result.
TEST_F(ChannelTest, LateAnswerOfTheSameCodeIsNotTakenForTheNextRequest) {
  g_host.timeout = 100;
  uint32_t first = 0;
  onSleep = [&] {
    if (velmora::LoadAcquire(term->requestCode) == 175) {
      first = term->requestSeq;
      velmora::StoreRelease(term->requestCode, 0);  // taken, never answered in time
    }
  };
  double out = -1;
  EXPECT_EQ(BrokerTrade(5, &out, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(first, 0u);

  int stage = 0;
  uint32_t second = 0;
  onSleep = [&] {
    if (stage == 0 && velmora::LoadAcquire(term->requestCode) == 175) {
      second = term->requestSeq;
      velmora::StoreRelease(term->requestCode, 0);
      // The answer to trade 5 arrives now, after the host posted trade 6.
      term->responseValues[0] = 5.0;
      term->responseValues[1] = 55.0;
      velmora::StoreRelease(term->responseSeq, first);
      velmora::StoreRelease(term->responseCode, 175);
      stage = 1;
    } else if (stage == 1) {
      term->responseValues[0] = 6.0;
      term->responseValues[1] = 66.0;
      velmora::StoreRelease(term->responseSeq, second);
      velmora::StoreRelease(term->responseCode, 175);
      stage = 2;
    }
  };
  EXPECT_EQ(BrokerTrade(6, &out, nullptr, nullptr, nullptr), 6);
  EXPECT_EQ(out, 66.0);
  EXPECT_NE(second, first);
}

// A request the terminal did not take in time is withdrawn: reported as
// failed, it can never be carried out later.
TEST_F(ChannelTest, UntakenRequestIsWithdrawnWhenTheWaitEnds) {
  g_host.timeout = 100;
  EXPECT_EQ(BrokerBuy("EURUSD", 10, 0.0, nullptr), 0);
  EXPECT_EQ(term->requestCode, 0);
  // No answer is awaited for a withdrawn request: five cycles for the
  // pickup, none after.
  EXPECT_EQ(Sleeps(), 5);
}

}  // namespace
}  // namespace hosttest
