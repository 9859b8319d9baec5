#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "host/host.h"
#include "platform/platform.h"

namespace velmora {

HostState g_host;

bool Live() {
  BridgeBlock* b = g_block;
  return b && LoadAcquire(b->magic) == kMagic;
}

void Message(const char* a, const char* b) {
  static char buffer[kMessageSize];
  if (!g_host.message) return;
  std::snprintf(buffer, sizeof buffer, "%s %s", a, b);
  g_host.message(buffer);
}

bool FitsRequestText(const char* text) { return text && strnlen(text, kMaxRequestText + 1) <= kMaxRequestText; }

void WakeTerminal() {
  BridgeBlock* b = g_block;
  if (!b) return;
  const auto window = static_cast<uint32_t>(LoadRelaxed(b->terminalWindow));
  if (window == 0) return;
  if (g_host.wakeMessage == 0) g_host.wakeMessage = PlatRegisterWakeMessage(kWakeMessageName);
  if (g_host.wakeMessage == 0) return;  // tried again next time
  PlatPostWake(window, g_host.wakeMessage, 2, 1);
}

bool PollUntil(bool (*done)(void* ctx), void* ctx, int32_t progressArg, int64_t limitMs, bool wake) {
  const int64_t limitUs = limitMs * 1000;
  int64_t elapsedUs = 0;
  // Low-latency mode measures its cycles with the monotonic clock; the spin
  // phase and the progress throttle count from its first cycle. Positive
  // intervals count the sleeps, as the hosts' timing expects.
  int64_t spinBase = 0, progressBase = 0;
  bool lowLatency = false;
  while (!done(ctx)) {
    if (wake) WakeTerminal();
    const int32_t interval = g_host.pollInterval;
    if (interval > 0) {
      PlatSleepMs(interval);
      if (g_host.progress && g_host.progress(progressArg) == 0) return false;
      // The interval as it stands after the callback counts for this cycle
      // and is the next cycle's sleep.
      const int32_t now = g_host.pollInterval;
      elapsedUs += static_cast<int64_t>(now > 0 ? now : interval) * 1000;
    } else {
      if (!lowLatency) {
        spinBase = progressBase = elapsedUs;
        lowLatency = true;
      }
      const bool spin = elapsedUs - spinBase < static_cast<int64_t>(kSpinMicros);
      const uint64_t before = PlatMonotonicMicros();
      if (spin)
        PlatYield();
      else
        PlatSleepMs(kLowLatencySleepMs);
      // A cycle counts at least what it asked for, so a clock that fails or
      // steps back still lets the wait end.
      const int64_t nominal = spin ? 1 : kLowLatencySleepMs * 1000;
      const uint64_t after = PlatMonotonicMicros();
      const int64_t measured = after > before ? static_cast<int64_t>(after - before) : 0;
      elapsedUs += measured > nominal ? measured : nominal;
      if (g_host.progress && elapsedUs - progressBase >= static_cast<int64_t>(kProgressEveryMicros)) {
        progressBase = elapsedUs;
        if (g_host.progress(progressArg) == 0) return false;
        const uint64_t back = PlatMonotonicMicros();
        if (back > after) elapsedUs += static_cast<int64_t>(back - after);
      }
    }
    if (elapsedUs >= limitUs) return false;
  }
  return true;
}

namespace {

bool Idle(void*) {
  BridgeBlock* b = g_block;
  // Acquire: pairs with MT4Command's release of requestCode = 0 (taken). The
  // taking marker reads as pending.
  return !b || LoadAcquire(b->requestCode) == 0;
}

void CheckLateBuy(BridgeBlock* b, int32_t awaited);

// The pickup wait of the request with code *ctx: also looks for a late buy's
// answer, which a terminal gives before it takes the next request.
bool PickedUp(void* ctx) {
  CheckLateBuy(g_block, *static_cast<int32_t*>(ctx));
  return Idle(nullptr);
}

// The late buy's answer, when the block shows it: by buySeq with a terminal
// that keeps it, else by the answer's number, else (a layout-only terminal)
// by a 174 answer while this host awaits no buy. The trade id, or 0.
bool LateBuyAnswered(BridgeBlock* b, int32_t awaited, int32_t* trade) {
  const uint32_t features = AnnouncedFeatures(b);
  if (features & kFeatureBuyRecord) {
    // Acquire: pairs with MT4Respond's release of buySeq after buyTrade.
    if (LoadAcquire(b->buySeq) != g_host.lateBuySeq) return false;
    *trade = LoadRelaxed(b->buyTrade);
    return true;
  }
  if (LoadAcquire(b->responseCode) != kCodeBuy) return false;
  if (features & kFeatureAnswerSeq) {
    if (LoadAcquire(b->responseSeq) != g_host.lateBuySeq) return false;
  } else if (awaited == kCodeBuy) {
    return false;
  }
  *trade = TruncToInt32(LoadRelaxed(b->responseValues[0]));
  return true;
}

void CheckLateBuy(BridgeBlock* b, int32_t awaited) {
  if (!g_host.lateBuyOwed || !b) return;
  int32_t trade = 0;
  if (!LateBuyAnswered(b, awaited, &trade)) return;
  g_host.lateBuyOwed = false;
  if (trade <= 0) return;  // refused after all: nothing was opened
  char text[kTextSize + 32];
  std::snprintf(text, sizeof text, "%d (%s)", static_cast<int>(trade), g_host.lateBuyAsset);
  Message("MT4/5 late buy opened trade", text);
}

// The answer of this code to the request posted last: the code, then, with a
// terminal that numbers its answers, the number it answers (acquire: pairs
// with MT4Respond's release of responseSeq, which publishes the response
// values read after the wait). A layout-only terminal's answer is taken by
// its code, as the layout has it.
bool IsAnswer(BridgeBlock* b, int32_t code) {
  if (LoadAcquire(b->responseCode) != code) return false;
  if (!(AnnouncedFeatures(b) & kFeatureAnswerSeq)) return true;
  return LoadAcquire(b->responseSeq) == g_host.lastSeq;
}

bool Answered(void* ctx) {
  BridgeBlock* b = g_block;
  const int32_t code = *static_cast<int32_t*>(ctx);
  if (b) CheckLateBuy(b, code);
  return !b || IsAnswer(b, code);
}

// --- ownership of the channel ------------------------------------------------

uint32_t NextToken() {
  if (g_host.tokenNext == 0) {
    // Seeded per process: the clock, and addresses that differ between
    // processes (stack, state, view).
    int local = 0;
    uint64_t x = PlatMonotonicMicros() ^ reinterpret_cast<uintptr_t>(&local) ^
                 (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_host)) << 17) ^
                 reinterpret_cast<uintptr_t>(g_block);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    g_host.tokenNext = static_cast<uint32_t>(x) | 1u;
  }
  uint32_t t = g_host.tokenNext++;
  if (t == 0) t = g_host.tokenNext++;
  return t;
}

