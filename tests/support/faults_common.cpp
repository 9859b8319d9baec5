// The fault counter and fake clock behind faults.h, the same on every
// platform; the system calls they stand in for are replaced per platform.
#include "support/faults_internal.h"

namespace faults {

namespace {

struct Injection {
  // Counts the failing call too: 1 fails the next call, 3 lets two calls pass and fails the third.
  int remaining;  // calls still to pass before the failing one
  bool sticky;
  bool armed;
};

// Sizes the array by the last enumerator, so an operation added after SignalWait would index past
// the end of g_inject.
constexpr int kOps = static_cast<int>(Op::SignalWait) + 1;
Injection g_inject[kOps];

// Neither ResetCounts nor RemoveFakeClock sets this back, so fake time carries on from one test to
// the next.
int64_t g_nowNs = 1'000'000'000;
int64_t g_sleeps = 0, g_sleptMs = 0, g_yields = 0, g_posts = 0;
int64_t g_signalWaits = 0, g_longestSignalWaitUs = 0;
void (*g_hook)(void*) = nullptr;
void* g_hookCtx = nullptr;

}  // namespace

namespace detail {

bool Hit(Op op) {
  Injection& in = g_inject[static_cast<int>(op)];
  if (!in.armed) return false;
  if (in.remaining > 1) {
    --in.remaining;
    return false;
  }
  // A sticky injection stays armed with remaining at 1, so each later call fails as well until
  // Clear.
  if (!in.sticky) in.armed = false;
  return true;
}

int64_t NowNs() { return g_nowNs; }

void Slept(int64_t ns) {
  g_nowNs += ns;
  ++g_sleeps;
  // Whole milliseconds only: a sleep of 1,500,000 ns adds 1 here, though the clock moves by all of
  // it.
  g_sleptMs += ns / 1'000'000;
  if (g_hook) g_hook(g_hookCtx);
}

void Yielded() {
  g_nowNs += 1000;
  ++g_yields;
  if (g_hook) g_hook(g_hookCtx);
}

void SignalWaited(int64_t ns) {
  g_nowNs += ns;
  ++g_signalWaits;
  if (ns / 1000 > g_longestSignalWaitUs) g_longestSignalWaitUs = ns / 1000;
  if (g_hook) g_hook(g_hookCtx);
}

void Posted() { ++g_posts; }

void ClearHook() {
  g_hook = nullptr;
  g_hookCtx = nullptr;
}

}  // namespace detail

void Fail(Op op, int nth, bool sticky) {
  detail::InstallFaultHooks();
  // An operation the platform cannot inject is stored unarmed, so Hit lets it pass.
  g_inject[static_cast<int>(op)] = {nth < 1 ? 1 : nth, sticky, Supported(op)};
}

void Clear() {
  // Disarms only; the replaced calls stay installed and pass through.
  for (Injection& in : g_inject) in = {};
}

int64_t SleepCount() { return g_sleeps; }
int64_t SleptMs() { return g_sleptMs; }
int64_t YieldCount() { return g_yields; }
int64_t PostCount() { return g_posts; }
int64_t SignalWaitCount() { return g_signalWaits; }
int64_t LongestSignalWaitMicros() { return g_longestSignalWaitUs; }

void ResetCounts() { g_sleeps = g_sleptMs = g_yields = g_posts = g_signalWaits = g_longestSignalWaitUs = 0; }

void OnSleep(void (*hook)(void*), void* ctx) {
  g_hook = hook;
  g_hookCtx = ctx;
}

}  // namespace faults
