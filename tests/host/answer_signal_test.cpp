// The answer wait of low-latency mode with a terminal that raises the answer
// signal: a short yield, then waits on the signal (fake here, each lasting
// its whole slice on the fake clock) instead of sleeps, the progress callback
// and the timeout as in the clock-driven wait; a terminal whose announcement
// does not hold, or that wakes by another mechanism, gets the clock-driven
// wait.
#include <cstring>

#include "bridge/answer_signal.h"
#include "bridge/bridge_file.h"
#include "host/host.h"
#include "host_fixture.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "terminal/terminal.h"

namespace hosttest {
namespace {

using velmora::g_host;

class AnswerSignalTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    if (PlatSignalIsEvent()) {
      // The event a terminal of this build makes when it attaches.
      char name[velmora::kPathSize];
      ASSERT_TRUE(velmora::AnswerSignalName(BridgePath(1, "123").c_str(), name, sizeof name));
      event_ = PlatSignalOpen(name, 1);
      ASSERT_NE(event_, PLAT_NO_HANDLE);
    }
    Announce(velmora::kTerminalFeatures);
    g_host.pollInterval = 0;
  }
  void TearDown() override {
    PlatSignalClose(event_);
    HostTest::TearDown();
  }
  // What an announcing terminal's attach and status leave in the block.
  void Announce(uint32_t features) {
    term->terminalFeatures = features;
    term->featuresBeat = static_cast<uint32_t>(term->heartbeat);
  }
  PlatHandle event_ = PLAT_NO_HANDLE;
};

TEST_F(AnswerSignalTest, QuickAnswerEndsTheWaitInTheYieldWithoutSleeps) {
  Responder r;
  r.values[0] = 3.0;
  r.takeAfter = 20;  // cycles of the pickup wait and the answer wait
  Serve(r);
  ResetCounts();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_EQ(faults::SignalWaitCount(), 0);
  EXPECT_EQ(term->answerWaiters, 0u);
}

TEST_F(AnswerSignalTest, SlowAnswerIsAwaitedOnTheSignalNotByTheClock) {
  g_host.timeout = 1000;
  bool taken = false;
  int answerAtWait = 0;
  onSleep = [&] {
    if (!taken && term->requestCode != 0) {
      taken = true;
      velmora::StoreRelease(term->requestCode, 0);
    }
    // Answered during the fifth wait on the signal.
    if (taken && faults::SignalWaitCount() == 5 && answerAtWait == 0) {
      answerAtWait = 5;
      term->responseValues[0] = 8.0;
      velmora::StoreRelease(term->responseSeq, term->requestSeq);
      velmora::StoreRelease(term->responseCode, 175);
    }
  };
  UseProgress([](int32_t) { return 1; });
  ResetCounts();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 8);
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_EQ(faults::SignalWaitCount(), 5);
  EXPECT_LE(faults::LongestSignalWaitMicros(), 1000) << "slices of at most 1 ms with a progress callback";
  // The yield before the first wait is short: about 100 µs of 1-µs yields.
  EXPECT_LE(faults::YieldCount(), 2 * static_cast<int64_t>(velmora::kAnswerYieldMicros) + 50);
  EXPECT_EQ(term->answerWaiters, 0u) << "a host counts itself only while it waits";
}

TEST_F(AnswerSignalTest, TimeoutAndProgressKeepTheirMeaning) {
  Responder r;
  r.answer = false;  // taken, never answered
  Serve(r);
  g_host.timeout = 40;
  std::vector<uint64_t> calls;
  UseProgress([&calls](int32_t arg) {
    EXPECT_EQ(arg, 1);
    calls.push_back(PlatMonotonicMicros());
    return 1;
  });
  ResetCounts();
  const uint64_t t0 = PlatMonotonicMicros();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 0);
  const uint64_t t1 = PlatMonotonicMicros();
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_GE(t1 - t0, 40000u);
  EXPECT_LE(t1 - t0, 42000u);
  ASSERT_GE(calls.size(), 35u) << "called about once per ms";
  for (size_t i = 1; i < calls.size(); ++i) ASSERT_GE(calls[i] - calls[i - 1], 1000u) << i;
  EXPECT_EQ(term->answerWaiters, 0u);

  // A callback that returns 0 ends the wait at its first call.
  UseProgress([](int32_t) { return 0; });
  ResetCounts();
  const size_t before = progressArgs.size();
  const uint64_t t2 = PlatMonotonicMicros();
  EXPECT_FALSE(velmora::AwaitResponse(175));
  EXPECT_LE(PlatMonotonicMicros() - t2, 1200u);
  EXPECT_EQ(progressArgs.size() - before, 1u);
}

