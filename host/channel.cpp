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
  // The clock is read only in low-latency mode; positive intervals count the
  // sleeps, as the hosts' timing expects.
  uint64_t spinStart = 0, lastProgress = 0, cycleStart = 0;
  bool clockStarted = false;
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
      if (!clockStarted) {
        spinStart = lastProgress = PlatMonotonicMicros();
        clockStarted = true;
      }
      cycleStart = PlatMonotonicMicros();
      if (cycleStart - spinStart < kSpinMicros)
        PlatYield();
      else
        PlatSleepMs(kLowLatencySleepMs);
      uint64_t t = PlatMonotonicMicros();
      if (g_host.progress && t - lastProgress >= kProgressEveryMicros) {
        lastProgress = t;
        if (g_host.progress(progressArg) == 0) return false;
        t = PlatMonotonicMicros();
      }
      elapsedUs += static_cast<int64_t>(t - cycleStart);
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

bool Answered(void* ctx) {
  BridgeBlock* b = g_block;
  // Acquire: pairs with MT4Respond's release of responseCode, which publishes
  // the response values read after the wait.
  return !b || LoadAcquire(b->responseCode) == *static_cast<int32_t*>(ctx);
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
  // Release: publishes the request values, the text and responseCode = 0;
  // MT4Command acquires requestCode before it reads them.
  StoreRelease(b->requestCode, code);
  WakeTerminal();
  if (g_host.timeout > 0) return PollUntil(Idle, nullptr, 0, g_host.timeout, false) && g_block;
  return Idle(nullptr) && g_block;
}

bool AwaitResponse(int32_t code) {
  WakeTerminal();
  if (g_host.timeout > 0) PollUntil(Answered, &code, 1, g_host.timeout, false);
  BridgeBlock* b = g_block;
  return b && LoadAcquire(b->responseCode) == code;
}

}  // namespace velmora