// One look at the channel: takes it when free or when its owner's token has
// stood still beyond the bound. True when this host owns it now.
bool TryOwn(void*) {
  BridgeBlock* b = g_block;
  if (!b) return true;  // the wait ends; the caller sees no block
  // Acquire: pairs with the release of the last owner's CAS to 0 or to its
  // token (its stores to the block come before it).
  uint32_t owner = LoadAcquire(b->channelOwner);
  if (owner == 0) {
    const uint32_t token = NextToken();
    if (CompareExchange(b->channelOwner, &owner, token)) {
      g_host.ownerToken = token;
      return true;
    }
  }
  const uint64_t now = PlatMonotonicMicros();
  if (owner != g_host.seenOwner) {
    g_host.seenOwner = owner;
    g_host.seenOwnerSince = now;
    return false;
  }
  const int64_t bound = OwnerBoundMs(LoadRelaxed(b->ownerTimeout)) * 1000;
  if (static_cast<int64_t>(now - g_host.seenOwnerSince) <= bound) return false;
  // Dead owner: its token did not move on for the bound. Taken over by CAS,
  // so of two waiters deciding at once one wins.
  const uint32_t token = NextToken();
  if (!CompareExchange(b->channelOwner, &owner, token)) return false;
  g_host.ownerToken = token;
  return true;
}

}  // namespace

int64_t OwnerBoundMs(int32_t ownerTimeout) {
  // Twice the owner's timeout: its waits count poll intervals, the waiter
  // counts real time, and a sleep may last longer than asked.
  const int64_t t = ownerTimeout > 0 ? ownerTimeout : 0;
  return 2 * t + kOwnerGraceMs;
}

bool OwnChannel() {
  BridgeBlock* b = g_block;
  if (!b) return false;
  if (g_host.ownerToken != 0) return g_host.ownedIn == b;
  bool owned = TryOwn(nullptr);
  if (!owned && g_host.timeout > 0) owned = PollUntil(TryOwn, nullptr, 0, g_host.timeout, false);
  if (!owned || !g_block || g_host.ownerToken == 0) {
    g_host.ownerToken = 0;
    return false;
  }
  g_host.ownedIn = g_block;
  g_host.seenOwner = 0;
  // The bound a waiter gives this exchange. Release: pairs with nothing in
  // particular; a waiter reads it relaxed long after it saw the token.
  const int32_t timeout = g_host.timeout > 0 ? g_host.timeout : 0;
  StoreRelease(g_block->ownerTimeout, timeout);
  return true;
}

bool RenewChannel() {
  BridgeBlock* b = g_block;
  if (!b || g_host.ownerToken == 0 || g_host.ownedIn != b) return false;
  uint32_t mine = g_host.ownerToken;
  const uint32_t next = NextToken();
  if (!CompareExchange(b->channelOwner, &mine, next)) {
    g_host.ownerToken = 0;  // taken over: not this host's to release
    return false;
  }
  g_host.ownerToken = next;
  return true;
}

