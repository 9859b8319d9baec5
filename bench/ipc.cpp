// Round trips, wake-up latency, throughput and the resource use of a waiting
// host, between two processes through the shipped library. Prints one table
// row per figure; scripts/bench.sh gathers the rows of every build.
//
//   velmora_bench_ipc [--quick] [--poll0] [--no-header] [--only wake|exchange|compare|throughput|resource]
//
// --poll0 keeps to the low-latency rows (poll 0): the wake-up, the exchanges,
// the comparison with the other transports and the waiting host, with fewer
// samples.
#include "bench/ipc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/usage.h"
#include "platform/platform.h"
#include "platform/process.h"

// StartSession, BenchWake and BenchWaiting start their children from this path, so main sets it
// before it picks a role.
const char* g_argv0 = nullptr;

namespace {

bool g_quick = false;
bool g_poll0 = false;

// Message callback handed to brokerOpen. The environment is looked up per message, and without the
// variable the text is dropped.
void Quiet(const char* text) {
  if (std::getenv("VELMORA_BENCH_VERBOSE")) std::fprintf(stderr, "host: %s\n", text);
}

}  // namespace

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes the samples by value, so sorting leaves the caller's vector alone. The p99 is the nearest
// rank, index ceil(0.99 n) - 1: for n = 200 that is 197, but for n = 20 it is 19, the maximum
// itself. An even count averages the two middle values, and an empty vector gives zeros.
Summary Summarise(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0, 0};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1;
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {n, median, v[p99], v.back()};
}

// Process id 1234 with k = 1 gives 700012341. The id takes five digits and k the last one, so k
// must stay within 0 to 9 or the accounts of neighbouring ids overlap. The sessions here use 1 to
// 4.
std::string BenchAccount(int k) {
  // Digits only; distinct per process and per bridge.
  return std::to_string(700000000L + static_cast<long>(PlatProcessId() % 100000) * 10 + k);
}

// On success s owns the running peer until EndSession frees it. On failure the peer, if it started
// at all, has been killed and freed and s->process is null, so callers return without calling
// EndSession.
bool StartSession(const VelmoraLibrary& lib, const char* mode, int k, PeerSession* s) {
  s->account = BenchAccount(k);
  const char* argv[] = {g_argv0, "peer", s->account.c_str(), mode, nullptr};
  std::fflush(stdout);
  s->process = PlatProcessStart(argv);
  if (!s->process) {
    std::fprintf(stderr, "bench: cannot start the peer %s\n", g_argv0);
    return false;
  }
  char name[256];
  lib.brokerOpen(name, Quiet, nullptr);
  // Until the peer has attached, the bridge is missing or not yet live.
  char accounts[1024] = {};
  // 500 tries with pauses of 20 ms give the peer about 10 s to come up, plus the time spent in the
  // login calls.
  for (int tries = 0; tries < 500; ++tries) {
    if (lib.brokerLogin(s->account.c_str(), "", "Demo", accounts) == 1) return true;
    PlatSleepMs(20);
  }
  std::fprintf(stderr, "bench: no login to the peer's bridge %s\n", s->account.c_str());
  PlatProcessKill(s->process);
  PlatProcessFree(s->process);
  s->process = nullptr;
  return false;
}

// The logout has to come before the wait, since the disconnect is what makes the peer leave. The
// handle is freed whether the peer stopped or was killed, then cleared so that it cannot be freed
// twice.
void EndSession(const VelmoraLibrary& lib, PeerSession* s) {
  lib.brokerLogin(nullptr, nullptr, nullptr, nullptr);
  if (!s->process) return;
  int32_t code = 0;
  if (!PlatProcessWait(s->process, 5000, &code)) {
    std::fprintf(stderr, "bench: the peer did not stop, killed\n");
    PlatProcessKill(s->process);
  }
  PlatProcessFree(s->process);
  s->process = nullptr;
}

