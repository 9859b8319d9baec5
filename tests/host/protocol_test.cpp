// The exchange protocol from the host's side: a terminal that knows only the
// layout, take and withdrawal stepped against each other, the request
// channel shared with other hosts, request numbers, and late buys.
#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "terminal/terminal.h"

namespace hosttest {
namespace {

using velmora::g_host;
using velmora::LoadAcquire;
using velmora::StoreRelease;

class ProtocolTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
    g_host.timeout = 100;  // 5 cycles of 20 ms per wait
    PreloadRequest(kUntouched);
  }
};

// --- a terminal that knows only the layout -------------------------------------

// Every export against a terminal that never writes responseSeq: the answer
// is taken by its code, as the layout has it; one that never comes is a
// failure with no out-parameter written. The same holds for a layout-only
// copy started on a file an announcing terminal left behind (its
// terminalFeatures still set, featuresBeat no longer following heartbeat).
TEST_F(ProtocolTest, LayoutOnlyTerminalServesEveryExport) {
  enum Kind { kBuy, kTrade, kSell, kStop, kHistory, kCommand, kText };
  struct Row {
    Kind kind;
    double answer[5];
    double result;  // when answered
    double out;     // the first out-parameter when answered
  };
  const Row rows[] = {
      {kBuy, {31, 1.25, 0, 0, 0}, 31, 1.25},     {kTrade, {2.95, 1, 2, 3, 4}, 3, 1},
      {kSell, {5, 3.9, 2.5, 3.5, 4.5}, 5, 2.5}, {kStop, {0, 0, 0, 0, 0}, 1, kUntouched},
      {kHistory, {2, 0, 0, 0, 0}, 2, 44000.5},  {kCommand, {6.5, 0, 0, 0, 0}, 6.5, kUntouched},
      {kText, {0, 0, 0, 0, 0}, 1, kUntouched},
  };
  for (bool leftOver : {false, true}) {
    for (bool answered : {true, false}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "left over " << leftOver << " answered " << answered << " kind "
                                        << row.kind);
        PlayLayoutOnlyTerminal();
        if (leftOver) {
          term->terminalFeatures = velmora::kTerminalFeatures;
          term->featuresBeat = static_cast<uint32_t>(term->heartbeat + 7);
        }
        term->heartbeat++;  // its status: the announcement, if any, goes void
        term->responseSeq = 0xBAD;  // never written by this terminal
        PreloadRequest(kUntouched);
        Responder r;
        r.answer = answered;
        for (int k = 0; k < 5; ++k) r.values[k] = row.answer[k];
        r.beforeAnswer = [](BridgeBlock* b) {
          b->bars[0].time = 44000.5;
          b->bars[1].time = 44000.75;
        };
        Serve(r);
        double out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        int32_t filled = -1;
        VelmoraBar bars[2] = {};
        bars[0].time = kUntouched;
        const double array[4] = {1, 2, 3, 4};
        double result = -1;
        switch (row.kind) {
          case kBuy: result = BrokerBuy("EUR/USD", 3, 0, &out[0]); break;
          case kTrade: result = BrokerTrade(7, &out[0], &out[1], &out[2], &out[3]); break;
          case kSell: result = BrokerSell2(7, 2, 0, &out[0], &out[1], &out[2], &filled); break;
          case kStop: result = BrokerStop(7, 1.5); break;
          case kHistory:
            result = BrokerHistory2("EURUSD", 44000, 44001, 60, 2, bars);
            out[0] = bars[0].time;
            break;
          case kCommand: result = BrokerCommand(281, reinterpret_cast<intptr_t>(array)); break;
          case kText: result = BrokerCommand(180, reinterpret_cast<intptr_t>("hello")); break;
        }
        ASSERT_EQ(r.taken.size(), 1u);
        if (answered) {
          EXPECT_EQ(result, row.result);
          EXPECT_EQ(out[0], row.out);
          if (row.kind == kSell) {
            EXPECT_EQ(filled, 3);
          }
        } else {
          EXPECT_EQ(result, 0);
          for (double o : out) EXPECT_EQ(o, kUntouched);
          EXPECT_EQ(filled, -1);
        }
        EXPECT_EQ(term->channelOwner, 0u);
        onSleep = nullptr;
      }
    }
  }
}

// --- take and withdrawal ---------------------------------------------------------

