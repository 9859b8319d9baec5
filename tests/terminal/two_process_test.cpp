// Host and terminal in two processes over one bridge file: the terminal
// runs the real library in velmora_terminal_peer; this process plays the
// host through the block and wakes the terminal's window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "platform/platform.h"
#include "platform/process.h"

using namespace velmora;

namespace {

// Waits are bounded by a number of short sleeps, never judged by the clock.
constexpr int kWaitSteps = 20000;  // 2 ms each

class TwoProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    view_.Reset();
    if (peer_) PlatProcessFree(peer_);  // kills it if it still runs
  }

  // Starts the terminal peer for the account (mode: its extra argument, if
  // any) and maps the bridge file once the peer has made it whole. Null
  // when either failed.
  BridgeBlock* StartPeer(const char* account, const char* label, const char* mode = nullptr) {
    const char* argv[] = {VELMORA_PEER_PATH, VELMORA_LIBRARY_PATH, account, label, mode, nullptr};
    peer_ = PlatProcessStart(argv);
    if (!peer_) {
      ADD_FAILURE() << "cannot start the terminal peer";
      return nullptr;
    }
    path_ = dir_.File(std::string("mt4sock03") + account + ".sys");
    const bool mapped = WaitFor(
        [&] { return bt::FileSize(path_) == 35840 && OpenBridgeFile(path_.c_str(), &view_) == kOpenOk; },
        "the bridge file");
    return mapped ? view_.Block() : nullptr;
  }

  // Polls until done() holds; false when the steps ran out or the peer
  // exited first.
  template <class Done>
  bool WaitFor(Done done, const char* what) {
    for (int i = 0; i < kWaitSteps; ++i) {
      if (done()) return true;
      int32_t code = 0;
      if (PlatProcessWait(peer_, 0, &code) == 1 && !done()) {
        ADD_FAILURE() << "terminal exited with " << code << " while waiting for " << what;
        return false;
      }
      PlatSleepMs(2);
    }
    ADD_FAILURE() << "gave up waiting for " << what;
    return false;
  }

  // A buy of 2 lots of EUR/USD posted as the layout has it: values and
  // text first, the code last.
  static void PostBuy(BridgeBlock* b) {
    StoreRelaxed(b->requestValues[0], 2.0);
    StoreRelaxed(b->requestValues[1], 0.005);
    StoreRelaxed(b->requestValues[2], 0.0);
    WriteField(b->requestText, "EUR/USD", 7);
    StoreRelease(b->responseCode, 0);
    StoreRelease(b->requestCode, kCodeBuy);
  }

  // The host logs out and wakes the terminal once: it marks the block dead
  // and exits with 0. This process's view goes before the wait for the exit.
  void LogOutAndAwaitExit(BridgeBlock* b, uint32_t window, uint32_t wake) {
    StoreRelease(b->hostLogins, 0);
    ASSERT_EQ(PlatPostWake(window, wake, 2, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->magic) == 0; }, "magic 0"));
    view_.Reset();
    int32_t code = -1;
    ASSERT_EQ(PlatProcessWait(peer_, 60000, &code), 1) << "the terminal did not exit";
    EXPECT_EQ(code, 0);
  }

  bt::ScratchDir dir_;  // the peer inherits its temporary directory
  PlatProcess* peer_ = nullptr;
  std::string path_;  // the bridge file of the peer started last
  BridgeView view_;   // this process's view of it
};

TEST_F(TwoProcessTest, TerminalInAnotherProcessAnswersAndDetaches) {
  // The terminal creates the file; mapped once it is whole.
  BridgeBlock* b = StartPeer("4242", "Peer terminal");
  ASSERT_NE(b, nullptr);
  const std::string path = path_;
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->magic) == kMagic; }, "magic"));
  const auto* raw = view_.Bytes();
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 0x87B8), "Peer terminal");

  // Signs of life: the heartbeat moves and the window is published with it.
  const int32_t beat = LoadAcquire(b->heartbeat);
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->heartbeat) != beat; }, "the heartbeat"));
  const auto window = static_cast<uint32_t>(LoadAcquire(b->terminalWindow));
  ASSERT_NE(window, 0u);
  EXPECT_EQ(LoadRelaxed(b->statusValues[0]), 1000.5);
  EXPECT_EQ(LoadRelaxed(b->statusValues[3]), 1700000000.0);

  // A host logs in and opens a trade.
  PostBuy(b);
  StoreRelease(b->hostLogins, 1);
  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  ASSERT_NE(wake, 0u);
  ASSERT_EQ(PlatPostWake(window, wake, 2, 1), 1);

  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->responseCode) == kCodeBuy; }, "the answer to 174"));
  EXPECT_EQ(LoadRelaxed(b->responseValues[0]), 77.0);
  EXPECT_EQ(LoadRelaxed(b->responseValues[1]), 1.2345);
  EXPECT_EQ(LoadAcquire(b->requestCode), 0);
  EXPECT_EQ(LoadAcquire(b->ackLogins), 1) << "the login was not announced";

  // Logout; the terminal announces it, detaches and deletes the file.
  ASSERT_NO_FATAL_FAILURE(LogOutAndAwaitExit(b, window, wake));
  EXPECT_FALSE(bt::FileExists(path));
}

