/*
 * Drives a long run of numbered exchanges against an echoing terminal and checks that the answers
 * handed back belong to the requests that asked. RunSoak draws kinds, faults and pauses from the
 * seed, passes the faults to the terminal as start options, and only then logs in and starts the
 * other hosts. In its main loop Call builds a request from its number and Decode recovers a number
 * from the answer alone; comparing the two sorts the exchange into a count. The sets owed and
 * taken carry over between exchanges and tell a late answer from a wrong one.
 */
#include "reliability/soak.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <cstdint>
#include <vector>

#include "bridge/block.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace rel {

namespace {

namespace fs = std::filesystem;

// MakePlan casts a draw of 1 to 4 to this type, so None has to stay 0 and the four faults have to
// follow it without gaps.
enum class Fault { None, Drop, LateWithin, LateBeyond, Twice };

// Fixed for one exchange before the run: lateMs is nonzero for the two late faults only, and
// pauseMs is slept after the call.
struct Plan {
  SoakKind kind;
  Fault fault;
  int lateMs;
  int pauseMs;
};

// Indexed by SoakKind, so the order has to follow the enum, as does the list in SoakKindName. A
// swapped pair would send faults to the wrong kind.
constexpr int kCodes[kSoakKinds] = {175, 174, 176, 178, 179, 172};
// In minutes: Decode steps bar times back by the period times 60 seconds.
constexpr int kPeriods[7] = {1, 5, 15, 30, 60, 240, 1440};
constexpr const char* kAsset = "EUR/USD";  // EURUSD at the terminal: 6 characters

// History requests: start and end are whole multiples of 1/128 day, so the
// library's date conversion gives the terminal these very seconds, and the
// end second names the request: E = 675 * (100000 + 8 s + 7).
int64_t HistoryStart(int64_t s) { return 675 * (100000 + 8 * s); }
// One step of 675 s short of the next request's start. For s = 1 the range runs from 67505400 to
// 67510125.
int64_t HistoryEnd(int64_t s) { return HistoryStart(s) + 675 * 7; }
int HistoryPeriod(int64_t s) { return kPeriods[s % 7]; }
// Runs from 1 to 5, the size of Seen::bars; a larger count would outgrow that array.
int HistoryCount(int64_t s) { return static_cast<int>(1 + s % 5); }
// Turns Unix seconds into an OLE date, in days: second 0 gives 25569.0.
double DateOf(int64_t seconds) { return static_cast<double>(seconds) / 86400.0 + 25569.0; }

// Every request of exchange s is built from s; Decode gives back the s an
// answer belongs to, or -1 when its values do not fit together. Stop
// changes answer with a result the host only sees as 1: they carry no s.
struct Seen {
  // v[0] holds the call's return value, the slots after it what came back through pointers, in
  // argument order.
  double v[6] = {0, 0, 0, 0, 0, 0};
  VelmoraBar bars[5];
  int32_t count = 0;
  bool failed = false;
};

Seen Call(const Api& api, SoakKind kind, int64_t s) {
  Seen r;
  // Eight hosts of 250000 exchanges, numbered from 1, end at 2000000, which fits.
  const auto n = static_cast<int32_t>(s);
  switch (kind) {
    case kSoakTrade:
      r.v[0] = api.trade(n, &r.v[1], &r.v[2], &r.v[3], &r.v[4]);
      r.failed = r.v[0] == 0;
      break;
    case kSoakBuy:
      // Multiples of 1/8 up to 511.875 are exact in a double, so Decode can compare with ==.
      r.v[0] = api.buy(kAsset, n, static_cast<double>(s % 4096) / 8.0, &r.v[1]);
      r.failed = r.v[0] == 0;
      break;
    case kSoakSell: {
      int32_t filled = 0;
      r.v[0] = api.sell(n, static_cast<int32_t>(s % 1000), 0.0, &r.v[1], &r.v[2], &r.v[3], &filled);
      r.v[4] = filled;
      r.failed = r.v[0] == 0;
      break;
    }
    case kSoakStop:
      r.v[0] = api.stop(n, static_cast<double>(s) / 4.0);
      r.failed = r.v[0] != 1;
      break;
    case kSoakCommand:
      // Even s goes as a plain number, odd s through an array, so one kind covers both forms of
      // the argument. For s = 8 Decode expects 1018, for s = 7 it expects 3007.5.
      if (s % 2 == 0) {
        r.v[0] = api.command(1010, static_cast<intptr_t>(s));
      } else {
        // 3000 + the sum of the eight doubles: s + 0.5 marks the array form.
        const double array[8] = {static_cast<double>(s), 0, 0, 0, 0, 0, 0, 0.5};
        r.v[0] = api.command(3000, reinterpret_cast<intptr_t>(array));
      }
      r.failed = r.v[0] == 0.0;
      break;
    case kSoakHistory:
      // Bars the call does not fill then hold zeros, not leftovers from the stack.
      std::memset(r.bars, 0, sizeof r.bars);
      r.count = api.history(kAsset, DateOf(HistoryStart(s)), DateOf(HistoryEnd(s)), HistoryPeriod(s),
                            HistoryCount(s), r.bars);
      r.failed = r.count == 0;
      break;
    case kSoakKinds: break;
  }
  return r;
}

// Is not told which exchange asked, so the caller can see whose answer it really got.
int64_t Decode(SoakKind kind, const Seen& r) {
  switch (kind) {
    case kSoakTrade: {
      // For s = 8 the fitting answer is 8, 8.25, 8.5, 8.75 and 16.
      const double n = r.v[0];
      return r.v[1] == n + 0.25 && r.v[2] == n + 0.5 && r.v[3] == n + 0.75 && r.v[4] == 2 * n
                 ? static_cast<int64_t>(n)
                 : -1;
    }
    case kSoakBuy: {
      // The 6 is the length of kAsset, so a symbol of another length needs a change here and in
      // the in3 check below. For s = 4100 the price sent is 0.5, and 6.5 has to come back.
      const auto s = static_cast<int64_t>(r.v[0]);
      return r.v[1] == static_cast<double>(s % 4096) / 8.0 + 6.0 ? s : -1;
    }
    case kSoakSell: {
      const auto s = static_cast<int64_t>(r.v[0]);
      // For s = 2345, a is 345, and v[1] to v[4] have to be 2690, 2000, 809025 and 345.
      const double a = static_cast<double>(s % 1000), n = r.v[0];
      return r.v[4] == a && r.v[1] == n + a && r.v[2] == n - a && r.v[3] == n * a ? s : -1;
    }
    case kSoakStop: return -2;  // nothing to decode
    case kSoakCommand: {
      const double x = r.v[0];
      // The fraction picks the form, then the parity has to agree: 1019 would give 9, an odd
      // number in the even form, and is refused.
      if (x - std::floor(x) == 0.5) {
        const auto s = static_cast<int64_t>(x - 3000.5);
        return s % 2 == 1 ? s : -1;
      }
      const auto s = static_cast<int64_t>(x - 1010.0);
      return s % 2 == 0 ? s : -1;
    }
    case kSoakHistory: {
      if (r.count < 1 || r.count > 5) return -1;
      const double e = std::round((r.bars[0].time - 25569.0) * 86400.0);
      // The first bar lies at the request's end second: 67510125 / 675 is 100015, less 100007
      // leaves 8, and 8 / 8 gives s = 1. A remainder dropped by the division is caught by the
      // exact time check in the loop.
      const auto q = static_cast<int64_t>(e) / 675 - 100000 - 7;
      if (q < 0 || q % 8 != 0) return -1;
      const int64_t s = q / 8;
      if (r.count != HistoryCount(s)) return -1;
      const int p = HistoryPeriod(s);
      // Brings seconds into 0..65535, negative ones too. A float holds integers of that size
      // exactly, while full second counts would be rounded.
      const auto mod = [](int64_t x) { return static_cast<float>(((x % 65536) + 65536) % 65536); };
      // Bars run newest first: bar i lies i periods before the end, and in1 repeats i, so swapped
      // or repeated bars are refused.
      for (int i = 0; i < r.count; ++i) {
        const VelmoraBar& b = r.bars[i];
        if (b.time != DateOf(HistoryEnd(s) - static_cast<int64_t>(i) * p * 60) ||
            b.in0 != static_cast<float>(p) || b.in1 != static_cast<float>(i) ||
            b.in2 != static_cast<float>(r.count) || b.in3 != 6.0f || b.in5 != mod(HistoryStart(s)) ||
            b.in6 != mod(HistoryEnd(s)))
          return -1;
      }
      return s;
    }
    case kSoakKinds: break;
  }
  return -1;
}

// The draws are made here, before the first request and in a fixed order, so one seed and
// configuration give one plan. An extra draw would change the rest of the plan for a given seed.
std::vector<Plan> MakePlan(const SoakConfig& c, std::mt19937_64& rng) {
  std::vector<Plan> plan;
  plan.reserve(static_cast<size_t>(c.exchanges));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, kSoakKinds - 1), fault(1, 4);
  // With a timeout of 150 ms this draws 1 to 37 ms, and beyond draws 160 to 250 ms. The max calls
  // keep a lower bound from passing its upper one, which the distribution requires.
  std::uniform_int_distribution<int> within(1, std::max(1, c.timeoutMs / 4));
  // Beyond the timeout, but before the next request's wait for its pickup
  // ends: an expert answers one request before it takes the next.
  std::uniform_int_distribution<int> beyond(c.timeoutMs + 10, std::max(c.timeoutMs + 10, 2 * c.timeoutMs - 50));
  std::uniform_int_distribution<int> pause(0, std::max(0, c.maxPauseMs));
  for (int64_t k = 0; k < c.exchanges; ++k) {
    Plan p{static_cast<SoakKind>(kind(rng)), Fault::None, 0, 0};
    if (unit(rng) < c.faultRate) {
      p.fault = static_cast<Fault>(fault(rng));
      if (p.fault == Fault::LateWithin) p.lateMs = within(rng);
      if (p.fault == Fault::LateBeyond) p.lateMs = beyond(rng);
    }
    // The test for 0 comes first, as a remainder by 0 is undefined. A hit may still draw a pause
    // of 0 ms.
    if (c.pauseEvery > 0 && rng() % static_cast<uint64_t>(c.pauseEvery) == 0) p.pauseMs = pause(rng);
    plan.push_back(p);
  }
  return plan;
}

