#include <atomic>
#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "host/host.h"

namespace velmora {

HostHold g_hostHold;

namespace {

constexpr const char* kBrokerName = "MT4/5";
constexpr const char* kBanner = "Pellmar.dll";
constexpr const char* kBannerVersion = "V4.23";

bool IsDemoType(const char* type) {
  // A null type counts as not "Demo".
  if (!type) return false;
  static const char demo[] = "demo";
  for (size_t i = 0; i < sizeof demo; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != demo[i]) return false;
  }
  return true;
}

bool IsAccountNumber(const char* user) {
  if (!user[0]) return false;
  size_t n = 0;
  for (; user[n]; ++n)
    if (user[n] < '0' || user[n] > '9' || n + 1 >= sizeof g_host.account) return false;
  return true;
}

// Takes a free host lock slot, when the terminal counts them; -1 when it
// does not or none could be taken (the login then counts like a host that
// knows only the layout).
int TakeHostSlot(BridgeBlock* b) {
  if (!(AnnouncedFeatures(b) & kFeatureHostLocks) || !g_hostHold.file.Valid()) return -1;
  for (int k = 0; k < kHostLockSlots; ++k) {
    const int r = PlatTryLock(g_hostHold.file.Get(), kHostLockOffset + k);
    if (r == PLAT_LOCK_OK) return k;
    if (r != PLAT_LOCK_BUSY) return -1;
  }
  return -1;
}

// Counts a login that holds its slot in lockingHosts, after hostLogins; the
// change is announced to the terminal's count of held slots.
void CountLockingHost(BridgeBlock* b) {
  if (g_hostHold.slot < 0) return;
  // acq_rel: pairs with the acquire loads of both in TerminalCountHosts.
  AddAcqRel(b->lockingHosts, 1);
  AddAcqRel(b->hostLockChanges, 1u);
}

void Detach() {
  // A logout from inside an exchange (the progress callback) lets go of the
  // request channel before the view goes.
  ReleaseChannel();
  SetAttachedBlock(nullptr);
  // Closing the file drops the host lock with it.
  g_hostHold = HostHold{};
  g_host.account[0] = 0;
  g_host.counted = false;
}

// Logout: the bridge stops counting this host, and the view goes. A logout
// from inside a login's own wait (the progress callback) finds the login not
// counted yet and leaves the count alone; so does one after a restarted
// terminal reset the count to 0 under this host.
void Release() {
  BridgeBlock* b = g_block;
  if (b && g_host.counted && g_hostHold.slot >= 0) {
    // Uncounted from lockingHosts before hostLogins, and both before the
    // slot is let go: a terminal never sees this live host's slot free while
    // it still counts.
    // acq_rel: pairs with the acquire loads of both in TerminalCountHosts.
    LowerToZero(b->lockingHosts, 1);
    AddAcqRel(b->hostLockChanges, 1u);
    // Both visible before the system call that drops the slot (Detach).
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  if (b && g_host.counted) {
    int32_t n = LoadAcquire(b->hostLogins);
    while (n > 0 && !CompareExchange(b->hostLogins, &n, n - 1)) {
    }
  }
  Detach();
}

bool HeartbeatMoved(void* h0) {
  BridgeBlock* b = g_block;
  // Acquire: pairs with the status delivery's release of heartbeat.
  return !b || LoadAcquire(b->heartbeat) != *static_cast<int32_t*>(h0);
}

}  // namespace

bool TerminalGone() {
  BridgeBlock* b = g_block;
  if (!b || !g_hostHold.file.Valid() || !(AnnouncedFeatures(b) & kFeatureLiveLock)) return false;
  // The lock the terminal holds while attached is released by the system
  // when its process ends. A test that fails tells nothing.
  return PlatLockHeld(g_hostHold.file.Get(), kTerminalLockOffset) == 0;
}

int32_t HostOpen(char* name, BrokerMessageFn message, BrokerProgressFn progress) {
  if (name) std::memcpy(name, kBrokerName, std::strlen(kBrokerName) + 1);
  g_host.message = message;
  g_host.progress = progress;
  return 2;
}

int32_t HostLogin(const char* user, const char* type) {
  if (!user) {
    Release();
    return 0;
  }
  // Only a plain account number may reach the bridge file's name.
  if (!IsAccountNumber(user)) {
    Message("Enter MT4/5 account number!", "");
    return 0;
  }
  Message(kBanner, kBannerVersion);
  const int32_t demo = IsDemoType(type) ? 1 : 0;

  // Already logged in to this very bridge: nothing to do, unless a restarted
  // terminal reset the count under this host; then the login counts again,
  // or the terminal would never hand over this host's requests.
  if (Live() && demo == g_isDemo && std::strcmp(user, g_host.account) == 0) {
    if (LoadAcquire(g_block->hostLogins) <= 0) {
      FetchAdd(g_block->hostLogins, 1);
      CountLockingHost(g_block);
      WakeTerminal();
    }
    return Live() ? 1 : 0;
  }

  // Logged in elsewhere (another account or type, or a dead bridge): let go
  // of that bridge first, as a logout does.
  if (g_block) Release();
  g_isDemo = demo;

  const char* path = BuildBridgePath(demo, user);
  if (!path || OpenBridgeFile(path, &g_hostHold.view, &g_hostHold.file) != kOpenOk) {
    Message("Can't open bridge at", LastBridgePath());
    Detach();
    return 0;
  }
  SetAttachedBlock(g_hostHold.view.Block());
  if (LoadAcquire(g_block->magic) != kMagic) {
    Message("Access denied at", path);
    Message("Check account number", user);
    Detach();
    return 0;
  }

  // Sign of life: the bridge expert raises heartbeat with every status.
  int32_t h0 = LoadAcquire(g_block->heartbeat);
  if (g_host.timeout > 0) PollUntil(HeartbeatMoved, &h0, 1, g_host.timeout, true);
  if (!g_block || LoadAcquire(g_block->heartbeat) == h0) {
    Message("MT4/5 bridge timeout! Check Velmora EA setup", "");
    Detach();
    return 0;
  }

  // The slot first: a terminal that counts host locks finds it held before
  // this login counts in lockingHosts.
  g_hostHold.slot = TakeHostSlot(g_block);
  // Release: MT4Command acquires hostLogins and announces the login.
  FetchAdd(g_block->hostLogins, 1);
  CountLockingHost(g_block);
  g_host.counted = true;
  // Numbering goes on from the block's last request, so an answer to a
  // request of an earlier host process never matches this host's next one.
  g_host.lastSeq = LoadRelaxed(g_block->requestSeq);
  std::memcpy(g_host.account, user, std::strlen(user) + 1);
  char label[kTextSize];
  ReadField(g_block->terminalLabel, kTextSize, label, sizeof label);
  Message(label, " connected");
  WakeTerminal();
  return Live() ? 1 : 0;
}

}  // namespace velmora
