// The host side in one process: the test plays the terminal by writing the
// bridge block through a view of its own, between the host's poll cycles
// (the fake clock's sleep hook), while the host maps the same file through
// its own login.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "exports/velmora.h"

namespace hosttest {

// What an earlier exchange left in the block (PreloadRequest).
constexpr double kUntouched = -777.0;

using velmora::BridgeBlock;

// One request as the terminal found it when it took it.
struct Taken {
  int32_t code = 0;
  std::string text;
  double values[velmora::kRequestValues] = {};
  double response0 = 0.0;  // responseValues[0] at the moment of the take
  int64_t sleep = 0;       // the sleep (1 = first) during which it was taken
  uint32_t seq = 0;        // the request's number, answered back
};

// A scripted bridge expert: takes each posted request and answers it.
struct Responder {
  bool take = true;          // take requests at all
  bool answer = true;        // answer what it took
  int32_t answerCode = 0;    // 0: answer with the code taken
  double values[velmora::kResponseValues] = {};
  int takeAfter = 1;         // sleeps a request waits before it is taken
  // Runs after the take, before the answer's code is stored (history bars).
  std::function<void(BridgeBlock*)> beforeAnswer;
  std::vector<Taken> taken;
  int waited = 0;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a bridge expert for the account: the file is created and marked
  // live, and the test keeps its own view of it. The label is shown at login.
  BridgeBlock* StartTerminal(int demo = 1, const char* label = "Label", const char* account = "123");
  // The temporary directory as the platform reports it, with its separator.
  static std::string TempPrefix();
  static std::string BridgePath(int demo, const char* account);

  // Logs the host in to the account while the terminal beats; expects 1.
  void Login(const char* account = "123", const char* type = "Demo", BridgeBlock* block = nullptr);

  // One status delivery of the terminal: heartbeat +1, echoed into
  // featuresBeat first while the terminal announces its additions.
  static void Beat(BridgeBlock* b);
  // From here the terminal is a copy that knows only the layout: it
  // announces nothing and the Responder leaves responseSeq alone.
  void PlayLayoutOnlyTerminal(BridgeBlock* b = nullptr);
  bool layoutOnly = false;

  // Sets the progress callback (null: none) and keeps the message callback.
  void UseProgress(std::function<int32_t(int32_t)> fn);

  // The terminal's scripted part, run on every fake sleep and yield.
  void Serve(Responder& r) {
    onSleep = [this, &r] { ServeOnce(r); };
  }
  void ServeOnce(Responder& r);

  // Fills the request and response values of the terminal's view with
  // value (and the request text with text, when given), so that untouched
  // values can be told apart.
  void PreloadRequest(double value, const char* text = nullptr);

  int64_t Sleeps() const;
  // Clears the fake clock's counters and this fixture's logs of them.
  void ResetCounts();

  BridgeBlock* term = nullptr;  // the terminal's view of account 123
  std::function<void()> onSleep;
  std::function<int32_t(int32_t)> progress;
  std::vector<std::string> messages;
  std::vector<int32_t> progressArgs;
  std::vector<int64_t> sleepLog;  // the ms of every fake sleep, in order
  int64_t yieldsAfterFirstSleep = 0;

  // The callbacks handed to BrokerOpen: they record into this fixture.
  static void MessageThunk(const char* text);
  static int32_t ProgressThunk(int32_t waiting);

  // The terminal of that view ends as a killed process does: its lock goes
  // (and its view with it, which holds the open the lock belongs to), the
  // block stays as it was in the file. False when no such terminal was
  // started.
  bool DropTerminalLock(BridgeBlock* view);

 private:
  struct View {
    velmora::BridgeView view;
    velmora::OwnedFile file;  // holds that terminal's lock
  };
  std::vector<View> views_;
  int64_t seenSleeps_ = 0, seenSleptMs_ = 0, seenYields_ = 0;
  static void OnSleepThunk(void* ctx);
};

}  // namespace hosttest
