// The terminal's side of the answer signal: announced at attach, raised with
// every answer and only with answers, and, under Windows, an event a host
// can open by the bridge's name.
#include <cstring>
#include <vector>

#include "attached.h"
#include "bridge/answer_signal.h"
#include "terminal/terminal.h"

namespace {

using namespace velmora;

class AnswerSignalTerminalTest : public bt::AttachedTest {};

TEST_F(AnswerSignalTerminalTest, AnnouncedAndRaisedWithEachAnswerOnly) {
  const std::vector<double> status = {1, 2, 3, 4, 5, 6};
  // Sent before LoggedIn, so the features are checked with no host logged in yet.
  MT4Respond(171, 0, status.data());
  EXPECT_TRUE(AnswerSignalReachable(AnnouncedFeatures(b_))) << "a host of this build can be woken";

  LoggedIn();
  const std::vector<double> values(10, 1.0);
  struct Case {
    int32_t code;
    uint32_t raises;
  };
  const Case cases[] = {
      {170, 0}, {171, 0}, {173, 0},  // deliveries, not answers
      {172, 1}, {174, 1}, {175, 1}, {176, 1}, {178, 1}, {179, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared for each case, so that what an earlier code left in these fields cannot change how
    // the next one is handled.
    b_->cycleAsset = 0;
    b_->barCount = 0;
    const uint32_t before = LoadAcquire(b_->answerSignal);
    MT4Respond(c.code, 0, values.data());
    // Compares the change, not the value, as the word keeps counting across cases: an answer such
    // as 172 must move it by exactly 1, a delivery such as 170 by 0.
    EXPECT_EQ(LoadAcquire(b_->answerSignal) - before, c.raises);
  }
}

TEST_F(AnswerSignalTerminalTest, EventIsSetOnlyWhileAHostWaits) {
  if (!PlatSignalIsEvent()) GTEST_SKIP() << "natively the signal is a futex on the word, with no object";
  char name[kPathSize];
  ASSERT_TRUE(AnswerSignalName(LastBridgePath(), name, sizeof name));
  const PlatHandle event = PlatSignalOpen(name, 0);
  ASSERT_NE(event, PLAT_NO_HANDLE) << "made by MT4Init";
  LoggedIn();
  const std::vector<double> values(10, 1.0);
  MT4Respond(175, 0, values.data());
  // A zero timeout makes this a plain look at whether the event is set.
  EXPECT_EQ(PlatSignalWait(event, &b_->answerSignal, 0, 0), 0) << "no host waited: nothing raised";
  // Stands in for a waiting host: the same code 175 is sent again, and only this count differs
  // from the first time.
  StoreRelease(b_->answerWaiters, 1u);
  MT4Respond(175, 0, values.data());
  EXPECT_EQ(PlatSignalWait(event, &b_->answerSignal, 0, 0), 1);
  StoreRelease(b_->answerWaiters, 0u);
  PlatSignalClose(event);
}

}  // namespace