// The terminal's fault options: request j of a code (counting from 0) gets
// its fault through COUNT 1 and SKIP j.
std::vector<std::string> FaultOptions(const std::vector<Plan>& plan) {
  std::vector<std::string> args;
  int64_t ordinal[kSoakKinds] = {};
  for (const Plan& p : plan) {
    // Counted for requests without a fault too, since SKIP goes by position: a drop on the third
    // buy of the plan becomes drop:174:1:2.
    const int64_t j = ordinal[p.kind]++;
    const std::string code = std::to_string(kCodes[p.kind]);
    const std::string tail = ":1:" + std::to_string(j);
    switch (p.fault) {
      case Fault::None: continue;
      case Fault::Drop: args.push_back("drop:" + code + tail); break;
      case Fault::LateWithin:
      case Fault::LateBeyond: args.push_back("late:" + code + ":" + std::to_string(p.lateMs) + tail); break;
      case Fault::Twice: args.push_back("twice:" + code + tail); break;
    }
    // Puts the flag in front of the value just pushed. The continue for None skips this line, so
    // such a request adds nothing.
    args.insert(args.end() - 1, "--fault");
  }
  return args;
}

// A count added to SoakKindFigures has to be added here too, or the total row leaves it out.
void Add(SoakKindFigures& to, const SoakKindFigures& from) {
  to.exchanges += from.exchanges;
  to.answered += from.answered;
  to.failedFault += from.failedFault;
  to.failedOther += from.failedOther;
  to.collisions += from.collisions;
  to.mismatched += from.mismatched;
  to.duplicates += from.duplicates;
}

}  // namespace

