// What a terminal holds of its bridge: the terminal lock that keeps a
// second terminal out, the parked bridge across a re-initialisation, and the
// host locks by which it uncounts hosts that died. Other processes are
// played by other open handles of the file: their locks conflict with this
// one's exactly as another process's would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "exports/velmora.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "terminal/terminal.h"

using namespace velmora;

namespace {

const double kNone[10] = {};

// Windows refuses to delete a file another handle has open (a logged-in
// host keeps one): MT4DeInit then reports -1, the block dead all the same.
#ifdef _WIN32
constexpr bool kOpenBlocksDelete = true;
#else
constexpr bool kOpenBlocksDelete = false;
#endif
const int32_t kDeInitWithOtherOpen = kOpenBlocksDelete ? -1 : 0;

class HoldTest : public ::testing::Test {
 protected:
  void TearDown() override {
    faults::Clear();
    faults::RemoveFakeClock();
    for (PlatHandle h : others_) PlatCloseHandle(h);
    MT4DeInit();
    g_terminal = TerminalHold{};
    SetAttachedBlock(nullptr);
  }

  std::string Path(const char* account, bool demo = true) {
    return dir_.File(std::string(demo ? "mt4sock03" : "mt4sock13") + account + ".sys");
  }
  // Another open of the file, as another process has it.
  PlatHandle Other(const std::string& path) {
    const PlatHandle h = PlatOpenFile(path.c_str(), PLAT_OPEN_EXISTING, nullptr);
    if (h != PLAT_NO_HANDLE) others_.push_back(h);
    return h;
  }
  void Close(PlatHandle h) {
    for (PlatHandle& o : others_)
      if (o == h) {
        PlatCloseHandle(o);
        o = PLAT_NO_HANDLE;
      }
  }
  static std::string Reason() {
    char text[256] = "untouched";
    double values[10] = {};
    EXPECT_EQ(MT4Command(text, values), 0);
    return text;
  }
  static void Park() {
    MT4Respond(kCodeReinit, 0, kNone);
    ASSERT_EQ(MT4DeInit(), 0);
  }

  bt::ScratchDir dir_;
  std::vector<PlatHandle> others_;
};

TEST_F(HoldTest, AttachedTerminalHoldsItsLock) {
  ASSERT_EQ(MT4Init(1, "L", "31"), 1);
  const PlatHandle other = Other(Path("31"));
  ASSERT_NE(other, PLAT_NO_HANDLE);
  EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 1);
  EXPECT_EQ(PlatTryLock(other, kTerminalLockOffset), PLAT_LOCK_BUSY);
  EXPECT_EQ(PlatLockHeld(other, kHostLockOffset), 0) << "the host slots are not the terminal's";
  EXPECT_NE(LoadAcquire(g_block->terminalFeatures) & kFeatureLiveLock, 0u);
  EXPECT_EQ(MT4DeInit(), kDeInitWithOtherOpen);
  EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 0);
}

// A terminal in another process holds the bridge: every attach of this
// process is refused, leaves the block as it is and deletes nothing.
TEST_F(HoldTest, BridgeHeldElsewhereIsLeftAlone) {
  ASSERT_EQ(MT4Init(1, "theirs", "32"), 1);
  BridgeBlock* theirs = g_block;
  StoreRelease(theirs->hostLogins, 2);
  StoreRelease(theirs->timeShift, 3600);
  // The lock goes to another handle; this process lets go of the view (the
  // view keeps the open it was mapped from, and so its lock) and the file.
  const std::string path = Path("32");
  const PlatHandle other = Other(path);
  ASSERT_NE(other, PLAT_NO_HANDLE);
  g_terminal = TerminalHold{};
  SetAttachedBlock(nullptr);
  ASSERT_EQ(PlatTryLock(other, kTerminalLockOffset), PLAT_LOCK_OK);
  const std::vector<unsigned char> before = bt::ReadFileBytes(path);

  EXPECT_EQ(MT4Init(1, "mine", "32"), 0);
  EXPECT_EQ(g_block, nullptr);
  EXPECT_NE(Reason().find("another terminal serves account 32"), std::string::npos);
  EXPECT_EQ(MT4DeInit(), -1);
  EXPECT_EQ(bt::ReadFileBytes(path), before);

  // Its process ends: the next attach takes the file over.
  Close(other);
  ASSERT_EQ(MT4Init(1, "mine", "32"), 1);
  EXPECT_STREQ(g_block->terminalLabel, "mine");
  EXPECT_EQ(LoadAcquire(g_block->hostLogins), 0);
  EXPECT_EQ(Reason().size(), 0u) << "attached: MT4Command serves the block";
}

