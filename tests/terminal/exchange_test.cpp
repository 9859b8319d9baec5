// The terminal side against a host played through the block: one that knows
// only the layout, the take racing a withdrawal, and the store order of
// answers and quotes seen by a reader on another thread while they are
// delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "terminal/attached.h"
#include "terminal/terminal.h"

using namespace velmora;

namespace {

class ExchangeTest : public bt::AttachedTest {};

// A host that knows only the layout: it never writes requestSeq or the
// channel words, and reads nothing but requestCode, responseCode and the
// values. Every request kind is handed over and answered as the layout says.
TEST_F(ExchangeTest, LayoutOnlyHostIsServedForEveryRequestKind) {
  struct Row {
    int32_t code;
    const char* text;  // null: no text
    int handed;        // values handed over
    const char* got;   // text the expert receives
  };
  const Row rows[] = {
      {kCodeText, "note for the expert", 0, "note for the expert"},
      {kCodeHistory, "EUR/USD", 4, "EURUSD"},
      {kCodeBuy, "EUR/USD", 3, "EURUSD"},
      {kCodeTrade, nullptr, 5, ""},
      {kCodeSell, nullptr, 5, ""},
      {kCodeStop, nullptr, 5, ""},
      {kCodeCommand, "cmd text", 10, "cmd text"},
      {177, nullptr, 0, ""},
  };
  LoggedIn();
  const uint32_t seq0 = b_->requestSeq;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    for (int k = 0; k < kRequestValues; ++k) b_->requestValues[k] = row.code * 100 + k;
    StoreRelaxed(b_->responseCode, 0);
    Post(row.code, row.text);
    char text[256];
    double values[10];
    for (double& v : values) v = -1;
    ASSERT_EQ(MT4Command(text, values), row.code);
    EXPECT_EQ(LoadAcquire(b_->requestCode), 0) << "taken: the code goes back to 0, not the marker";
    EXPECT_STREQ(text, row.got);
    for (int k = 0; k < row.handed; ++k) EXPECT_EQ(values[k], row.code * 100 + k) << k;
    if (row.code == kCodeBuy) {
      EXPECT_EQ(values[3], 42380.0);
    } else {
      for (int k = row.handed; k < 10; ++k) EXPECT_EQ(values[k], -1) << k;
    }
    const double answer[5] = {row.code + 0.5, 1, 2, 3, 4};
    MT4Respond(row.code, 0, answer);
    EXPECT_EQ(LoadAcquire(b_->responseCode), row.code);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(b_->responseValues[k], answer[k]) << k;
  }
  EXPECT_EQ(b_->requestSeq, seq0) << "the terminal never writes the host's words";
  EXPECT_EQ(b_->channelOwner, 0u);
  EXPECT_EQ(b_->terminalFeatures, kTerminalFeatures);
}

// A taking marker found at the start of a call can only be a copy's that
// died while taking: it is cleared and nothing is handed over; the request
// a host posts next is taken as usual.
TEST_F(ExchangeTest, LeftOverTakingMarkerIsClearedAndHandsNothingOver) {
  LoggedIn();
  StoreRelease(b_->requestCode, kTakingMarker);
  char text[256];
  double values[10] = {-1};
  EXPECT_EQ(MT4Command(text, values), 0);
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(LoadAcquire(b_->requestCode), 0);
  b_->requestValues[0] = 8;
  Post(kCodeTrade, nullptr);
  EXPECT_EQ(MT4Command(text, values), kCodeTrade);
  EXPECT_EQ(values[0], 8);
}