TEST_F(AnswerSignalTest, WithoutACallbackOneWaitLastsUpToTheTimeout) {
  Responder r;
  r.answer = false;
  Serve(r);
  g_host.timeout = 500;
  UseProgress(nullptr);
  ResetCounts();
  const uint64_t t0 = PlatMonotonicMicros();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_GE(PlatMonotonicMicros() - t0, 500000u);
  EXPECT_EQ(faults::SignalWaitCount(), 1);
  EXPECT_EQ(Sleeps(), 0);
}

TEST_F(AnswerSignalTest, SignalThatCannotBeWaitedOnHandsOverToTheClock) {
  Responder r;
  r.answer = false;
  Serve(r);
  g_host.timeout = 20;
  UseProgress(nullptr);
  faults::Fail(faults::Op::SignalWait, 1, true);
  ResetCounts();
  const uint64_t t0 = PlatMonotonicMicros();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 0);
  const uint64_t t1 = PlatMonotonicMicros();
  faults::Clear();
  EXPECT_EQ(faults::SignalWaitCount(), 0) << "no retries of a failing wait";
  EXPECT_GT(Sleeps(), 0);
  EXPECT_GE(t1 - t0, 20000u);
  EXPECT_LE(t1 - t0, 23000u);
  EXPECT_EQ(term->answerWaiters, 0u);
}

TEST_F(AnswerSignalTest, OtherTerminalsGetTheClockDrivenWait) {
  struct Case {
    const char* what;
    uint32_t features;
    int beatBehind;  // how far featuresBeat lags heartbeat
  };
  const uint32_t otherKind = velmora::kFeatureAnswerSignal | (PlatSignalIsEvent() ? 0u : static_cast<uint32_t>(velmora::kFeatureAnswerEvent));
  const Case cases[] = {
      {"a terminal that knows only the layout", 0, 0},
      {"an announcement a layout-only terminal voided", velmora::kTerminalFeatures, 2},
      {"a terminal that wakes by the other platform's mechanism", otherKind, 0},
  };
  Responder r;
  r.answer = false;
  Serve(r);
  g_host.timeout = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Announce(c.features);
    term->heartbeat += c.beatBehind;
    ResetCounts();
    EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(faults::SignalWaitCount(), 0);
    EXPECT_GT(Sleeps(), 0) << "the clock-driven wait sleeps after its yields";
  }
}

TEST_F(AnswerSignalTest, PositiveIntervalKeepsTheLayoutsTiming) {
  Responder r;
  r.values[0] = 2.0;
  r.takeAfter = 3;
  Serve(r);
  g_host.pollInterval = 20;
  ResetCounts();
  EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(faults::SignalWaitCount(), 0);
  EXPECT_EQ(faults::YieldCount(), 0);
  for (int64_t ms : sleepLog) EXPECT_EQ(ms, 20);
}

// The answer wait wakes the terminal only while the answer is not there yet
// at poll 0; a positive interval always wakes it, as the layout's timing has it.
class SecondWakeTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    ASSERT_EQ(PlatWindowCreate(&window_), 1);
    term->terminalWindow = static_cast<int32_t>(window_);
  }
  void TearDown() override {
    PlatWindowDestroy(window_);
    HostTest::TearDown();
  }
  uint32_t window_ = 0;
};

TEST_F(SecondWakeTest, OnlyForAnAnswerNotYetThereAtPollZero) {
  struct Case {
    int32_t poll;
    int takeAfter;  // cycles before the take and answer
    int64_t posts;
  };
  const Case cases[] = {
      {0, 1, 1},   // answered with the take: the post alone
      {-3, 1, 1},
      {20, 1, 2},  // the layout's wake before the answer wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll);
    g_host.pollInterval = c.poll;
    Responder r;
    r.values[0] = 6.0;
    r.takeAfter = c.takeAfter;
    Serve(r);
    ResetCounts();
    EXPECT_EQ(BrokerTrade(1, nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(faults::PostCount(), c.posts);
    PlatWakeMessage m{};
    while (PlatWindowWait(window_, 0, &m) == 1) {
    }
  }
}

}  // namespace
}  // namespace hosttest
