// MT4Command: login notices, the hand-over of each request, and the asset
// refresh cycle, with the caller's buffers held to their documented sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "terminal/attached.h"

using namespace velmora;

namespace {

constexpr char kFill = '#';
constexpr double kUntouched = -777.25;

class Mt4CommandTest : public bt::AttachedTest {
 protected:
  // One call with a 300-byte text buffer and exactly ten values (heap, so a
  // sanitizer sees any access past them). Fails the test if more than 255
  // bytes of text were written.
  int32_t Command() {
    std::vector<char> buf(300, kFill);
    values_.assign(10, kUntouched);
    const int32_t code = MT4Command(buf.data(), values_.data());
    for (size_t i = 255; i < buf.size(); ++i) EXPECT_EQ(buf[i], kFill) << "text byte " << i << " written";
    text_ = std::string(buf.data(), strnlen(buf.data(), 255));
    return code;
  }
  void Answer170(double quote = 1.0) {
    std::vector<double> v(10, 0.0);
    v[0] = quote;
    MT4Respond(170, 0, v.data());
  }

  std::string text_;
  std::vector<double> values_;
};

TEST_F(Mt4CommandTest, NothingIsTouchedWithoutBlockOrBuffers) {
  LoggedIn();
  Post(175, nullptr);
  char text[256];
  double values[10] = {kUntouched};
  std::memset(text, kFill, sizeof text);
  EXPECT_EQ(MT4Command(nullptr, values), 0);
  EXPECT_EQ(MT4Command(text, nullptr), 0);
  EXPECT_EQ(text[0], kFill);
  EXPECT_EQ(LoadAcquire(b_->requestCode), 175) << "the request was taken without handing it over";

  // Detached: the text is the reason of a failed MT4Init, empty after none.
  ASSERT_EQ(MT4DeInit(), 0);
  EXPECT_EQ(MT4Command(text, values), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(values[0], kUntouched);
}

TEST_F(Mt4CommandTest, LoginAndLogoutAreAnnouncedBeforeAnyRequest) {
  StoreRelease(b_->hostLogins, 1);
  Post(175, nullptr);
  EXPECT_EQ(Command(), 160);
  EXPECT_EQ(text_, "Velmora Connected / Dll V4.23");
  EXPECT_EQ(LoadAcquire(b_->ackLogins), 1);
  EXPECT_EQ(LoadAcquire(b_->requestCode), 175) << "a notice leaves the request pending";
  EXPECT_EQ(Command(), 175);
  EXPECT_EQ(text_, "");

  // A second host on the same bridge is announced too.
  StoreRelease(b_->hostLogins, 2);
  EXPECT_EQ(Command(), 160);
  EXPECT_EQ(text_, "Velmora Connected / Dll V4.23");

  // Logout of both: one notice, then nothing; a request left behind waits.
  StoreRelease(b_->hostLogins, 0);
  Post(176, nullptr);
  EXPECT_EQ(Command(), 160);
  EXPECT_EQ(text_, "Velmora Disconnected!");
  EXPECT_EQ(LoadAcquire(b_->ackLogins), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Command(), 0);
    EXPECT_EQ(text_, "");
  }
  EXPECT_EQ(LoadAcquire(b_->requestCode), 176);
  StoreRelease(b_->hostLogins, 1);
  EXPECT_EQ(Command(), 160);
  EXPECT_EQ(Command(), 176);
}

TEST_F(Mt4CommandTest, NegativeHostLoginsHandOverRequestsButNameNoAssets) {
  // A host logged out after MT4Init reset the counter under it.
  StoreRelease(b_->hostLogins, -1);
  Name(0, "EUR/USD");
  Quote(0, 1.1);
  EXPECT_EQ(Command(), 160);
  EXPECT_EQ(text_, "Velmora Disconnected!");
  EXPECT_EQ(LoadAcquire(b_->ackLogins), -1);
  Post(175, nullptr);
  EXPECT_EQ(Command(), 175);
  EXPECT_EQ(Command(), 0);
  EXPECT_EQ(text_, "");
}

TEST_F(Mt4CommandTest, EachRequestIsHandedOverWithItsTextAndValues) {
  // Values with unusual bit patterns: they travel as 64-bit patterns.
  const double request[10] = {-0.0, 1.5, std::numeric_limits<double>::denorm_min(), -3e300, 5.0, 6.0,
                              7.0,  8.0, 9.0, 10.0};
  struct Case {
    int32_t code;
    const char* stored;
    const char* text;  // what the bridge expert receives
    int copied;        // values taken from requestValues
  };
  const Case cases[] = {
      {160, "show/this", "show/this", 0},
      {161, "run/this", "run/this", 0},
      {172, "EUR/USD", "EURUSD", 4},
      {174, "EUR/USD", "EURUSD", 3},
      {175, "EUR/USD", "", 5},
      {176, "EUR/USD", "", 5},
      {178, "EUR/USD", "", 5},
      {179, "cmd/arg", "cmd/arg", 10},
      {177, "EUR/USD", "", 0},
      {173, "EUR/USD", "", 0},
      {171, "EUR/USD", "", 0},
      {170, "EUR/USD", "", 0},
      {180, "EUR/USD", "", 0},
      {12345, "x", "", 0},
      {-5, "x", "", 0},
      {std::numeric_limits<int32_t>::min(), "x", "", 0},
  };
  LoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::memcpy(b_->requestValues, request, sizeof request);
    StoreRelease(b_->barCount, 42);
    Post(c.code, c.stored);
    EXPECT_EQ(Command(), c.code);
    EXPECT_EQ(text_, c.text);
    EXPECT_EQ(LoadAcquire(b_->requestCode), 0) << "the request was not taken";
    for (int i = 0; i < 10; ++i) {
      if (i < c.copied) {
        EXPECT_TRUE(bt::SameBits(values_[i], request[i])) << "value " << i;
      } else if (c.code == 174 && i == 3) {
        EXPECT_EQ(values_[3], 42380.0);
      } else {
        EXPECT_EQ(values_[i], kUntouched) << "value " << i << " written";
      }
    }
    // Only a history request starts a new bar list.
    EXPECT_EQ(LoadAcquire(b_->barCount), c.code == 172 ? 0 : 42);
    // The next call has nothing left to hand over.
    EXPECT_EQ(Command(), 0);
  }
}