namespace {

// --- wake-up ----------------------------------------------------------------

double g_wakeMedian = 0;  // µs, one way; part of the poll-20 target

// Drops messages with another wParam and keeps waiting. The limit of 10000 applies to a single
// wait, so an unrelated message starts it afresh.
bool WaitFor(uint32_t window, uint64_t wParam, PlatWakeMessage* m) {
  for (;;) {
    const int r = PlatWindowWait(window, 10000, m);
    if (r <= 0) return false;
    if (m->wParam == wParam) return true;
  }
}

// The peer is told our window on its command line and introduces itself with wParam 0, its own
// window in lParam. We then post wParam 2 carrying the send time, and it replies with wParam 1 and
// the one-way time in nanoseconds. A final wParam 3 ends it.
void BenchWake() {
  const uint32_t msg = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  uint32_t self = 0;
  if (!msg || !PlatWindowCreate(&self)) {
    std::fprintf(stderr, "bench: no wake window\n");
    return;
  }
  const std::string arg = std::to_string(self);
  const char* argv[] = {g_argv0, "wake-peer", arg.c_str(), nullptr};
  std::fflush(stdout);
  PlatProcess* peer = PlatProcessStart(argv);
  PlatWakeMessage m;
  if (!peer || !WaitFor(self, 0, &m)) {
    std::fprintf(stderr, "bench: the wake peer did not answer\n");
    if (peer) PlatProcessFree(peer);
    PlatWindowDestroy(self);
    return;
  }
  const auto other = static_cast<uint32_t>(m.lParam);
  const size_t n = g_quick ? 500 : 5000;
  std::vector<double> oneWay, halfTrip, post;
  // Space is reserved up front so that no vector grows, and allocates, between samples.
  oneWay.reserve(n);
  post.reserve(n);
  halfTrip.reserve(n);
  for (size_t i = 0; i < n + 100; ++i) {
    // Paused as the exchanges are: the peer is asleep in its wait.
    PlatSleepMs(1);
    const int64_t t0 = NowNanos();
    // A failed post or a missing reply ends the loop early; the rows then rest on the samples
    // taken so far, or show zeros if there are none.
    if (!PlatPostWake(other, msg, 2, t0)) break;
    const int64_t posted = NowNanos();
    if (!WaitFor(self, 1, &m)) break;
    const int64_t t1 = NowNanos();
    if (i < 100) continue;  // warm-up
    post.push_back(static_cast<double>(posted - t0) / 1000.0);
    oneWay.push_back(static_cast<double>(m.lParam) / 1000.0);
    // Dividing by 2000 turns nanoseconds into microseconds and halves the trip: 30000 ns there and
    // back count as 15 µs.
    halfTrip.push_back(static_cast<double>(t1 - t0) / 2000.0);
  }
  PlatPostWake(other, msg, 3, 0);
  int32_t code;
  if (!PlatProcessWait(peer, 5000, &code)) PlatProcessKill(peer);
  PlatProcessFree(peer);
  PlatWindowDestroy(self);

  const Summary a = Summarise(oneWay), b = Summarise(halfTrip), c = Summarise(post);
  // BenchExchanges builds its targets from this value, so this benchmark must run first. It stays
  // 0 when no sample was taken.
  g_wakeMedian = a.median;
  PrintRow("wake-up: post until the peer's handler runs (one way)", "–", a.n, Micros(a.median), Micros(a.p99),
           Micros(a.max), "–", "–", "–", "clock read in both processes");
  PrintRow("wake-up: ping-pong ÷ 2", "–", b.n, Micros(b.median), Micros(b.p99), Micros(b.max), "–", "–", "–",
           "two posts and two wake-ups per sample");
  PrintRow("wake-up: the post call alone (poster's thread)", "–", c.n, Micros(c.median), Micros(c.p99),
           Micros(c.max), "–", "–", "–", "each exchange posts twice");
}

// --- exchanges ----------------------------------------------------------------

struct Exchange {
  const char* name;
  // One exchange; false when the answer was not the peer's.
  bool (*run)(const VelmoraLibrary& lib);
};

// The exact comparison with 1.2345 works because the peer's answer is expected to be that very
// double; any rounding on the way would count as a wrong answer.
bool DoTrade(const VelmoraLibrary& lib) {
  double a = 0, b = 0, c = 0, d = 0;
  return lib.brokerTrade(7, &a, &b, &c, &d) == 1 && a == 1.2345;
}
bool DoBuy(const VelmoraLibrary& lib) {
  double price = 0;
  return lib.brokerBuy("EUR/USD", 1, 0.005, &price) > 0 && price == 1.2345;
}
// Shared by all history calls, so no buffer is allocated inside a timed exchange. It must hold at
// least the 300 bars that DoHistory asks for.
VelmoraBar g_bars[300];
bool DoHistory(const VelmoraLibrary& lib) {
  return lib.brokerHistory2("EUR/USD", 45000.0, 45001.0, 1, 300, g_bars) == 300;
}
// The command takes its eight doubles by address, passed as an integer; the array lives on this
// stack frame, just long enough for the call.
bool DoCommand(const VelmoraLibrary& lib) {
  double args[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  return lib.brokerCommand(3000, reinterpret_cast<intptr_t>(args)) == 3001.0;
}

const Exchange kExchanges[] = {
    {"round trip BrokerTrade", DoTrade},
    {"round trip BrokerBuy", DoBuy},
    {"round trip BrokerHistory2, 300 bars", DoHistory},
    {"round trip BrokerCommand, forwarded", DoCommand},
};

// Exchanges in a tight loop at poll interval 0 for about a second: a request
// may then reach the peer while it is still awake from the previous one.
Summary BackToBack(const VelmoraLibrary& lib, bool (*run)(const VelmoraLibrary&), size_t* bad, double* seconds) {
  // Command 169 sets the poll interval. It stays in force for later calls, which is why each
  // measurement here sets its own.
  lib.brokerCommand(169, 0);
  for (int i = 0; i < 50; ++i) run(lib);
  std::vector<double> us;
  *bad = 0;
  // The budget is in nanoseconds: 1000 × 1000000 is one second, or 0.2 s in a quick run. It is
  // checked between calls, so the last call may overrun it; the reported seconds include that
  // overrun.
  const int64_t start = NowNanos(), budget = (g_quick ? 200 : 1000) * 1000000LL;
  int64_t t1 = start;
  while (t1 - start < budget) {
    const int64_t t0 = NowNanos();
    const bool ok = run(lib);
    t1 = NowNanos();
    *bad += ok ? 0 : 1;
    us.push_back(static_cast<double>(t1 - t0) / 1000.0);
  }
  *seconds = static_cast<double>(t1 - start) / 1e9;
  return Summarise(us);
}

void BackToBackRows(const VelmoraLibrary& lib) {
  size_t bad = 0;
  double seconds = 0;
  Summary r = BackToBack(lib, DoTrade, &bad, &seconds);
  PrintRow("round trip BrokerTrade, back to back", "0 (low latency)", r.n, Micros(r.median), Micros(r.p99),
           Micros(r.max), "–", "–", "–",
           (bad ? std::to_string(bad) + " wrong answers; " : std::string()) + "no pause between calls");
  // The rate uses the elapsed time of the whole loop, not the median: 10000 calls in 1 s give
  // 3e+06 bars/s. Calls with a wrong answer are counted in it too, and the notes say how many
  // there were.
  r = BackToBack(lib, DoHistory, &bad, &seconds);
  PrintRow("throughput: history bars, repeated BrokerHistory2", "0 (low latency)", r.n,
           Fixed("%.3g bars/s", 300.0 * static_cast<double>(r.n) / seconds), "–", "–", "–", "–", "–",
           (bad ? std::to_string(bad) + " wrong answers; " : std::string()) +
               "300 bars per call, back to back; " + Micros(r.median) + " µs per call");
}

// One session serves both the exchanges and the comparison, so the peer is started once. With
// exchanges false the poll loop skips every round.
void BenchExchanges(const VelmoraLibrary& lib, bool exchanges, bool compare) {
  PeerSession s;
  if (!StartSession(lib, "answer", 1, &s)) return;
  for (const int32_t poll : {20, 1, 0}) {
    if (!exchanges || (g_poll0 && poll != 0)) continue;
    lib.brokerCommand(169, poll);
    // Slow polls get fewer samples because an exchange may take a whole interval: 103 exchanges at
    // 20 ms last about 2 s, and there are four kinds. A full run takes 100, 1000 and 5000 samples
    // at poll 20, 1 and 0.
    const size_t n = poll >= 20 ? (g_quick ? 20 : 100) : (g_quick ? 200 : poll > 0 ? 1000 : 5000);
    const size_t warm = poll >= 20 ? 3 : 50;
    for (const Exchange& e : kExchanges) {
      std::vector<double> us;
      us.reserve(n);
      size_t bad = 0;
      for (size_t i = 0; i < n + warm; ++i) {
        // One exchange at a time: the peer is back asleep in its wait, so
        // every sample pays one wake-up (see the back-to-back row).
        if (poll < 20) PlatSleepMs(1);
        const int64_t t0 = NowNanos();
        const bool ok = e.run(lib);
        const int64_t t1 = NowNanos();
        // Warm-up exchanges are left out of the wrong-answer count as well as the timings.
        if (i < warm) continue;
        bad += ok ? 0 : 1;
        us.push_back(static_cast<double>(t1 - t0) / 1000.0);
      }
      if (std::getenv("VELMORA_BENCH_DUMP")) {
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        std::fprintf(stderr, "%s poll %d deciles:", e.name, static_cast<int>(poll));
        // Prints 21 points in steps of 5 %. For 100 samples q = 1 reads index 5; q = 20 would read
        // index 100, one past the end, so the index is capped at 99.
        for (int q = 0; q <= 20; ++q) std::fprintf(stderr, " %.0f", sorted[std::min(sorted.size() - 1, sorted.size() * q / 20)]);
        std::fprintf(stderr, "\n");
      }
      const Summary r = Summarise(us);
      std::string ratio = "–", target = "–";
      const char* met = "–";
      // The median in units of the poll interval: 20400 µs at poll 20 gives 1.020. Poll 0 has no
      // interval to divide by and keeps the dash.
      if (poll > 0) ratio = Fixed("%.3f", r.median / (poll * 1000.0));
      if (poll == 20) {
        // The limit is 21000 µs plus the one-way wake-up, so a median wake-up of 15 µs allows
        // 21015 µs.
        const double limit = 1.05 * 20000.0 + g_wakeMedian;
        target = "≤ 1.05 × 20 ms + wake-up = " + Micros(limit);
        met = r.median <= limit ? "yes" : "NO";
      }
      // This target is set just for BrokerTrade in the wine build, and needs a measured wake-up:
      // with a median of 0 the limit would be 0 and no result could meet it.
      if (poll == 0 && e.run == DoTrade && std::strcmp(BuildName(), "wine") == 0 && g_wakeMedian > 0) {
        const double limit = 2.0 * g_wakeMedian;
        target = "≤ 2 × one-way wake-up = " + Micros(limit);
        met = r.median <= limit ? "yes" : "NO";
      }
      std::string notes = bad ? std::to_string(bad) + " wrong answers; " : "";
      // The cut-off lies at half the interval, poll × 500 µs: at poll 20 an exchange below 10000
      // µs counts as one without a sleep.
      if (poll > 0) {
        // Exchanges that ended before one interval had passed never slept.
        const auto quick = std::count_if(us.begin(), us.end(), [&](double v) { return v < poll * 500.0; });
        notes += Fixed("%.0f %% without a sleep", 100.0 * static_cast<double>(quick) / static_cast<double>(us.size()));
      }
      PrintRow(e.name, std::to_string(poll) + (poll == 0 ? " (low latency)" : ""), r.n, Micros(r.median),
               Micros(r.p99), Micros(r.max), ratio, target, met, notes);
    }
  }
  if (exchanges) BackToBackRows(lib);
  if (compare) BenchCompare(lib, DoTrade, g_quick || g_poll0 ? 1500 : 5000, g_quick || g_poll0 ? 6 : 10);
  EndSession(lib, &s);
}

// --- quote throughput ----------------------------------------------------------

void BenchQuotes(const VelmoraLibrary& lib) {
  // The peer runs in spin mode and the figure is how fast its delivery count grows while this
  // process sleeps, so the reads here do not pace the deliveries.
  PeerSession s;
  if (!StartSession(lib, "spin", 2, &s)) return;
  lib.brokerCommand(169, 0);
  char names[256][16];
  int subscribed = 0;
  for (int i = 0; i < 256; ++i) {
    std::snprintf(names[i], sizeof names[i], "A%03d/USD", i);
    // The call without any output pointer is there to subscribe the name; the return values are
    // summed for the notes.
    subscribed += lib.brokerAsset(names[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
  }
  // Value 1 of each quote is the peer's delivery count at that delivery; the
  // largest over all slots is the count so far.
  const auto count = [&](int* fresh) {
    double most = 0;
    for (int i = 0; i < 256; ++i) {
      double price = 0, v1 = 0;
      if (lib.brokerAsset(names[i], &price, &v1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr) == 1) {
        // Unreadable slots are passed over, so they neither lower the maximum nor count as fresh.
        most = std::max(most, v1);
        if (fresh) ++*fresh;
      }
    }
    return most;
  };
  const int32_t seconds = g_quick ? 1 : 3;
  // Both clock readings follow their scan of the slots, so the time of one scan falls inside the
  // interval just as the second count does. A growth of 3000000 over 3 s gives 1e+06 quotes/s, or
  // about 3906 per asset.
  const double c0 = count(nullptr);
  const int64_t t0 = NowNanos();
  PlatSleepMs(seconds * 1000);
  int readable = 0;
  const double c1 = count(&readable);
  const int64_t t1 = NowNanos();
  const double rate = (c1 - c0) / (static_cast<double>(t1 - t0) / 1e9);
  PrintRow("throughput: quotes refreshed, 256 subscribed assets", "0 (low latency)",
           static_cast<size_t>(c1 - c0), Fixed("%.3g quotes/s", rate), "–", "–", "–", "–", "–",
           Fixed("%.3g refreshes/s per asset; ", rate / 256) + std::to_string(subscribed) + " subscribed, " +
               std::to_string(readable) + " readable");
  EndSession(lib, &s);
}

// --- a host waiting for nothing --------------------------------------------------

// What sleeping itself costs here: a bare loop of 1 ms sleeps, the floor
// under the low-latency wait once it has stopped yielding.
void SleepFloor() {
  // The usage is read outside the clock readings, so the CPU figure covers slightly more than the
  // wall time. For 2000 sleeps, 22 ms of CPU over 2.2 s give 1.00 % of a core, 11 µs of CPU per
  // sleep.
  const ProcessUsage u0 = ReadProcessUsage();
  const int64_t t0 = NowNanos();
  const int cycles = g_quick ? 300 : 2000;
  for (int i = 0; i < cycles; ++i) PlatSleepMs(1);
  const int64_t t1 = NowNanos();
  const ProcessUsage u1 = ReadProcessUsage();
  const double wallUs = static_cast<double>(t1 - t0) / 1000.0;
  const double cpuUs = static_cast<double>(u1.cpuMicros - u0.cpuMicros);
  PrintRow("floor: bare loop of 1 ms sleeps, no library", "–", static_cast<size_t>(cycles),
           Fixed("%.2f %% of a core", 100.0 * cpuUs / wallUs), "–", "–", "–", "–", "–",
           Fixed("%.1f µs CPU and ", cpuUs / cycles) + Fixed("%.0f µs wall per sleep", wallUs / cycles));
}

// Runs the host as a separate process per case, so its CPU time and peak memory are not mixed with
// those of the benchmarks before it. The child prints its own row; this side just waits for it.
void BenchWaiting() {
  SleepFloor();
  struct Run {
    const char* poll;
    const char* mode;
  };
  for (const Run& run : {Run{"20", "mute"}, Run{"0", "mute"}, Run{"20", "slow"}, Run{"0", "slow"}}) {
    if (g_poll0 && std::strcmp(run.poll, "0") != 0) continue;
    const char* argv[] = {g_argv0, "wait-host", run.poll, run.mode, g_quick || g_poll0 ? "quick" : "full", nullptr};
    // Rows still buffered here must go out before the child prints its own, or the table would
    // come out of order.
    std::fflush(stdout);
    PlatProcess* p = PlatProcessStart(argv);
    int32_t code = 0;
    if (!p || !PlatProcessWait(p, 60000, &code)) std::fprintf(stderr, "bench: the waiting host did not finish\n");
    if (p) PlatProcessFree(p);
  }
}

}  // namespace

// wait-host <poll> mute|slow [quick]: mute: one BrokerTrade that the peer
// takes and never answers, with the timeout at 10 s; slow: BrokerTrade
// exchanges that the peer answers 5 ms after taking each, CPU per exchange.
int RunWaitHost(int argc, char** argv) {
  // The role word is argv[1], so the poll interval and the mode are required and the fifth
  // argument is optional; anything there but "quick" means a full run.
  if (argc < 4) return 2;
  const auto poll = static_cast<int32_t>(std::atoi(argv[2]));
  const bool slow = std::strcmp(argv[3], "slow") == 0;
  const bool quick = argc >= 5 && std::strcmp(argv[4], "quick") == 0;
  VelmoraLibrary lib;
  if (!LoadVelmora(nullptr, g_argv0, &lib)) return 2;
  PeerSession s;
  if (!StartSession(lib, slow ? "slow" : "mute", slow ? 4 : 3, &s)) return 3;
  lib.brokerCommand(169, poll);
  // Command 170 sets the timeout in milliseconds. In mute mode it decides how long the single call
  // waits, and so the length of the measurement; in slow mode 25 s is far above the 5 ms answer.
  lib.brokerCommand(170, slow ? 25000 : quick ? 3000 : 10000);
  const int exchanges = slow ? (quick ? 100 : 400) : 1;
  double a, b, c, d;
  if (slow) lib.brokerTrade(7, &a, &b, &c, &d);  // warm-up
  const ProcessUsage u0 = ReadProcessUsage();
  const int64_t t0 = NowNanos();
  int answered = 0;
  for (int i = 0; i < exchanges; ++i)
    answered += lib.brokerTrade(7, &a, &b, &c, &d) == 1 && a == 1.2345 ? 1 : 0;
  const int64_t t1 = NowNanos();
  const ProcessUsage u1 = ReadProcessUsage();
  // The session ends after the second usage reading, so logging out and waiting for the peer do
  // not count as cost of the wait.
  EndSession(lib, &s);
  const double wallUs = static_cast<double>(t1 - t0) / 1000.0;
  const double cpuUs = static_cast<double>(u1.cpuMicros - u0.cpuMicros);
  const double runUs = static_cast<double>(u1.runNanos - u0.runNanos) / 1000.0;
  const double share = 100.0 * cpuUs / wallUs;
  const std::string pollText = std::string(argv[2]) + (poll <= 0 ? " (low latency)" : "");
  // A runNanos of zero is taken as no scheduler figure, and the text is left out.
  const std::string scheduler =
      u1.runNanos ? Fixed(" (scheduler: %.1f ms", runUs / 1000.0) + Fixed(", %.2f %%)", 100.0 * runUs / wallUs)
                  : std::string();
  const std::string memory = Fixed("; peak RSS %.1f MiB", static_cast<double>(u1.peakKiB) / 1024.0);
  std::string target = "–";
  const char* met = "–";
  if (slow) {
    // The scheduler's run time is preferred over the CPU time when there is one. 40 ms over 400
    // exchanges give 100 µs each, within the 300 µs target.
    const double perExchange = (u1.runNanos ? runUs : cpuUs) / exchanges;
    if (poll <= 0) {
      target = "≤ 300 µs CPU per exchange";
      met = perExchange <= 300.0 ? "yes" : "NO";
    }
    PrintRow("waiting host, answer after 5 ms, CPU per exchange", pollText, static_cast<size_t>(exchanges),
             Fixed("%.1f µs CPU", perExchange), "–", "–", "–", target, met,
             Fixed("CPU %.1f ms", cpuUs / 1000.0) + Fixed(" over %.2f s", wallUs / 1e6) + scheduler +
                 Fixed(", %.1f µs wall per exchange", wallUs / exchanges) + memory +
                 (answered == exchanges ? "" : "; " + std::to_string(exchanges - answered) + " wrong answers"));
    // A missed target shows as NO in the row and does not change the exit code.
    return 0;
  }
  if (poll <= 0) {
    target = "< 0.5 % of a core";
    // Over the 10 s timeout 0.5 % of a core amounts to 50 ms of CPU, over the quick 3 s to 15 ms.
    met = share < 0.5 ? "yes" : "NO";
  }
  PrintRow((std::string("waiting host, answer never comes (timeout ") + (quick ? "3" : "10") + " s)").c_str(),
           pollText, 1, Fixed("%.2f %% of a core", share), "–", "–", "–", target, met,
           Fixed("CPU %.1f ms", cpuUs / 1000.0) + Fixed(" over %.2f s", wallUs / 1e6) + scheduler + memory +
               (answered == 0 ? "" : "; unexpected answer"));
  return 0;
}

int main(int argc, char** argv) {
  g_argv0 = argv[0];
  // The roles are sorted out before the options, because the option loop would reject their names
  // with the usage text.
  if (argc >= 2 && std::strcmp(argv[1], "peer") == 0) return RunPeer(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "wake-peer") == 0) return RunWakePeer(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "wait-host") == 0) return RunWaitHost(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "transport-peer") == 0) return RunTransportPeer(argc, argv);

  bool header = true;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) g_quick = true;
    else if (std::strcmp(argv[i], "--poll0") == 0) g_poll0 = true;
    else if (std::strcmp(argv[i], "--no-header") == 0) header = false;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--quick] [--poll0] [--no-header] [--only wake|exchange|compare|throughput|resource]\n", argv[0]);
      return 2;
    }
  }
  // Without --only every part is wanted. A name that matches no part is not rejected: the header
  // is printed and nothing runs.
  const auto wanted = [&](const char* part) { return !only || std::strcmp(only, part) == 0; };
  VelmoraLibrary lib;
  if (!LoadVelmora(nullptr, g_argv0, &lib)) return 2;
  if (header) PrintHeader();
  // The wake-up also runs when just the exchanges are asked for, since their targets need its
  // median.
  if (wanted("wake") || wanted("exchange")) BenchWake();
  if (wanted("exchange") || wanted("compare")) BenchExchanges(lib, wanted("exchange"), wanted("compare"));
  // The quote row is skipped under --poll0 even if --only names it.
  if (wanted("throughput") && !g_poll0) BenchQuotes(lib);
  if (wanted("resource")) BenchWaiting();
  return 0;
}