// A second expert in the same terminal process: refused whether it runs on
// the thread that attached or on its own; on its own thread it reaches
// neither the block nor the file.
TEST_F(HoldTest, SecondAttachInTheSameProcessIsRefused) {
  ASSERT_EQ(MT4Init(1, "first", "33"), 1);
  BridgeBlock* b = g_block;
  StoreRelease(b->hostLogins, 1);
  StoreRelease(b->ackLogins, 1);
  StoreRelease(b->claimValue, 4);
  const std::string path = Path("33");

  for (const char* account : {"33", "34"}) {
    SCOPED_TRACE(account);
    EXPECT_EQ(MT4Init(1, "second", account), 0);
    EXPECT_EQ(g_block, b);
    EXPECT_STREQ(b->terminalLabel, "first");
    EXPECT_EQ(LoadAcquire(b->claimValue), 4);
    EXPECT_FALSE(bt::FileExists(Path("34")));
  }

  int32_t init = -1, command = -1, deinit = 0;
  std::string reason;
  std::thread second([&] {
    init = MT4Init(1, "second", "33");
    // A request for the first expert must not reach the second.
    WriteField(b->requestText, "EUR/USD", 7);
    StoreRelease(b->requestCode, kCodeTrade);
    char text[256] = "untouched";
    double values[10] = {};
    command = MT4Command(text, values);
    reason = text;
    const double status[6] = {5, 5, 5, 5, 5, 5};
    MT4Respond(kCodeStatus, 0, status);
    MT4Respond(kCodeReinit, 0, kNone);
    deinit = MT4DeInit();
  });
  second.join();
  EXPECT_EQ(init, 0);
  EXPECT_EQ(command, 0);
  EXPECT_NE(reason.find("already serves account 33"), std::string::npos) << reason;
  EXPECT_EQ(deinit, -1);
  EXPECT_EQ(LoadAcquire(b->requestCode), kCodeTrade) << "the refused expert took a request";
  EXPECT_NE(LoadRelaxed(b->statusValues[0]), 5.0);
  EXPECT_EQ(LoadAcquire(b->magic), 42380);
  EXPECT_TRUE(bt::FileExists(path));

  // The first expert goes on, and its own detach is a real one.
  char text[256];
  double values[10];
  EXPECT_EQ(MT4Command(text, values), kCodeTrade);
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(path));
}

// Re-initialised: the bridge is parked and resumed with the hosts' state.
TEST_F(HoldTest, ReinitialisationKeepsTheBridgeAndItsHosts) {
  ASSERT_EQ(MT4Init(1, "before", "35"), 1);
  BridgeBlock* b = g_block;
  StoreRelease(b->hostLogins, 2);
  StoreRelease(b->ackLogins, 2);
  StoreRelease(b->claimValue, 7);
  StoreRelease(b->timeShift, -3600);
  const std::string path = Path("35");
  const std::vector<unsigned char> before = bt::ReadFileBytes(path);
  MT4Respond(kCodeReinit, 0, kNone);
  EXPECT_EQ(bt::ReadFileBytes(path), before) << "the re-initialisation notice wrote to the block";
  ASSERT_EQ(MT4DeInit(), 0);

  // Parked: live for the hosts, the lock held, nothing served.
  EXPECT_EQ(g_block, nullptr);
  EXPECT_EQ(LoadAcquire(b->magic), 42380);
  const PlatHandle other = Other(path);
  ASSERT_NE(other, PLAT_NO_HANDLE);
  EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 1);
  StoreRelease(b->requestCode, kCodeTrade);
  const double status[6] = {5, 5, 5, 5, 5, 5};
  MT4Respond(kCodeStatus, 0, status);
  EXPECT_EQ(Reason(), "");
  EXPECT_EQ(LoadAcquire(b->requestCode), kCodeTrade);
  EXPECT_EQ(bt::ReadFileBytes(path).size(), 35840u);

  ASSERT_EQ(MT4Init(1, "after", "35"), 1);
  EXPECT_EQ(g_block, b);
  EXPECT_STREQ(b->terminalLabel, "after");
  EXPECT_EQ(LoadAcquire(b->hostLogins), 2);
  EXPECT_EQ(LoadAcquire(b->ackLogins), 2);
  EXPECT_EQ(LoadAcquire(b->claimValue), 7);
  EXPECT_EQ(LoadAcquire(b->timeShift), -3600);
  // The waiting request goes on, no login notice first.
  char text[256];
  double values[10];
  EXPECT_EQ(MT4Command(text, values), kCodeTrade);
  EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 1);

  // Without the notice a detach is a real one.
  EXPECT_EQ(MT4DeInit(), kDeInitWithOtherOpen);
  EXPECT_EQ(bt::FileExists(path), kOpenBlocksDelete);
  if (kOpenBlocksDelete) { EXPECT_EQ(bt::At<int32_t>(bt::ReadFileBytes(path), 0x88B8), 0); }
  EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 0);
}

