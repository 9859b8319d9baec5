// The answer wait of low-latency mode with a terminal that raises the answer
// signal: a short yield for an answer that comes at once, then blocking on
// the signal rather than sleeping by the clock.
#include <cstring>

#include "bridge/answer_signal.h"
#include "bridge/bridge_file.h"
#include "host/host.h"

namespace velmora {

namespace {

// The event of the attached bridge (Windows); natively the futex needs none.
PlatHandle g_signal = PLAT_NO_HANDLE;
const BridgeBlock* g_signalBlock = nullptr;
char g_signalName[kPathSize];

PlatHandle Signal(const BridgeBlock* b) {
  if (!PlatSignalIsEvent()) return PlatSignalOpen(nullptr, 0);
  char name[kPathSize];
  if (!AnswerSignalName(LastBridgePath(), name, sizeof name)) return PLAT_NO_HANDLE;
  // Opened once per bridge; a bridge whose terminal made none is not asked again.
  if (b != g_signalBlock || std::strcmp(name, g_signalName) != 0) {
    PlatSignalClose(g_signal);
    g_signal = PlatSignalOpen(name, 0);
    g_signalBlock = b;
    std::memcpy(g_signalName, name, sizeof name);
  }
  return g_signal;
}

int64_t Since(uint64_t from, uint64_t to) { return to > from ? static_cast<int64_t>(to - from) : 0; }

}  // namespace

bool AwaitAnswerSignal(bool (*done)(void* ctx), void* ctx, int64_t* limitMs) {
  BridgeBlock* b = g_block;
  if (!b || g_host.pollInterval > 0 || !AnswerSignalReachable(AnnouncedFeatures(b))) return false;
  const PlatHandle signal = Signal(b);
  if (signal == PLAT_NO_HANDLE) return false;

  const int64_t limitUs = *limitMs * 1000;
  int64_t elapsedUs = 0, progressBase = 0;
  while (!done(ctx)) {
    if (elapsedUs >= limitUs) return true;
    // Another bridge attached meanwhile (by the callback): the rest of the
    // wait is the caller's.
    if (g_block != b) {
      *limitMs = (limitUs - elapsedUs + 999) / 1000;
      return false;
    }
    const uint64_t before = PlatMonotonicMicros();
    int64_t nominal = 1;
    if (elapsedUs < static_cast<int64_t>(kAnswerYieldMicros)) {
      PlatYield();
    } else {
      // One slice: up to the next progress call when there is a callback,
      // else up to the timeout.
      int64_t slice = limitUs - elapsedUs;
      if (g_host.progress) {
        const int64_t toProgress = static_cast<int64_t>(kProgressEveryMicros) - (elapsedUs - progressBase);
        slice = toProgress < slice ? toProgress : slice;
      }
      if (slice < 1) slice = 1;
      FetchAddSeqCst(b->answerWaiters, 1);
      // Sequentially consistent, after the count went up: pairs with the
      // terminal's increment of answerSignal and its load of answerWaiters.
      const uint32_t seen = LoadSeqCst(b->answerSignal);
      const int r = done(ctx) ? 1 : PlatSignalWait(signal, &b->answerSignal, seen, slice);
      FetchSubSeqCst(b->answerWaiters, 1);
      if (r < 0) {
        // The signal cannot be waited on after all: the clock-driven wait
        // takes over for the rest of the time.
        *limitMs = (limitUs - elapsedUs + 999) / 1000;
        return *limitMs <= 0;
      }
      if (r == 0) nominal = slice;
    }
    // A cycle counts at least what it asked for, so a clock that fails or
    // steps back still lets the wait end.
    const uint64_t after = PlatMonotonicMicros();
    const int64_t measured = Since(before, after);
    elapsedUs += measured > nominal ? measured : nominal;
    if (g_host.progress && elapsedUs - progressBase >= static_cast<int64_t>(kProgressEveryMicros)) {
      progressBase = elapsedUs;
      if (g_host.progress(1) == 0) return true;
      elapsedUs += Since(after, PlatMonotonicMicros());
      // Switched to a positive interval by the callback: the rest of the
      // wait is the layout's polling.
      if (g_host.pollInterval > 0) {
        *limitMs = (limitUs - elapsedUs + 999) / 1000;
        return *limitMs <= 0;
      }
    }
  }
  return true;
}

}  // namespace velmora