// The host posts requests whose values all carry the request's number, and
// withdraws each after a short random wait by compare-and-swap, as our host
// does; a second thread takes requests through MT4Command at the same time.
// A request the host withdrew is never handed over, and every request handed
// over carries its own values.
TEST_F(ExchangeTest, TakeAndWithdrawExcludeEachOtherUnderRace) {
  LoggedIn();
  constexpr uint32_t kRequests = 20000;
  std::vector<uint8_t> withdrawn(kRequests + 1, 0), handed(kRequests + 1, 0);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> mixed{0}, unknown{0};
  std::thread terminal([&] {
    char text[256];
    double values[10];
    while (!done.load(std::memory_order_acquire)) {
      if (MT4Command(text, values) != kCodeStop) continue;
      const auto n = static_cast<uint32_t>(values[0]);
      if (n == 0 || n > kRequests) {
        unknown.fetch_add(1);
        continue;
      }
      for (int k = 1; k < 5; ++k)
        if (values[k] != n + k * 0.25) mixed.fetch_add(1);
      handed[n] = 1;
    }
  });
  uint64_t spin = 88172645463325252ull;
  for (uint32_t n = 1; n <= kRequests; ++n) {
    while (LoadAcquire(b_->requestCode) != 0) {
    }
    for (int k = 0; k < 5; ++k) StoreRelaxed(b_->requestValues[k], n + k * 0.25);
    StoreRelease(b_->requestCode, kCodeStop);
    spin ^= spin << 13;
    spin ^= spin >> 7;
    spin ^= spin << 17;
    // The pickup wait: a random number of polls, then the withdrawal.
    for (uint64_t i = spin % 3000; i > 0 && LoadAcquire(b_->requestCode) != 0; --i) {
    }
    int32_t expected = kCodeStop;
    if (CompareExchange(b_->requestCode, &expected, 0)) withdrawn[n] = 1;
  }
  while (LoadAcquire(b_->requestCode) != 0) {
  }
  done.store(true, std::memory_order_release);
  terminal.join();

  uint32_t both = 0, neither = 0, nWithdrawn = 0;
  for (uint32_t n = 1; n <= kRequests; ++n) {
    both += withdrawn[n] && handed[n];
    neither += !withdrawn[n] && !handed[n];
    nWithdrawn += withdrawn[n];
  }
  EXPECT_EQ(both, 0u) << "withdrawn requests carried out";
  EXPECT_EQ(neither, 0u) << "requests neither withdrawn nor handed over";
  EXPECT_EQ(mixed.load(), 0u);
  EXPECT_EQ(unknown.load(), 0u);
  std::printf("withdrawn %u of %u requests\n", nWithdrawn, kRequests);
}

// Answers and quotes are delivered on one thread while another reads them as
// a host does: the announcing word first (acquire), the values after. Every
// delivery n fills all its values with n, so values older than the word they
// came with show a store order that publishes the word before the values.
TEST_F(ExchangeTest, ValuesAreStoredBeforeTheWordThatAnnouncesThem) {
  enum What { kAnswer, kQuote };
  for (What what : {kAnswer, kQuote}) {
    SCOPED_TRACE(what == kAnswer ? "answer" : "quote");
    LoggedIn();
    constexpr uint32_t kDeliveries = 400000;
    std::atomic<bool> done{false};
    std::thread terminal([&] {
      double v[10];
      for (uint32_t n = 1; n <= kDeliveries; ++n) {
        for (double& x : v) x = n;
        if (what == kAnswer) {
          // A generic answer code of its own per delivery: 1000 + n.
          g_takenSeq = n;
          MT4Respond(static_cast<int32_t>(1000 + n), 0, v);
        } else {
          StoreRelaxed(b_->cycleAsset, 0);
          MT4Respond(kCodeAsset, 0, v);
        }
      }
      done.store(true, std::memory_order_release);
    });
    uint64_t reads = 0, stale = 0;
    while (!done.load(std::memory_order_acquire)) {
      ++reads;
      if (what == kAnswer) {
        const int32_t code = LoadAcquire(b_->responseCode);
        const uint32_t seq = LoadAcquire(b_->responseSeq);
        const double first = code > 1000 ? code - 1000 : 0;
        for (int k = 0; k < kResponseValues; ++k) {
          const double x = LoadRelaxed(b_->responseValues[k]);
          if (x < seq || x < first) ++stale;
        }
      } else {
        const double q = LoadAcquire(b_->assetQuotes[0].values[0]);
        for (int k = 1; k < kQuoteValues; ++k)
          if (LoadRelaxed(b_->assetQuotes[0].values[k]) < q) ++stale;
      }
    }
    terminal.join();
    EXPECT_EQ(stale, 0u) << "of " << reads << " reads";
  }
}

}  // namespace