TEST_F(Mt4CommandTest, OnlyTheFirstSlashOfAnAssetNameIsRemoved) {
  struct Case {
    const char* stored;
    const char* text;
  };
  const Case cases[] = {
      {"EUR/USD", "EURUSD"}, {"/EURUSD", "EURUSD"}, {"EURUSD/", "EURUSD"}, {"A/B/C", "AB/C"},
      {"GER30", "GER30"},    {"/", ""},             {"//", "/"},          {"", ""},
  };
  LoggedIn();
  for (int32_t code : {172, 174}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << code << " " << c.stored);
      Post(code, c.stored);
      EXPECT_EQ(Command(), code);
      EXPECT_EQ(text_, c.text);
    }
  }
  // Names of the refresh cycle too.
  Name(0, "USD/JPY");
  Quote(0, 150.0);
  EXPECT_EQ(Command(), 170);
  EXPECT_EQ(text_, "USDJPY");
}

TEST_F(Mt4CommandTest, TextThatDoesNotFitTheBufferIsHandedOverEmpty) {
  struct Case {
    const char* name;
    int32_t code;
    std::string stored;  // 256 bytes = no NUL in the field at all
    std::string text;
  };
  const std::string s254(254, 'a'), s255(255, 'a'), s256(256, 'a');
  const std::string slashed255 = std::string(100, 'a') + "/" + std::string(154, 'a');
  const Case cases[] = {
      {"254 characters fit", 160, s254, s254},
      {"255 characters do not", 160, s255, ""},
      {"unterminated field", 160, s256, ""},
      {"command text of 255", 179, s255, ""},
      {"command text unterminated", 179, s256, ""},
      {"asset of 255 without a slash", 174, s255, ""},
      {"asset of 255 with a slash fits once stripped", 174, slashed255, std::string(254, 'a')},
      {"asset unterminated", 172, s256, ""},
  };
  LoggedIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(b_->requestText, c.stored.data(), c.stored.size());
    if (c.stored.size() < sizeof b_->requestText) b_->requestText[c.stored.size()] = 0;
    StoreRelease(b_->requestCode, c.code);
    EXPECT_EQ(Command(), c.code);
    EXPECT_EQ(text_, c.text);
    EXPECT_EQ(LoadAcquire(b_->requestCode), 0);
  }
}

// The refresh cycle, as a script of calls and answers.
struct Step {
  enum { kCommand, kAnswer } what;
  int32_t code;      // kCommand: expected return
  const char* text;  // kCommand: expected text
  int32_t cycle;     // cycleAsset afterwards
};