const char* SoakKindName(int kind) {
  static const char* const names[kSoakKinds] = {"trade", "buy", "close", "stop", "command", "history"};
  return kind >= 0 && kind < kSoakKinds ? names[kind] : "?";
}

// Once the exchanges have begun it returns true whatever they did; wrong answers show only in the
// figures, which the caller has to judge.
bool RunSoak(const SoakConfig& c, SoakFigures* out) {
  SoakFigures& f = *out;
  f = SoakFigures{};
  if (c.exchanges < 1 || c.exchanges > kMaxSoakExchanges) {
    f.error = "exchanges must lie in 1.." + std::to_string(kMaxSoakExchanges);
    return false;
  }
  std::mt19937_64 rng(c.seed);
  SoakConfig planned = c;
  if (c.worker) planned.faultRate = 0;  // the terminal's faults are the main host's
  const std::vector<Plan> plan = MakePlan(planned, rng);
  for (const Plan& p : plan) {
    f.drops += p.fault == Fault::Drop;
    f.lateWithin += p.fault == Fault::LateWithin;
    f.lateBeyond += p.fault == Fault::LateBeyond;
    f.twice += p.fault == Fault::Twice;
  }

  const bool own = !c.worker;  // this host starts the terminal
  TerminalProcess term;
  term.tool = c.tool;
  term.library = c.library;
  term.account = c.account;
  term.ready = (fs::path(c.dir) / "soak.ready").string();
  term.log = (fs::path(c.dir) / "soak.log").string();
  term.label = "soak terminal";
  std::vector<std::string> extra = {"--echo", "--exit-after-ms", "86400000"};
  const std::vector<std::string> faults = FaultOptions(plan);
  extra.insert(extra.end(), faults.begin(), faults.end());
  // The dying host's stop change is taken and never answered: it dies
  // owning the channel. (Its code's first request; the plan's own faults
  // for that code count from its second.)
  if (c.dyingOwnerTimeoutMs > 0) extra.insert(extra.end(), {"--fault", "drop:178:1:0"});
  // Counts one separator per argument. Checked before any process is started, so this return
  // leaves nothing running.
  size_t line = 0;
  for (const std::string& a : extra) line += a.size() + 1;
  if (line > 24000) {
    f.error = "too many faults for one command line: lower the fault rate or the exchanges";
    return false;
  }
  if (own) {
    if (!term.Start(extra, false, true)) {
      f.error = "the terminal did not start";
      return false;
    }
    // Killed with this process, however it ends (ctest's timeout included).
    TieToThisProcess(term.Pid());
  }
  if (own && c.dyingOwnerTimeoutMs > 0) {
    PlatProcess* dying = StartHostProcess(
        c.tool, c.library,
        {"login", c.account, "--", "timeout", std::to_string(c.dyingOwnerTimeoutMs), "--", "stop", "1", "1.5"});
    const std::string path = TempDir{}.BridgePath(c.account);
    FileBlock block;
    // Posted and taken, so its exchange waits for the answer that never comes.
    const bool waiting = dying && WaitFor([&] {
      return block.Read(path) && block.Int(offsetof(velmora::BridgeBlock, channelOwner)) != 0 &&
             block.Int(offsetof(velmora::BridgeBlock, requestCode)) == 0 &&
             block.Int(offsetof(velmora::BridgeBlock, requestSeq)) != 0;
    }, 20000);
    // A host that never got that far is no setup error: the figure records it, and the host is
    // killed all the same.
    f.ownerDied = waiting;
    if (dying) {
      // Killed, not logged out, so it cannot release the channel itself. The wait of up to 10 s
      // comes before this host's own login.
      PlatProcessKill(dying);
      PlatProcessWait(dying, 10000, nullptr);
      PlatProcessFree(dying);
    }
  }
  Api api;
  if (!api.Load(c.library)) {
    f.error = "cannot load " + c.library;
    return false;
  }
  char name[32] = {0};
  api.open(name, nullptr, nullptr);
  if (api.login(c.account.c_str(), "", "Demo", nullptr) != 1) {
    f.error = "login failed";
    api.Unload();
    return false;
  }
  api.command(169, c.pollMs);
  // The plan's late delays were drawn against this same timeout, so it has to be set before the
  // first exchange.
  api.command(170, c.timeoutMs);

  // The other hosts, each a process of its own with exchanges of its own.
  std::vector<PlatProcess*> workers;
  // With first = 1 and 3000 exchanges, the second host gets 3001 to 6000. The ranges do not
  // overlap, so an answer handed to the wrong host shows by its number.
  for (int i = 1; own && i < c.hosts; ++i) {
    PlatProcess* w = StartProcess(
        {NativePath(c.workerPath), "--worker", "--first", std::to_string(c.first + c.exchanges * i),
         "--exchanges", std::to_string(c.exchanges), "--seed", std::to_string(c.seed + static_cast<uint64_t>(i)),
         "--timeout", std::to_string(c.timeoutMs), "--poll", std::to_string(c.pollMs), "--pause-every",
         std::to_string(c.pauseEvery), "--max-pause-ms", std::to_string(c.maxPauseMs), "--account", c.account,
         "--parent-pid", std::to_string(PlatProcessId()), "--tool", NativePath(c.tool), "--library",
         NativePath(c.library)});
    if (w) workers.push_back(w);
    else ++f.workersFailed;
  }

  // Answers that may still land: per code, the exchanges whose answer is on
  // its way (taken late, or doubled). Taken answers, to find a second take.
  std::map<int, std::multiset<int64_t>> owed;
  // Allocated whole before the first memory sample: the soak's own
  // bookkeeping does not grow while the figures are taken.
  std::vector<uint8_t> taken(static_cast<size_t>(c.exchanges) + 2, 0);
  // The start figures are taken after this many exchanges, so first-use allocations do not count
  // as growth: 61 for 3000 exchanges, at most 500.
  const int64_t warmUp = std::min<int64_t>(c.exchanges / 50 + 1, 500);
  const uint64_t started = PlatMonotonicMicros();
  const int32_t terminalPid = term.Pid();
  // Until then the terminal may still be holding a late answer back, and a
  // request that fails meanwhile has that as its reason.
  uint64_t busyUntil = 0;
  bool lastFailed = false;

  for (int64_t k = 0; k < c.exchanges; ++k) {
    if (k == warmUp) {
      f.hostStart = SampleUsage();
      f.terminalStart = SampleUsage(terminalPid);
    }
    // Asked at every 16th exchange and right after a failure, which may be the first sign that the
    // main host has gone. RunSoak still returns true then, but WorkerPassed reads the error.
    if (c.worker && c.parentPid > 0 && (k % 16 == 0 || lastFailed) && !ProcessAlive(c.parentPid)) {
      f.error = "the main host is gone";
      break;
    }
    const Plan& p = plan[static_cast<size_t>(k)];
    const int64_t s = c.first + k;
    const int code = kCodes[p.kind];
    SoakKindFigures& g = f.kind[p.kind];
    ++g.exchanges;
    const uint64_t callStart = PlatMonotonicMicros();
    const Seen r = Call(api, p.kind, s);
    lastFailed = r.failed;
    // Counted from the end of the failed call: with a timeout of 150 ms and a delay of 250 ms, the
    // window closes about 400 ms after the call began.
    if (r.failed && p.fault == Fault::LateBeyond)
      busyUntil = PlatMonotonicMicros() + static_cast<uint64_t>(p.lateMs) * 1000u;
    if (r.failed) {
      if (p.fault == Fault::Drop || p.fault == Fault::LateBeyond || callStart < busyUntil)
        ++g.failedFault;
      else
        ++g.failedOther;
      // A dropped request gets no answer. Another failed one may still get its answer, and a later
      // exchange of the same code could be handed it.
      if (p.fault != Fault::Drop) owed[code].insert(s);
    } else {
      const int64_t got = Decode(p.kind, r);
      if (got == -2) {
        ++g.answered;  // a stop change: only its code is seen
      } else if (got == s) {
        ++g.answered;
        // The second copy is still to come and may reach a later exchange.
        if (p.fault == Fault::Twice) owed[code].insert(s);
        taken[static_cast<size_t>(s - c.first)] = 1;
      } else if (got < 0) {
        ++g.mismatched;
      } else {
        // Say 10 timed out and 14, of the same code, is handed the answer of 10: that is a
        // collision, 10 is no longer owed, and 14 now is.
        auto& late = owed[code];
        const auto it = late.find(got);
        // Has to come before taken is indexed with got - c.first: a number outside this host's
        // range would reach past the vector.
        if (got < c.first || got >= c.first + c.exchanges) {
          ++g.mismatched;  // another host's, or nobody's
          continue;
        }
        // Counted on top of the collision or mismatch below, so a row's columns can add up to more
        // than its exchanges.
        if (taken[static_cast<size_t>(got - c.first)]) ++g.duplicates;
        if (it != late.end()) {
          ++g.collisions;
          late.erase(it);
        } else {
          ++g.mismatched;
        }
        taken[static_cast<size_t>(got - c.first)] = 1;
        owed[code].insert(s);  // its own answer comes after all
      }
    }
    if (p.pauseMs > 0) PlatSleepMs(p.pauseMs);
  }
  f.seconds = static_cast<double>(PlatMonotonicMicros() - started) / 1e6;
  // Sampled while still logged in with the library loaded, the same state as at the start sample,
  // so the two can be compared.
  f.hostEnd = SampleUsage();
  f.terminalEnd = SampleUsage(terminalPid);
  for (const SoakKindFigures& g : f.kind) Add(f.total, g);

  // The workers use this host's terminal, so they are waited for, up to 10 minutes each, before it
  // is stopped below. An exit status other than 0 counts as failed.
  for (PlatProcess* w : workers) {
    int32_t status = -1;
    if (PlatProcessWait(w, 600000, &status) != 1 || status != 0) ++f.workersFailed;
    PlatProcessFree(w);
  }
  // The logout needs the terminal still running, and the unload comes last because api calls into
  // the library.
  api.Logout();
  f.terminalExit = own ? term.Stop() : 0;
  api.Unload();
  return true;
}