// The terminal's steps placed between the host's accesses: the last sleep of
// the pickup wait comes right before the host's withdrawal. Whatever the
// order, a request is either withdrawn and never carried out, or taken with
// its own values and answered to its own exchange.
TEST_F(ProtocolTest, TakeAndWithdrawalSteppedAgainstEachOther) {
  enum Step { kNone, kMarker, kTaken };
  struct Row {
    const char* name;
    Step atLastPickupSleep;  // what the terminal did when the pickup wait ends
    int clearAt;             // sleep at which the marker goes back to 0 (0: never)
    int answerAt;            // sleep at which it answers (0: never)
    int32_t result;
  };
  const Row rows[] = {
      {"never taken: withdrawn", kNone, 0, 0, 0},
      {"marker when the wait ends, answered after", kMarker, 7, 8, 5},
      {"marker when the wait ends, never answered", kMarker, 6, 0, 0},
      {"taken when the wait ends, answered after", kTaken, 0, 6, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetCounts();
    PreloadRequest(kUntouched);
    Taken took;
    bool taken = false;
    onSleep = [&] {
      const int64_t n = Sleeps();
      if (n == 5 && row.atLastPickupSleep != kNone) {
        int32_t code = velmora::kCodeTrade;
        ASSERT_TRUE(velmora::CompareExchange(term->requestCode, &code, velmora::kTakingMarker));
        took.seq = term->requestSeq;
        for (int k = 0; k < 5; ++k) took.values[k] = term->requestValues[k];
        taken = true;
        if (row.atLastPickupSleep == kTaken) StoreRelease(term->requestCode, 0);
      }
      if (n == row.clearAt) StoreRelease(term->requestCode, 0);
      if (n == row.answerAt) {
        term->responseValues[0] = took.values[0];
        term->responseValues[1] = 55;
        StoreRelease(term->responseSeq, took.seq);
        StoreRelease(term->responseCode, velmora::kCodeTrade);
      }
    };
    double out = kUntouched;
    EXPECT_EQ(BrokerTrade(5, &out, nullptr, nullptr, nullptr), row.result);
    EXPECT_EQ(out, row.result ? 55 : kUntouched);
    onSleep = nullptr;
    EXPECT_EQ(LoadAcquire(term->requestCode), 0);
    EXPECT_EQ(term->channelOwner, 0u);
    if (taken) {
      EXPECT_EQ(took.values[0], 5);
    }
    if (!taken) {
      // The terminal comes too late: its take finds nothing, and the next
      // request is taken with its own values only.
      int32_t code = velmora::kCodeTrade;
      EXPECT_FALSE(velmora::CompareExchange(term->requestCode, &code, velmora::kTakingMarker));
      Responder r;
      r.values[0] = 999;
      Serve(r);
      EXPECT_EQ(BrokerTrade(999, nullptr, nullptr, nullptr, nullptr), 999);
      ASSERT_EQ(r.taken.size(), 1u);
      EXPECT_EQ(r.taken[0].values[0], 999);
      onSleep = nullptr;
    }
  }
}

// --- the request channel shared with other hosts ----------------------------------

// Another host owns the channel, moving its token on at every step, and lets
// go at sleep 9: this host writes nothing into the block before that, then
// posts and is answered. The wait calls the progress callback with 0.
TEST_F(ProtocolTest, HostWaitsForAnotherHostsExchangeAndWritesNothingMeanwhile) {
  UseProgress([](int32_t) { return 1; });
  term->channelOwner = 0x1234;
  term->ownerTimeout = 100;
  Responder r;
  r.values[0] = 4;
  bool touched = false, otherOwns = true;
  onSleep = [&] {
    const int64_t n = Sleeps();
    if (otherOwns) {
      touched |= term->requestCode != 0 || term->requestValues[0] != kUntouched;
      if (n % 3 == 0) term->channelOwner++;
      if (n == 9) {
        StoreRelease(term->channelOwner, 0u);
        otherOwns = false;
      }
      return;
    }
    ServeOnce(r);
  };
  g_host.timeout = 1000;
  EXPECT_EQ(BrokerTrade(4, nullptr, nullptr, nullptr, nullptr), 4);
  EXPECT_FALSE(touched);
  ASSERT_EQ(r.taken.size(), 1u);
  EXPECT_GE(r.taken[0].sleep, 10);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(progressArgs[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(term->channelOwner, 0u);
}

// A host that died owning the channel leaves a token that never moves. Each
// call of this host waits its own timeout and fails without posting, until
// the token has stood still beyond twice the dead owner's timeout and a
// second; then the channel is taken over and the exchange goes on.
TEST_F(ProtocolTest, DeadOwnerIsTakenOverAfterItsBound) {
  for (int32_t ownerTimeout : {0, 200, 3000, -5}) {
    SCOPED_TRACE(ownerTimeout);
    term->channelOwner = 0xDEAD0000u + static_cast<uint32_t>(ownerTimeout & 0xFFFF);
    term->ownerTimeout = ownerTimeout;
    const int64_t boundUs = velmora::OwnerBoundMs(ownerTimeout) * 1000;
    Responder r;
    r.values[0] = 8;
    Serve(r);
    const uint64_t t0 = PlatMonotonicMicros();
    int calls = 0;
    int32_t result = 0;
    while (result == 0 && calls < 1000) {
      ++calls;
      result = BrokerTrade(8, nullptr, nullptr, nullptr, nullptr);
      if (result == 0) {
        ASSERT_TRUE(r.taken.empty()) << "posted while another host owned the channel";
        ASSERT_EQ(term->requestValues[0], kUntouched);
      }
    }
    const auto waited = static_cast<int64_t>(PlatMonotonicMicros() - t0);
    EXPECT_EQ(result, 8);
    EXPECT_GT(waited, boundUs);
    EXPECT_LE(waited, boundUs + 2 * (g_host.timeout + 20) * 1000);
    EXPECT_EQ(term->channelOwner, 0u);
    onSleep = nullptr;
    PreloadRequest(kUntouched);
  }
}

// With the timeout at 0 or below nothing is waited for: a channel another
// host owns fails the call at once, with nothing posted; a free one is used
// and let go again.
TEST_F(ProtocolTest, NoWaitingMeansOneLookAtTheChannel) {
  g_host.timeout = 0;
  term->channelOwner = 77;
  term->ownerTimeout = 25000;
  EXPECT_EQ(BrokerTrade(3, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(BrokerStop(3, 1.0), 0);
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_EQ(term->requestCode, 0);
  EXPECT_EQ(term->requestValues[0], kUntouched);
  EXPECT_EQ(term->channelOwner, 77u);

  term->channelOwner = 0;
  EXPECT_EQ(BrokerStop(3, 1.0), 0);  // posted, not waited for
  EXPECT_EQ(term->requestCode, velmora::kCodeStop);
  EXPECT_EQ(term->channelOwner, 0u);
  EXPECT_EQ(term->ownerTimeout, 0);
}

// The channel is let go on every way an exchange ends, and holds this
// host's timeout while owned.
TEST_F(ProtocolTest, ChannelIsReleasedOnEveryPath) {
  enum End { kAnswered, kNotTaken, kNoAnswer, kAbort, kLogout, kBusy };
  for (End end : {kAnswered, kNotTaken, kNoAnswer, kAbort, kLogout, kBusy}) {
    SCOPED_TRACE(end);
    if (!velmora::g_block) Login();
    g_host.timeout = 100;
    term->requestCode = end == kBusy ? 999 : 0;
    Responder r;
    r.take = end != kNotTaken && end != kBusy;
    r.answer = end == kAnswered;
    r.values[0] = 2;
    int32_t seenTimeout = -1;
    uint32_t seenOwner = 0;
    onSleep = [&] {
      seenOwner = term->channelOwner;
      seenTimeout = term->ownerTimeout;
      ServeOnce(r);
    };
    UseProgress([end](int32_t) {
      if (end == kLogout) BrokerLogin(nullptr, nullptr, nullptr, nullptr);
      return end == kAbort ? 0 : 1;
    });
    EXPECT_EQ(BrokerTrade(2, nullptr, nullptr, nullptr, nullptr), end == kAnswered ? 2 : 0);
    EXPECT_NE(seenOwner, 0u);
    EXPECT_EQ(seenTimeout, 100);
    EXPECT_EQ(term->channelOwner, 0u);
    EXPECT_EQ(g_host.ownerToken, 0u);
    onSleep = nullptr;
    UseProgress(nullptr);
    term->requestCode = 0;
  }
}

// Another host takes the channel over (it thought this one dead) while this
// one waits for the block to be idle: this host posts nothing and leaves the
// other's token alone.
TEST_F(ProtocolTest, HostThatLostTheChannelPostsNothing) {
  term->requestCode = 999;
  onSleep = [this] {
    if (Sleeps() == 2) {
      term->channelOwner = 0xABCD;
      StoreRelease(term->requestCode, 0);
    }
  };
  EXPECT_EQ(BrokerTrade(5, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(term->requestCode, 0);
  EXPECT_EQ(term->requestValues[0], kUntouched);
  EXPECT_EQ(term->channelOwner, 0xABCDu);
}

// --- request numbers ---------------------------------------------------------------

// Each request is numbered one past the block's last, whichever host posted
// it; so a new host whose first request has the same code as a dead host's
// late-answered one never takes that answer.
TEST_F(ProtocolTest, RequestsAreNumberedFromTheBlocksLast) {
  for (uint32_t last : {1u, 41u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(last);
    BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    g_host = velmora::HostState{};
    g_host.timeout = 100;
    term->requestSeq = last;  // the dead host's request, taken
    Login();
    g_host.timeout = 100;
    int stage = 0;
    uint32_t mine = 0;
    onSleep = [&] {
      if (stage == 0 && LoadAcquire(term->requestCode) == velmora::kCodeTrade) {
        mine = term->requestSeq;
        StoreRelease(term->requestCode, 0);
        // The dead host's answer lands first.
        term->responseValues[0] = 41;
        StoreRelease(term->responseSeq, last);
        StoreRelease(term->responseCode, velmora::kCodeTrade);
        stage = 1;
      } else if (stage == 1) {
        term->responseValues[0] = 6;
        StoreRelease(term->responseSeq, mine);
        StoreRelease(term->responseCode, velmora::kCodeTrade);
        stage = 2;
      }
    };
    EXPECT_EQ(BrokerTrade(6, nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(mine, last + 1 == 0 ? 1u : last + 1);
    onSleep = nullptr;
  }
}

// --- late buys ----------------------------------------------------------------------

// A buy the terminal took but answered after the host gave up: the trade it
// opened is reported through the message callback, once, at the host's next
// call or while the host waits on a later request; a late refusal is not.
TEST_F(ProtocolTest, LateBuyIsReportedWithItsTrade) {
  enum Terminal { kRecord, kSeqOnly, kLayoutOnly };
  enum When { kNextCall, kDuringLaterExchange };
  for (Terminal kind : {kRecord, kSeqOnly, kLayoutOnly}) {
    for (When when : {kNextCall, kDuringLaterExchange}) {
      for (int32_t trade : {31, 0}) {
        SCOPED_TRACE(testing::Message() << "terminal " << kind << " when " << when << " trade " << trade);
        BrokerLogin(nullptr, nullptr, nullptr, nullptr);
        g_host = velmora::HostState{};
        BrokerOpen(nullptr, &MessageThunk, nullptr);
        layoutOnly = false;
        term->terminalFeatures = velmora::kTerminalFeatures;
        Login();
        g_host.timeout = 100;
        if (kind == kSeqOnly) term->terminalFeatures = velmora::kFeatureAnswerSeq | velmora::kFeatureTakeMarker;
        if (kind == kLayoutOnly) {
          PlayLayoutOnlyTerminal();
          term->heartbeat++;
        }
        Responder buy;
        buy.answer = false;
        Serve(buy);
        EXPECT_EQ(BrokerBuy("EUR/USD", 2, 0, nullptr), 0);
        ASSERT_EQ(buy.taken.size(), 1u);
        const uint32_t seq = buy.taken[0].seq;
        auto lateAnswer = [&] {
          term->responseValues[0] = trade;
          term->responseValues[1] = 1.5;
          if (kind == kRecord) {
            term->buyTrade = trade;
            StoreRelease(term->buySeq, seq);
          }
          if (kind != kLayoutOnly) StoreRelease(term->responseSeq, seq);
          StoreRelease(term->responseCode, velmora::kCodeBuy);
        };
        messages.clear();
        if (when == kNextCall) {
          lateAnswer();
          double t = 0;
          BrokerTime(&t);
        } else {
          Responder later;
          later.values[0] = 9;
          int n = 0;
          onSleep = [&] {
            if (++n == 1 && LoadAcquire(term->requestCode) == velmora::kCodeTrade) {
              lateAnswer();  // the buy's answer, then this request is taken
              return;
            }
            ServeOnce(later);
          };
          EXPECT_EQ(BrokerTrade(9, nullptr, nullptr, nullptr, nullptr), 9);
        }
        const std::vector<std::string> expected =
            trade > 0 ? std::vector<std::string>{"MT4/5 late buy opened trade 31 (EUR/USD)"}
                      : std::vector<std::string>{};
        EXPECT_EQ(messages, expected);
        double t = 0;
        BrokerTime(&t);
        EXPECT_EQ(messages, expected) << "reported once";
        onSleep = nullptr;
      }
    }
  }
}

}  // namespace
}  // namespace hosttest