// The MT4Init after a park asks for another bridge: the parked one is
// released as a detach would, then the new one attached from scratch.
TEST_F(HoldTest, ParkedBridgeIsReleasedForAnotherAccount) {
  struct Case {
    int32_t demo;
    const char* account;
    const char* file;
  };
  for (const Case& c : {Case{1, "37", "mt4sock0337.sys"}, Case{0, "36", "mt4sock1336.sys"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(MT4Init(1, "L", "36"), 1);
    BridgeBlock* parked = g_block;
    StoreRelease(parked->hostLogins, 1);
    const std::string path = Path("36");
    const PlatHandle other = Other(path);
    ASSERT_NE(other, PLAT_NO_HANDLE);
    Park();
    ASSERT_EQ(MT4Init(c.demo, "L", c.account), 1);
    EXPECT_EQ(PlatLockHeld(other, kTerminalLockOffset), 0);
    EXPECT_EQ(bt::FileExists(path), kOpenBlocksDelete);
    Close(other);
    if (kOpenBlocksDelete) std::remove(path.c_str());
    EXPECT_TRUE(bt::FileExists(dir_.File(c.file)));
    EXPECT_EQ(LoadAcquire(g_block->hostLogins), 0);
    ASSERT_EQ(MT4DeInit(), 0);
  }
}

// The host count: hosts that hold a host lock slot count in lockingHosts;
// the terminal lowers lockingHosts and hostLogins by the slots found free.
TEST_F(HoldTest, DeadHostsAreUncounted) {
  faults::InstallFakeClock();
  struct Case {
    const char* name;
    int hosts;        // logins holding a slot
    int dead;         // of those, gone without logout
    int layoutHosts;  // logins that never count in lockingHosts
    int32_t locking;  // lockingHosts as found (below hosts: counted before a reset)
    bool testFails;
    int32_t lockingAfter, loginsAfter;
  };
  const Case cases[] = {
      {"all alive", 2, 0, 0, 2, false, 2, 2},
      {"one of two dead", 2, 1, 0, 2, false, 1, 1},
      {"all dead beside a layout host", 3, 3, 1, 3, false, 0, 1},
      {"alive hosts counted before a reset", 3, 1, 0, 1, false, 1, 3},
      {"the lock test fails", 2, 2, 0, 2, true, 2, 2},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = std::to_string(40 + ++index);
    ASSERT_EQ(MT4Init(1, "L", account.c_str()), 1);
    BridgeBlock* b = g_block;
    std::vector<PlatHandle> hosts;
    for (int k = 0; k < c.hosts; ++k) {
      const PlatHandle h = Other(Path(account.c_str()));
      ASSERT_NE(h, PLAT_NO_HANDLE);
      ASSERT_EQ(PlatTryLock(h, kHostLockOffset + 3 * k), PLAT_LOCK_OK);
      hosts.push_back(h);
    }
    const int32_t logins = c.hosts + c.layoutHosts;
    StoreRelease(b->hostLogins, logins);
    StoreRelease(b->ackLogins, logins);
    StoreRelease(b->lockingHosts, c.locking);
    for (int k = 0; k < c.dead; ++k) Close(hosts[k]);
    PlatSleepMs(1500);
    if (c.testFails) faults::Fail(faults::Op::LockTest);
    char text[256];
    double values[10];
    const int32_t code = MT4Command(text, values);
    faults::Clear();
    EXPECT_EQ(LoadAcquire(b->lockingHosts), c.lockingAfter);
    EXPECT_EQ(LoadAcquire(b->hostLogins), c.loginsAfter);
    if (c.loginsAfter < logins) {
      EXPECT_EQ(code, kCodeText);
      EXPECT_STREQ(text, "Velmora Disconnected!");
    }
    for (PlatHandle h : hosts) Close(h);
    ASSERT_EQ(MT4DeInit(), 0);
  }
}

// The count runs about once a second, whatever the number of calls.
TEST_F(HoldTest, HostCountRunsAboutOnceASecond) {
  faults::InstallFakeClock();
  ASSERT_EQ(MT4Init(1, "L", "48"), 1);
  BridgeBlock* b = g_block;
  const PlatHandle a = Other(Path("48")), c = Other(Path("48"));
  ASSERT_EQ(PlatTryLock(a, kHostLockOffset), PLAT_LOCK_OK);
  ASSERT_EQ(PlatTryLock(c, kHostLockOffset + 1), PLAT_LOCK_OK);
  StoreRelease(b->hostLogins, 2);
  StoreRelease(b->ackLogins, 2);
  StoreRelease(b->lockingHosts, 2);
  char text[256];
  double values[10];
  EXPECT_EQ(MT4Command(text, values), 0);  // the first count: both alive
  Close(a);
  PlatSleepMs(500);
  EXPECT_EQ(MT4Command(text, values), 0);
  EXPECT_EQ(LoadAcquire(b->lockingHosts), 2) << "counted again within the second";
  PlatSleepMs(600);
  EXPECT_EQ(MT4Command(text, values), kCodeText);
  EXPECT_EQ(LoadAcquire(b->lockingHosts), 1);
  EXPECT_EQ(LoadAcquire(b->hostLogins), 1);
}

}  // namespace