// This process plays a host that knows only the layout: plain posts, no
// request number, no channel ownership, answers taken by their code. Our
// terminal in the other process serves every request kind as the layout
// says and never leaves its taking marker behind.
TEST_F(TwoProcessTest, LayoutOnlyHostIsServedForEveryRequestKind) {
  BridgeBlock* b = StartPeer("4343", "Peer terminal", "echo");
  ASSERT_NE(b, nullptr);
  const std::string path = path_;
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->magic) == kMagic && LoadAcquire(b->terminalWindow) != 0; },
                      "a live terminal"));
  const auto window = static_cast<uint32_t>(LoadAcquire(b->terminalWindow));
  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  StoreRelease(b->hostLogins, 1);
  ASSERT_EQ(PlatPostWake(window, wake, 2, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->ackLogins) == 1; }, "the login notice"));

  struct Row {
    int32_t code;
    const char* text;
    int handed;  // values the terminal hands over and echoes
  };
  const Row rows[] = {{kCodeHistory, "EUR/USD", 4}, {kCodeBuy, "EUR/USD", 3}, {kCodeTrade, nullptr, 5},
                      {kCodeSell, nullptr, 5},      {kCodeStop, nullptr, 5},   {kCodeCommand, "text", 5},
                      {kCodeText, "note", 0}};
  const uint32_t seq = LoadRelaxed(b->requestSeq);
  for (int round = 0; round < 3; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "round " << round << " code " << row.code);
      ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->requestCode) == 0; }, "an idle block"));
      for (int k = 0; k < kRequestValues; ++k) StoreRelaxed(b->requestValues[k], row.code * 10.0 + k + round);
      if (row.text) WriteField(b->requestText, row.text, std::strlen(row.text));
      StoreRelaxed(b->responseCode, 0);
      StoreRelease(b->requestCode, row.code);
      ASSERT_EQ(PlatPostWake(window, wake, 2, 1), 1);
      ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->responseCode) == row.code; }, "the answer"));
      if (row.code == kCodeHistory) {
        EXPECT_EQ(LoadRelaxed(b->responseValues[0]), 2.0);
        EXPECT_EQ(LoadRelaxed(b->bars[1].in0), static_cast<float>(row.code * 10.0 + round));
        EXPECT_EQ(LoadRelaxed(b->bars[1].in1), 1.0f);
      } else {
        for (int k = 0; k < row.handed; ++k)
          EXPECT_EQ(LoadRelaxed(b->responseValues[k]), row.code * 10.0 + k + round + 0.5) << k;
      }
      if (row.code == kCodeBuy) {
        EXPECT_EQ(LoadRelaxed(b->responseValues[3]), 42380.5);
      }
      EXPECT_EQ(LoadAcquire(b->requestCode), 0);
    }
  }
  EXPECT_EQ(LoadRelaxed(b->requestSeq), seq) << "the terminal wrote a host's word";
  EXPECT_EQ(LoadRelaxed(b->channelOwner), 0u);

  ASSERT_NO_FATAL_FAILURE(LogOutAndAwaitExit(b, window, wake));
}

// A process that never attached holds nothing: its MT4DeInit reports -1 and
// deletes no file, not even the one its initial state would name.
TEST_F(TwoProcessTest, DetachInAProcessThatNeverAttachedDeletesNothing) {
  const std::string demo = dir_.File("mt4sock03.sys");
  const std::string real = dir_.File("mt4sock13.sys");
  const std::vector<unsigned char> live = [] {
    std::vector<unsigned char> f(35840, 0);
    f[0x88B8] = 0x8C;
    f[0x88B9] = 0xA5;
    return f;
  }();
  ASSERT_TRUE(bt::WriteFileBytes(demo, live));
  ASSERT_TRUE(bt::WriteFileBytes(real, live));
  const char* argv[] = {VELMORA_PEER_PATH, VELMORA_LIBRARY_PATH, "detach", nullptr};
  peer_ = PlatProcessStart(argv);
  ASSERT_NE(peer_, nullptr);
  int32_t code = -1;
  ASSERT_EQ(PlatProcessWait(peer_, 60000, &code), 1) << "the terminal did not exit";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(bt::ReadFileBytes(demo), live);
  EXPECT_EQ(bt::ReadFileBytes(real), live);
}

