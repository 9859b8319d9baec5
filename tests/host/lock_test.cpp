// The host's side of the bridge file's locks: BrokerTime sees a terminal
// that announced its lock dead once the lock is free, and a login holds a
// host lock slot, counted in lockingHosts, for a terminal that counts them.
#include <vector>

#include "bridge/block.h"
#include "host/host.h"
#include "host_fixture.h"
#include "platform/platform.h"
#include "support/faults.h"

namespace hosttest {
namespace {

using velmora::AnnouncedFeatures;
using velmora::LoadAcquire;
using velmora::StoreRelaxed;
using velmora::StoreRelease;

class LockTest : public HostTest {
 protected:
  void TearDown() override {
    for (PlatHandle h : others_) PlatCloseHandle(h);
    HostTest::TearDown();
  }
  // Logs in while the terminal's status keeps its announcement of features.
  void AnnouncedLogin(uint32_t features) {
    StoreRelaxed(term->terminalFeatures, features);
    BridgeBlock* b = term;
    auto saved = onSleep;
    onSleep = [b] {
      const uint32_t beat = static_cast<uint32_t>(velmora::LoadRelaxed(b->heartbeat)) + 1u;
      StoreRelaxed(b->featuresBeat, beat);
      StoreRelease(b->heartbeat, static_cast<int32_t>(beat));
    };
    ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
    onSleep = saved;
    ASSERT_EQ(AnnouncedFeatures(term), features);
    messages.clear();
  }
  PlatHandle Other() {
    const PlatHandle h = PlatOpenFile(BridgePath(1, "123").c_str(), PLAT_OPEN_EXISTING, nullptr);
    if (h != PLAT_NO_HANDLE) others_.push_back(h);
    return h;
  }
  // Host slots held by any handle but the probe's.
  int HeldSlots(PlatHandle probe) {
    int held = 0;
    for (int k = 0; k < velmora::kHostLockSlots; ++k)
      held += PlatLockHeld(probe, velmora::kHostLockOffset + k) == 1 ? 1 : 0;
    return held;
  }
  std::vector<PlatHandle> others_;
};

// The terminal process ends: its lock is free at once, magic still says live.
TEST_F(LockTest, BrokerTimeSeesADeadTerminalAtTheFirstCall) {
  struct Case {
    const char* name;
    uint32_t features;
    bool testFails;
    int32_t afterDeath;
  };
  const Case cases[] = {
      {"announced", velmora::kFeatureLiveLock, false, 0},
      {"not announced: a copy that holds no lock", 0, false, 2},
      {"the lock test fails: nothing is told", velmora::kFeatureLiveLock, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnouncedLogin(c.features);
    BridgeBlock* host = velmora::g_block;
    StoreRelaxed(term->statusValues[3], 1700000000.0);
    double t = 45000.0;
    EXPECT_EQ(BrokerTime(&t), 2);
    ASSERT_TRUE(DropTerminalLock(term));
    term = nullptr;
    ASSERT_EQ(LoadAcquire(host->magic), velmora::kMagic);
    if (c.testFails) faults::Fail(faults::Op::LockTest, 1, true);
    t = 45000.0;
    EXPECT_EQ(BrokerTime(&t), c.afterDeath);
    faults::Clear();
    // A new terminal takes the file over: alive again.
    BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    term = StartTerminal();
    ASSERT_NE(term, nullptr);
  }
}

TEST_F(LockTest, LoginHoldsAHostSlotWhileLoggedIn) {
  const PlatHandle probe = Other();
  ASSERT_NE(probe, PLAT_NO_HANDLE);
  AnnouncedLogin(velmora::kFeatureLiveLock | velmora::kFeatureHostLocks);
  EXPECT_EQ(LoadAcquire(term->hostLogins), 1);
  EXPECT_EQ(LoadAcquire(term->lockingHosts), 1);
  EXPECT_EQ(HeldSlots(probe), 1);
  const uint32_t changes = velmora::LoadAcquire(term->hostLockChanges);
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(LoadAcquire(term->hostLogins), 0);
  EXPECT_EQ(LoadAcquire(term->lockingHosts), 0);
  EXPECT_EQ(HeldSlots(probe), 0);
  EXPECT_NE(velmora::LoadAcquire(term->hostLockChanges), changes);
}

// Where no slot can be had, the login counts like a host of the layout
// alone: in hostLogins, never in lockingHosts.
TEST_F(LockTest, LoginWithoutASlotCountsOnlyInHostLogins) {
  struct Case {
    const char* name;
    uint32_t features;
    int busySlots;   // taken by other hosts first
    bool lockFails;
    int32_t locking;  // lockingHosts after the login
  };
  const Case cases[] = {
      {"slots not counted by this terminal", velmora::kFeatureLiveLock, 0, false, 0},
      {"the first slots busy", velmora::kFeatureHostLocks, 5, false, 1},
      {"every slot busy", velmora::kFeatureHostLocks, velmora::kHostLockSlots, false, 0},
      {"the lock call fails", velmora::kFeatureHostLocks, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlatHandle> hosts;
    for (int k = 0; k < c.busySlots; ++k) {
      const PlatHandle h = Other();
      ASSERT_NE(h, PLAT_NO_HANDLE);
      ASSERT_EQ(PlatTryLock(h, velmora::kHostLockOffset + k), PLAT_LOCK_OK);
      hosts.push_back(h);
    }
    StoreRelease(term->lockingHosts, 0);
    if (c.lockFails) faults::Fail(faults::Op::Lock, 1, true);
    AnnouncedLogin(c.features);
    faults::Clear();
    EXPECT_EQ(LoadAcquire(term->hostLogins), 1);
    EXPECT_EQ(LoadAcquire(term->lockingHosts), c.locking);
    const PlatHandle probe = Other();
    EXPECT_EQ(HeldSlots(probe), c.busySlots + c.locking);
    BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(LoadAcquire(term->lockingHosts), 0);
    EXPECT_EQ(LoadAcquire(term->hostLogins), 0);
    for (PlatHandle& h : others_) {
      PlatCloseHandle(h);
      h = PLAT_NO_HANDLE;
    }
    others_.clear();
  }
}

}  // namespace
}  // namespace hosttest