class CycleTest : public Mt4CommandTest {
 protected:
  void Run(const std::vector<Step>& steps) {
    int n = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "step " << ++n);
      if (s.what == Step::kAnswer) {
        Answer170(1.25);
      } else {
        EXPECT_EQ(Command(), s.code);
        EXPECT_EQ(text_, s.text);
      }
      EXPECT_EQ(LoadAcquire(b_->cycleAsset), s.cycle);
    }
  }
  void ThreeAssets() {
    LoggedIn();
    Name(0, "EUR/USD");
    Name(1, "GBP/USD");
    Name(2, "USD/JPY");
    for (int i = 0; i < 3; ++i) Quote(i, 1.0 + i);
  }
};

constexpr auto C = Step::kCommand;
constexpr auto A = Step::kAnswer;

TEST_F(CycleTest, SlotsAreNamedInTurnEachUntilAnswered) {
  ThreeAssets();
  Quote(1, 0.0);  // no quote yet counts as served
  Run({{C, 170, "EURUSD", 0}, {C, 170, "EURUSD", 0}, {A, 0, "", 1},     {C, 170, "GBPUSD", 1},
       {A, 0, "", 2},         {C, 170, "USDJPY", 2}, {A, 0, "", 3},     {C, 0, "", 0},
       {C, 170, "EURUSD", 0}});
}

TEST_F(CycleTest, NegativeQuoteEndsThePassAndPendingSlotJumpsTheQueue) {
  ThreeAssets();
  Quote(1, -1.0);
  Run({{C, 170, "EURUSD", 0}, {A, 0, "", 1}, {C, 0, "", 0}, {C, 170, "EURUSD", 0}});
  // Slot 2 is reached only as a new subscription.
  StoreRelease(b_->pendingAsset, 2);
  Run({{C, 170, "USDJPY", 2}, {A, 0, "", 3}, {C, 0, "", 0}});
  EXPECT_EQ(LoadAcquire(b_->pendingAsset), 0);
}

TEST_F(CycleTest, PendingSlotThatIsEmptyOrOutOfRangeEndsThePass) {
  ThreeAssets();
  for (int32_t pending : {7, 256, 100000, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(pending);
    StoreRelease(b_->cycleAsset, 1);
    StoreRelease(b_->pendingAsset, pending);
    Run({{C, 0, "", 0}});
    EXPECT_EQ(LoadAcquire(b_->pendingAsset), 0) << "the pending index must be gone";
    Run({{C, 170, "EURUSD", 0}});
  }
  // Zero and below are never pending; the pass goes on where it is.
  for (int32_t pending : {0, -3}) {
    SCOPED_TRACE(pending);
    StoreRelease(b_->cycleAsset, 1);
    StoreRelease(b_->pendingAsset, pending);
    Run({{C, 170, "GBPUSD", 1}});
  }
}

TEST_F(CycleTest, CycleIndexOutsideTheTableRestartsThePass) {
  ThreeAssets();
  for (int32_t cycle : {-1, 256, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(cycle);
    StoreRelease(b_->cycleAsset, cycle);
    Run({{C, 0, "", 0}, {C, 170, "EURUSD", 0}});
  }
}

TEST_F(CycleTest, NameFillingItsWholeSlotIsReadOnlyFromThatSlot) {
  LoggedIn();
  // Sixteen bytes and no NUL, followed by the next slot's name.
  std::memset(b_->assetNames[0], 'A', 16);
  Name(1, "BBB");
  Quote(0, 1.0);
  Run({{C, 170, "AAAAAAAAAAAAAAAA", 0}});
  // The last slot is followed by the quote table.
  std::memset(b_->assetNames[255], 'Z', 16);
  std::memset(&b_->assetQuotes[0].values[0], 'Q', 8);  // a positive double
  Quote(255, 2.0);
  StoreRelease(b_->pendingAsset, 255);
  Run({{C, 170, "ZZZZZZZZZZZZZZZZ", 255}, {A, 0, "", 256}, {C, 0, "", 0}});
}

TEST_F(CycleTest, EachNewSubscriptionJumpsTheQueueInTurn) {
  ThreeAssets();
  Name(3, "AUD/USD");
  Quote(3, 0.0);
  StoreRelease(b_->pendingAsset, 3);
  Run({{C, 170, "AUDUSD", 3}, {A, 0, "", 4}});
  StoreRelease(b_->pendingAsset, 1);
  Run({{C, 170, "GBPUSD", 1}, {A, 0, "", 2}, {C, 170, "USDJPY", 2}, {A, 0, "", 3}, {C, 170, "AUDUSD", 3},
       {A, 0, "", 4}, {C, 0, "", 0}, {C, 170, "EURUSD", 0}});
}

}  // namespace