// A second terminal for the account a live one serves is refused with a
// reason, changes nothing in the block and deletes nothing. Once the first
// one is killed, the next terminal takes its file over.
TEST_F(TwoProcessTest, SecondTerminalIsRefusedUntilTheFirstDies) {
  BridgeBlock* b = StartPeer("4343", "First terminal");
  ASSERT_NE(b, nullptr);
  const std::string path = path_;
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->magic) == kMagic; }, "magic"));
  const int32_t beat = LoadAcquire(b->heartbeat);
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->heartbeat) != beat; }, "the heartbeat"));
  // A logged-in host and its state, which the refused attach must keep.
  StoreRelease(b->hostLogins, 1);
  StoreRelease(b->timeShift, 7200);
  StoreRelease(b->claimValue, 5);

  const char* second[] = {VELMORA_PEER_PATH, VELMORA_LIBRARY_PATH, "4343", "Second terminal", "refused", nullptr};
  PlatProcess* other = PlatProcessStart(second);
  ASSERT_NE(other, nullptr);
  int32_t code = -1;
  EXPECT_EQ(PlatProcessWait(other, 60000, &code), 1);
  PlatProcessFree(other);
  EXPECT_EQ(code, 0) << "see the peer's message above";
  EXPECT_TRUE(bt::FileExists(path));
  EXPECT_EQ(LoadAcquire(b->magic), kMagic);
  EXPECT_STREQ(b->terminalLabel, "First terminal");
  EXPECT_EQ(LoadAcquire(b->hostLogins), 1);
  EXPECT_EQ(LoadAcquire(b->timeShift), 7200);
  EXPECT_EQ(LoadAcquire(b->claimValue), 5);

  // Killed: no MT4DeInit ran, magic still says live, the lock is gone.
  PlatProcessFree(peer_);
  peer_ = nullptr;
  EXPECT_EQ(LoadAcquire(b->magic), kMagic);
  const char* third[] = {VELMORA_PEER_PATH, VELMORA_LIBRARY_PATH, "4343", "Third terminal", nullptr};
  peer_ = PlatProcessStart(third);
  ASSERT_NE(peer_, nullptr);
  ASSERT_TRUE(WaitFor([&] { return std::strcmp(b->terminalLabel, "Third terminal") == 0; }, "the takeover"));
  EXPECT_EQ(LoadAcquire(b->hostLogins), 0);
  EXPECT_EQ(LoadAcquire(b->magic), kMagic);
  view_.Reset();
}

// A process that ends while its bridge is parked lets go of the lock with
// it: magic still says live, the lock tells the truth.
TEST_F(TwoProcessTest, ParkedBridgeOfAProcessThatEndsIsFree) {
  BridgeBlock* b = StartPeer("4545", "Peer terminal", "park");
  ASSERT_NE(b, nullptr);
  const std::string path = path_;
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->heartbeat) != 0; }, "the status"));
  const PlatHandle file = PlatOpenFile(path.c_str(), PLAT_OPEN_EXISTING, nullptr);
  ASSERT_NE(file, PLAT_NO_HANDLE);
  // Parked soon after its status; held all the while.
  PlatSleepMs(200);
  EXPECT_EQ(PlatLockHeld(file, kTerminalLockOffset), 1);
  EXPECT_EQ(LoadAcquire(b->magic), kMagic);
  PlatProcessFree(peer_);
  peer_ = nullptr;
  EXPECT_TRUE(WaitFor([&] { return PlatLockHeld(file, kTerminalLockOffset) == 0; }, "the lock to go"));
  EXPECT_EQ(LoadAcquire(b->magic), kMagic);
  PlatCloseHandle(file);
  view_.Reset();
}

// The expert is re-initialised between two buys of a logged-in host: the
// host goes on without a new login, its second buy waiting in the block
// while the bridge is parked.
TEST_F(TwoProcessTest, ReinitialisedTerminalServesTheLoggedInHostOn) {
  BridgeBlock* b = StartPeer("4444", "Peer terminal", "reinit");
  ASSERT_NE(b, nullptr);
  const std::string path = path_;
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->magic) == kMagic; }, "magic"));
  const int32_t beat = LoadAcquire(b->heartbeat);
  ASSERT_TRUE(WaitFor([&] { return LoadAcquire(b->heartbeat) != beat; }, "the heartbeat"));
  const auto window = static_cast<uint32_t>(LoadAcquire(b->terminalWindow));
  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  StoreRelease(b->hostLogins, 1);
  StoreRelease(b->timeShift, 3600);

  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    PostBuy(b);
    // Woken until it answers: a wake that lands while it is parked is lost.
    ASSERT_TRUE(WaitFor([&] {
      PlatPostWake(window, wake, 2, 1);
      return LoadAcquire(b->responseCode) == kCodeBuy;
    }, "the answer to 174"));
    EXPECT_EQ(LoadRelaxed(b->responseValues[0]), 77.0);
    EXPECT_EQ(LoadAcquire(b->magic), kMagic);
    EXPECT_EQ(LoadAcquire(b->hostLogins), 1);
    EXPECT_EQ(LoadAcquire(b->ackLogins), 1);
    EXPECT_EQ(LoadAcquire(b->timeShift), 3600);
  }

  StoreRelease(b->hostLogins, 0);
  ASSERT_TRUE(WaitFor([&] {
    PlatPostWake(window, wake, 2, 1);
    return LoadAcquire(b->magic) == 0;
  }, "magic 0"));
  view_.Reset();
  int32_t code = -1;
  ASSERT_EQ(PlatProcessWait(peer_, 60000, &code), 1) << "the terminal did not exit";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(bt::FileExists(path));
}

}  // namespace
