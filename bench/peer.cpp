// The terminal side of the benchmarks: a minimal bridge expert. It attaches,
// delivers status, and on every wake-up of its window hands each request the
// library passes it an immediate answer, the way a bridge expert's handler
// does it on a chart event.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/ipc.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kIdleWaitMs = 50;

struct Peer {
  VelmoraLibrary lib;
  bool answer = true;  // false: take requests, never answer
  bool slow = false;   // answer each request 5 ms after taking it
  double quoteCount = 0;
  int32_t tradeId = 0;
};

void Answer(Peer& p, int32_t code, const char* text, const double* v) {
  (void)text;
  double r[10] = {};
  switch (code) {
    case 170:
      // Value 1 counts deliveries, so the host can tell the refresh rate.
      p.quoteCount += 1;
      r[0] = 1.1 + 1e-5 * static_cast<double>(static_cast<int64_t>(p.quoteCount) % 1000);
      r[1] = p.quoteCount;
      r[2] = 0.0001;
      r[3] = 10.0;
      r[9] = 0.5;
      p.lib.mt4Respond(170, 0, r);
      return;
    case 172: {
      int n = static_cast<int>(v[3]);
      if (n > 300) n = 300;
      if (n < 0) n = 0;
      const double step = v[0] * 60.0;
      for (int i = 0; i < n; ++i) {
        const double bar[7] = {1.10, 1.12, 1.09, 1.11, v[1] + step * i, 2.0, 100.0};
        p.lib.mt4Respond(173, 0, bar);
      }
      r[0] = n;
      break;
    }
    case 174:
      r[0] = ++p.tradeId;
      r[1] = 1.2345;
      break;
    case 175:
      r[0] = 1.0;
      r[1] = 1.2345;
      r[2] = 1.2350;
      r[3] = 12.5;
      r[4] = 1.0;
      break;
    case 176:
      r[0] = 1.0;
      r[1] = 1.0;
      break;
    case 179: r[0] = v[0] + 1.0; break;
    default: r[0] = 1.0; break;
  }
  p.lib.mt4Respond(code, 0, r);
}

}  // namespace

// peer <account> <answer|spin|slow|mute>
int RunPeer(int argc, char** argv) {
  if (argc < 4) return 2;
  Peer p;
  if (!LoadVelmora(nullptr, g_argv0, &p.lib)) return 2;
  const bool spin = std::strcmp(argv[3], "spin") == 0;
  p.answer = std::strcmp(argv[3], "mute") != 0;
  p.slow = std::strcmp(argv[3], "slow") == 0;
  if (!p.lib.mt4Init(1, "bench terminal", argv[2])) {
    std::fprintf(stderr, "bench peer: MT4Init failed for %s\n", argv[2]);
    return 3;
  }
  uint32_t window = 0;
  if (!PlatWindowCreate(&window)) {
    std::fprintf(stderr, "bench peer: no wake window\n");
    p.lib.mt4DeInit();
    return 4;
  }
  double status[6] = {10000.0, 10050.0, 120.0, 1.7e9, 0.0, static_cast<double>(window)};
  p.lib.mt4Respond(171, 0, status);

  char text[256];
  double values[10];
  bool connected = false;
  // A peer whose host vanished gives up after a while of silence.
  int64_t lastActive = NowNanos();
  for (;;) {
    PlatWakeMessage m;
    const int r = PlatWindowWait(window, spin ? 0 : kIdleWaitMs, &m);
    if (r < 0) break;
    // What the bridge expert does on every event: status first, then every
    // request until there is nothing left.
    p.lib.mt4Respond(171, 0, status);
    bool worked = r > 0;
    for (;;) {
      const int32_t code = p.lib.mt4Command(text, values);
      if (code == 0) break;
      worked = true;
      if (code == 160) {
        if (std::strstr(text, "Disconnected")) goto done;
        connected = true;
        continue;
      }
      if (p.slow) PlatSleepMs(5);
      if (p.answer) Answer(p, code, text, values);
    }
    const int64_t now = NowNanos();
    if (worked) lastActive = now;
    if (now - lastActive > (connected ? 120 : 30) * 1000000000LL) break;
  }
done:
  p.lib.mt4DeInit();
  PlatWindowDestroy(window);
  return 0;
}

// wake-peer <host window>: answers each wake-up with the time it took.
int RunWakePeer(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto host = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t msg = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  uint32_t window = 0;
  if (!msg || !PlatWindowCreate(&window)) return 4;
  if (!PlatPostWake(host, msg, 0, window)) return 5;
  for (;;) {
    PlatWakeMessage m;
    const int r = PlatWindowWait(window, 30000, &m);
    if (r <= 0) break;
    const int64_t now = NowNanos();
    if (m.wParam == 3) break;
    PlatPostWake(host, msg, 1, now - m.lParam);
  }
  PlatWindowDestroy(window);
  return 0;
}
