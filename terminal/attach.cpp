#include <atomic>
#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace velmora {

TerminalHold g_terminal;

namespace {

char g_account[kAccountSize];
// Fits the expert's text buffer (255 bytes with the NUL) whole.
char g_reason[kTextSize - 1];

// Each expert runs on a thread of its own. A thread whose MT4Init was
// refused while another attachment stands gets the refusal's reason from
// MT4Command and releases nothing with MT4DeInit; the thread that attached
// is never shut out by a later refusal of its own.
thread_local bool t_refused = false;
thread_local bool t_holder = false;

int32_t Refuse(const char* format, const char* detail) {
  // A long account or path is cut: the reason always fits whole.
  char full[kTextSize + 1024];
  std::snprintf(full, sizeof full, format, detail);
  const size_t n = strnlen(full, sizeof g_reason - 1);
  std::memcpy(g_reason, full, n);
  g_reason[n] = 0;
  if (!t_holder) t_refused = true;
  return 0;
}

// True while this process holds a bridge: its view and its locked file.
bool Holding() { return g_terminal.file.Valid() && g_terminal.view.Valid(); }

// Marks the block dead, unmaps it and deletes the file while the lock still
// keeps any other terminal from taking it. Windows refuses to delete a file
// this process holds open, but also one another process opened meanwhile:
// there the handle goes first.
int32_t Release() {
  BridgeBlock* b = Holding() ? g_terminal.view.Block() : nullptr;
  SetAttachedBlock(nullptr);
  // Dead before it goes: a host still attached sees magic 0 on its next call.
  if (b) StoreRelease(b->magic, 0);
  AnswerSignalDetach();
  g_terminal.view.Reset();
  g_terminal.parked = false;
  g_terminal.reinit = false;
  t_holder = false;
  const char* path = BuildBridgePath(g_isDemo, g_account);
#ifdef _WIN32
  g_terminal.file.Reset();
  const bool deleted = path && PlatDeleteFile(path);
#else
  const bool deleted = path && PlatDeleteFile(path);
  g_terminal.file.Reset();
#endif
  return deleted ? 0 : -1;
}

// Takes the terminal lock on the open file: PLAT_LOCK_OK, _BUSY or _FAILED.
int TakeTerminalLock(PlatHandle file) {
  int r = PLAT_LOCK_BUSY;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    r = PlatTryLock(file, kTerminalLockOffset);
    if (r != PLAT_LOCK_BUSY) break;
    PlatSleepMs(kLockRetryMs);
  }
  return r;
}

void KeepAccount(const char* account) {
  if (account) {
    std::memcpy(g_account, account, std::strlen(account) + 1);
  } else {
    g_account[0] = 0;
  }
}

bool SameAccount(const char* account) { return std::strcmp(g_account, account ? account : "") == 0; }

int32_t Attached(BridgeBlock* b, const char* label) {
  if (label) WriteField(b->terminalLabel, label, strnlen(label, kTextSize - 1));
  SetAttachedBlock(b);
  g_reason[0] = 0;
  t_refused = false;
  t_holder = true;
  return 1;
}

}  // namespace

const char* TerminalAccount() { return g_account; }
const char* TerminalRefusal() { return g_reason; }
bool TerminalServes() { return g_block && (t_holder || !t_refused); }

void TerminalReinit() {
  if (TerminalServes() && Holding()) g_terminal.reinit = true;
}