void ReleaseChannel() {
  BridgeBlock* b = g_host.ownedIn;
  uint32_t mine = g_host.ownerToken;
  g_host.ownerToken = 0;
  g_host.ownedIn = nullptr;
  // Only in the view this host still has mapped, and only its own token: a
  // host that took the channel over keeps it.
  if (!b || mine == 0 || b != g_block) return;
  // Release: the next owner's acquire sees this exchange's stores done.
  CompareExchange(b->channelOwner, &mine, 0u);
}

ChannelHold::ChannelHold() : ok(false) {
  ReportLateBuy();
  if (!OwnChannel()) return;
  if (WaitIdle()) {
    // Still the owner after the wait: only then are request values written.
    ok = g_block != nullptr && RenewChannel();
    return;
  }
  // With the timeout at 0 or below nothing is waited for: the request goes
  // over whatever the block holds, as the layout has it. Otherwise a block
  // still busy after the wait gets nothing written over it.
  ok = g_block != nullptr && g_host.timeout < 1;
}

ChannelHold::~ChannelHold() { ReleaseChannel(); }

void ReportLateBuy() { CheckLateBuy(g_block, 0); }

bool WaitIdle() {
  if (g_host.timeout < 1) return Idle(nullptr) && g_block;
  return PollUntil(Idle, nullptr, 0, g_host.timeout, false) && g_block;
}

bool PostRequest(int32_t code, const char* text) {
  if (g_host.timeout > 0) PollUntil(Idle, nullptr, 0, g_host.timeout, false);
  BridgeBlock* b = g_block;
  if (!b) return false;
  StoreRelaxed(b->responseCode, 0);
  if (text) WriteField(b->requestText, text, strnlen(text, kTextSize - 1));
  StoreByte(b->requestText[kTextSize - 1], 0);
  // The next number after the block's last request, whichever host posted
  // it: numbers never repeat between hosts taking turns on the channel.
  uint32_t seq = LoadRelaxed(b->requestSeq) + 1u;
  if (seq == 0) seq = 1;
  if (seq == g_host.lastSeq) ++seq;  // never this host's previous number either
  if (seq == 0) seq = 1;
  g_host.lastSeq = seq;
  StoreRelaxed(b->requestSeq, seq);
  // Release: publishes the request values, the text, its number and
  // responseCode = 0; MT4Command acquires requestCode before it reads them.
  StoreRelease(b->requestCode, code);
  WakeTerminal();
  if (g_host.timeout < 1) return g_block != nullptr;  // no wait, nothing to withdraw
  if (PollUntil(PickedUp, &code, 0, g_host.timeout, false)) return g_block != nullptr;
  // Not taken in time: withdraw it, so a request reported as failed is never
  // carried out later. It fails on a terminal taking it at this very moment
  // (the taking marker, or already 0): the exchange then goes on and its
  // answer counts.
  b = g_block;
  if (!b) return false;
  int32_t expected = code;
  return !CompareExchange(b->requestCode, &expected, 0);
}

bool Exchange(int32_t code, const char* text) {
  // Each step moves the owner's token on, so other hosts see this one alive;
  // a host that lost the channel (taken over, or let go by a logout from the
  // progress callback) posts and reads nothing more.
  const bool owned = g_host.ownerToken != 0;
  if (owned && !RenewChannel()) return false;
  // A request withdrawn untaken gets no answer: nothing to wait for.
  if (!PostRequest(code, text)) return false;
  if (owned && !RenewChannel()) return false;
  const bool answered = AwaitResponse(code) && g_block &&
                        (!owned || (g_host.ownerToken != 0 && g_host.ownedIn == g_block));
  if (!answered && code == kCodeBuy && g_block) {
    // Taken but not answered in time: the trade may still open.
    g_host.lateBuyOwed = true;
    g_host.lateBuySeq = g_host.lastSeq;
    const size_t n = text ? strnlen(text, kTextSize - 1) : 0;
    if (n) std::memcpy(g_host.lateBuyAsset, text, n);
    g_host.lateBuyAsset[n] = 0;
  } else if (answered && g_block && !(AnnouncedFeatures(g_block) & (kFeatureAnswerSeq | kFeatureBuyRecord))) {
    // A layout-only terminal answers in order: the late buy's answer, had
    // it come, came before this one.
    g_host.lateBuyOwed = false;
  }
  return answered;
}

bool AwaitResponse(int32_t code) {
  // Low-latency mode wakes the terminal only for an answer not yet there.
  if (g_host.pollInterval > 0 || !Answered(&code)) WakeTerminal();
  int64_t limitMs = g_host.timeout;
  if (limitMs > 0 && !AwaitAnswerSignal(Answered, &code, &limitMs)) PollUntil(Answered, &code, 1, limitMs, false);
  BridgeBlock* b = g_block;
  return b && IsAnswer(b, code);
}

}  // namespace velmora
