#include <cstdio>
#include <cstring>

#include "bridge/block.h"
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
  // Acquire: pairs with MT4Command's release of requestCode = 0 (taken).
  return !b || LoadAcquire(b->requestCode) == 0;
}

// The answer of this code to the request posted last: the code, then the
// number it answers (acquire: pairs with MT4Respond's release of
// responseSeq, which publishes the response values read after the wait).
bool IsAnswer(BridgeBlock* b, int32_t code) {
  return LoadAcquire(b->responseCode) == code && LoadAcquire(b->responseSeq) == g_host.lastSeq;
}

bool Answered(void* ctx) {
  BridgeBlock* b = g_block;
  return !b || IsAnswer(b, *static_cast<int32_t*>(ctx));
}

}  // namespace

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
  if (++g_host.lastSeq == 0) g_host.lastSeq = 1;
  StoreRelaxed(b->requestSeq, g_host.lastSeq);
  // Release: publishes the request values, the text, its number and
  // responseCode = 0; MT4Command acquires requestCode before it reads them.
  StoreRelease(b->requestCode, code);
  WakeTerminal();
  if (g_host.timeout < 1) return g_block != nullptr;  // no wait, nothing to withdraw
  if (PollUntil(Idle, nullptr, 0, g_host.timeout, false)) return g_block != nullptr;
  // Not taken in time: withdraw it, so a request reported as failed is never
  // carried out later. Should the terminal take it at this very moment, the
  // exchange goes on and its answer counts.
  b = g_block;
  if (!b) return false;
  int32_t expected = code;
  return !std::atomic_ref<int32_t>(b->requestCode)
              .compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

bool Exchange(int32_t code, const char* text) {
  // A request withdrawn untaken gets no answer: nothing to wait for.
  if (!PostRequest(code, text)) return false;
  return AwaitResponse(code) && g_block;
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