int32_t TerminalInit(int32_t demo, const char* label, const char* account) {
  g_terminal.reinit = false;
  const int32_t isDemo = demo ? 1 : 0;
  // The account text names the file MT4DeInit deletes: one that does not fit
  // the account buffer would make it delete another account's file.
  if (account && strnlen(account, kAccountSize) >= kAccountSize)
    return Refuse("Bridge refused: the account text is too long%s", "");

  if (Holding()) {
    if (!g_terminal.parked)
      return Refuse("Bridge refused: this terminal process already serves account %s", g_account);
    if (isDemo == g_isDemo && SameAccount(account)) {
      // Re-initialised: the parked bridge goes on, hosts stay logged in.
      g_terminal.parked = false;
      return Attached(g_terminal.view.Block(), label);
    }
    Release();
  } else {
    // Half a hold (the view or the file let go of without a release):
    // nothing of it is left to serve.
    g_terminal.view.Reset();
    g_terminal.file.Reset();
    g_terminal.parked = false;
  }
  SetAttachedBlock(nullptr);

  const char* path = BuildBridgePath(demo, account);
  if (!path) return Refuse("Bridge refused: the account text cannot name a bridge file%s", "");
  BridgeView view;
  OwnedFile file;
  if (OpenBridgeFile(path, &view, &file) != kOpenOk) {
    return Refuse("Bridge refused: cannot open the bridge file %s", path);
  }
  // One terminal per bridge: a live one holds the lock, and its block is
  // left exactly as it is.
  const int lock = TakeTerminalLock(file.Get());
  if (lock != PLAT_LOCK_OK) {
    return lock == PLAT_LOCK_BUSY ? Refuse("Bridge refused: another terminal serves account %s", account ? account : "")
                                  : Refuse("Bridge refused: cannot lock the bridge file %s", path);
  }
  BridgeBlock* b = view.Block();
  g_terminal.view = static_cast<BridgeView&&>(view);
  g_terminal.file = static_cast<OwnedFile&&>(file);
  g_terminal.parked = false;
  g_terminal.lastHostCount = 0;
  AnswerSignalAttach();

  // The announcement holds from the first status on (AnnouncedFeatures):
  // featuresBeat follows heartbeat from here.
  StoreRelaxed(b->terminalFeatures, kTerminalFeatures);
  StoreRelaxed(b->featuresBeat, static_cast<uint32_t>(LoadRelaxed(b->heartbeat)));
  // Marks the block live first; a host checks magic before anything else.
  StoreRelease(b->magic, kMagic);
  StoreRelease(b->timeShift, 0);
  StoreRelease(b->pendingAsset, 0);
  StoreRelease(b->cycleAsset, 0);
  StoreRelease(b->hostLogins, 0);
  StoreRelease(b->claimValue, 0);
  // The hosts of before are logged out with hostLogins: a channel owner among
  // them (one that died owning it) would hold every new host off for its bound.
  StoreRelease(b->channelOwner, 0u);
  // The logins counted before are gone with hostLogins; a host still holding
  // a host lock from then is not counted here and lowers nothing below 0.
  StoreRelease(b->lockingHosts, 0);
  AddAcqRel(b->hostLockChanges, 1u);

  KeepAccount(account);
  g_isDemo = isDemo;
  g_takenSeq = 0;
  return Attached(b, label);
}

int32_t TerminalDeInit() {
  // A thread that was refused holds nothing, whatever another thread holds.
  if (t_refused && !t_holder) return -1;
  if (!Holding()) {
    // Nothing held (never attached, refused, or already released): no file
    // of anyone else's is touched.
    SetAttachedBlock(nullptr);
    g_terminal.view.Reset();
    g_terminal.file.Reset();
    g_terminal.parked = false;
    return -1;
  }
  if (g_terminal.reinit) {
    // Parked: magic, the lock and the file stay, hosts stay logged in and
    // their requests wait for the MT4Init that follows.
    g_terminal.reinit = false;
    g_terminal.parked = true;
    SetAttachedBlock(nullptr);
    return 0;
  }
  return Release();
}

void TerminalCountHosts() {
  if (!(kTerminalFeatures & kFeatureHostLocks) || !TerminalServes() || !Holding()) return;
  const uint64_t now = PlatMonotonicMicros();
  if (g_terminal.lastHostCount != 0 && now - g_terminal.lastHostCount < kHostCountEveryMicros) return;
  g_terminal.lastHostCount = now ? now : 1;
  BridgeBlock* b = g_block;
  // A snapshot between two reads of hostLockChanges, which a host raises
  // after each change of lockingHosts: a host counted there took its lock
  // before it counted itself and drops it only after it uncounted itself, so
  // with no change in between every live one is among the locks held, and
  // the excess are hosts that died.
  // Acquire: pairs with the hosts' acq_rel changes of both (login, logout).
  const uint32_t before = LoadAcquire(b->hostLockChanges);
  const int32_t locking = LoadAcquire(b->lockingHosts);
  if (locking <= 0) return;
  // Hosts take the lowest free slot, so the live ones are usually found
  // first; once as many are held as counted, none died.
  int32_t held = 0;
  for (int k = 0; k < kHostLockSlots && held < locking; ++k) {
    const int r = PlatLockHeld(g_terminal.file.Get(), kHostLockOffset + k);
    if (r < 0) return;
    held += r;
  }
  // The lock tests are system calls the compiler knows nothing of: the
  // fence keeps the second read after them.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (LoadAcquire(b->hostLockChanges) != before) return;
  const int32_t dead = locking - held;
  if (dead <= 0) return;
  // Dead hosts stay dead: changes after the snapshot move the counts by
  // their own logins and logouts, so lowering by the excess stays right.
  const int32_t lowered = LowerToZero(b->lockingHosts, dead);
  AddAcqRel(b->hostLockChanges, 1u);
  if (lowered > 0) LowerToZero(b->hostLogins, lowered);
}

}  // namespace velmora