bool WorkerPassed(const SoakFigures& f) {
  // Failed exchanges do not count against a worker, since the terminal's faults hit its requests
  // too.
  return f.error.empty() && f.total.mismatched == 0 && f.total.duplicates == 0 && f.total.collisions == 0;
}

void PrintSoakFigures(const SoakConfig& c, const SoakFigures& f, std::FILE* out) {
  std::fprintf(out, "soak: %lld exchanges, seed %llu, fault rate %g, timeout %d ms, poll interval %d ms\n",
               static_cast<long long>(c.exchanges), static_cast<unsigned long long>(c.seed), c.faultRate,
               c.timeoutMs, c.pollMs);
  std::fprintf(out, "faults injected: drop %lld, late within the timeout %lld, late beyond it %lld, twice %lld\n",
               static_cast<long long>(f.drops), static_cast<long long>(f.lateWithin),
               static_cast<long long>(f.lateBeyond), static_cast<long long>(f.twice));
  std::fprintf(out, "%-8s %10s %10s %13s %13s %10s %10s %10s\n", "kind", "exchanges", "answered",
               "failed:fault", "failed:other", "collision", "mismatched", "duplicate");
  // The widths have to match the heading above, or the columns drift apart.
  auto row = [&](const char* name, const SoakKindFigures& g) {
    std::fprintf(out, "%-8s %10lld %10lld %13lld %13lld %10lld %10lld %10lld\n", name,
                 static_cast<long long>(g.exchanges), static_cast<long long>(g.answered),
                 static_cast<long long>(g.failedFault), static_cast<long long>(g.failedOther),
                 static_cast<long long>(g.collisions), static_cast<long long>(g.mismatched),
                 static_cast<long long>(g.duplicates));
  };
  for (int k = 0; k < kSoakKinds; ++k) row(SoakKindName(k), f.kind[k]);
  row("total", f.total);
  std::fprintf(out, "host memory (KiB):            start %lld, end %lld\n", static_cast<long long>(f.hostStart.memoryKiB),
               static_cast<long long>(f.hostEnd.memoryKiB));
  std::fprintf(out, "host descriptors/handles:     start %lld, end %lld\n", static_cast<long long>(f.hostStart.handles),
               static_cast<long long>(f.hostEnd.handles));
  std::fprintf(out, "terminal memory (KiB):        start %lld, end %lld\n",
               static_cast<long long>(f.terminalStart.memoryKiB), static_cast<long long>(f.terminalEnd.memoryKiB));
  std::fprintf(out, "terminal descriptors/handles: start %lld, end %lld (-1: not visible)\n",
               static_cast<long long>(f.terminalStart.handles), static_cast<long long>(f.terminalEnd.handles));
  std::fprintf(out, "terminal exit status:         %d\n", f.terminalExit);
  if (c.hosts > 1) {
    std::fprintf(out, "host processes:               %d, workers failed %d\n", c.hosts, f.workersFailed);
    std::fprintf(out, "(a fault hits whichever host's request comes at its turn: failures are not told apart by cause)\n");
  }
  if (c.dyingOwnerTimeoutMs > 0)
    std::fprintf(out, "host killed owning the channel: %s\n", f.ownerDied ? "yes" : "no");
  // A run with no measured time prints a rate of 0 instead of dividing by zero.
  std::fprintf(out, "elapsed %.2f s, %.0f exchanges/s\n", f.seconds,
               f.seconds > 0 ? static_cast<double>(f.total.exchanges) / f.seconds : 0.0);
}

}  // namespace rel
