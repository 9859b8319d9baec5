// Between the expert and the library: the library's exports as the expert
// imports them, with the faults of --fault, the delay of --latency-ms and
// the answers of --echo, which encode their own request. A held-back
// answer keeps the expert from taking the next request, as the library
// ties each answer to the request handed over last.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/commands.h"
#include "platform/platform.h"
#include "tools/mtbridge/terminal_state.h"

namespace mtb_terminal {

namespace {

// The expert's buffers: 256 text bytes, 10 values.
constexpr size_t kTextBytes = 256;
// ShimCommand clears this many values and ShimRespond copies this many, so the expert's arrays
// must be at least this long. Answer::values has the same length.
constexpr size_t kValues = 10;

double TextLength(const char* text) { return static_cast<double>(std::strlen(text)); }

// A repeated history repeats whole: three bars sent twice go out as three 173s and a 172, then the
// same four again. The 172 comes last because its value is the count that closes the download.
void Deliver(Terminal& t, const Answer& a) {
  for (int k = 0; k < a.times; ++k) {
    if (a.history) {
      for (const auto& bar : a.bars) t.lib.mt4Respond(173, 0, bar.data());
      t.lib.mt4Respond(172, 0, a.values);
      std::string readable = "count=" + Fmt(a.values[0]);
      if (!a.bars.empty())
        readable += " newest=" + Fmt(a.bars.front()[4]) + " oldest=" + Fmt(a.bars.back()[4]);
      Log(t, "answer", 172, nullptr, a.values, 1, readable);
    } else {
      t.lib.mt4Respond(a.code, 0, a.values);
      LogAnswer(t, a.code, a.values);
    }
  }
}

// Applies the faults that match a request of this code. Returns false when
// the request is dropped; *delayMs and *times are updated.
bool ApplyFaults(Terminal& t, int code, int* delayMs, int* times) {
  // Faults are tried in list order and all matches take effect; a drop does not end the loop, so
  // later faults still use up their counts. With "drop:174:1:2" the first two requests lower skip,
  // the third is dropped and leaves count 0, and the fourth is answered.
  bool answer = true;
  for (Fault& f : t.opt.faults) {
    if (f.code != code || f.count == 0) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // A count of -1 is not lowered, so such a fault stays active.
    if (f.count > 0) --f.count;
    switch (f.kind) {
      case FaultKind::Drop:
        answer = false;
        Log(t, "fault", code, nullptr, nullptr, 0, "drop", mtb::JsonObject().Str("fault", "drop"));
        break;
      // Replaces the delay instead of adding to it: with --latency-ms 200, "late:174:50" answers
      // after 50 ms.
      case FaultKind::Late:
        *delayMs = f.ms;
        Log(t, "fault", code, nullptr, nullptr, 0, "late " + std::to_string(f.ms) + " ms",
            mtb::JsonObject().Str("fault", "late").Int("ms", f.ms));
        break;
      case FaultKind::Twice:
        *times = 2;
        Log(t, "fault", code, nullptr, nullptr, 0, "twice", mtb::JsonObject().Str("fault", "twice"));
        break;
      case FaultKind::ExitMid:
        Log(t, "fault", code, nullptr, nullptr, 0, "exit-mid: leaving without MT4DeInit",
            mtb::JsonObject().Str("fault", "exit-mid"));
        Log(t, "exit", kNoCode, nullptr, nullptr, 0, "status 3", mtb::JsonObject().Int("status", 3));
        // _Exit runs no exit handlers and need not flush stdio, so buffered log lines are written
        // out first. stdout is flushed by the next call instead of being closed.
        if (t.log != stdout) std::fclose(t.log);
        std::fflush(nullptr);
        std::_Exit(3);
    }
  }
  return answer;
}

// Answers without delay pass through the queue too. Their due time has come when DeliverDue reads
// the clock, so they leave before Hold returns, and ShimCommand can tell from an empty queue that
// it may go on.
void Hold(Terminal& t, Answer a, int delayMs) {
  // A negative delay is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned wait.
  a.due = PlatMonotonicMicros() + static_cast<uint64_t>(std::max(0, delayMs)) * 1000u;
  t.pending.push_back(std::move(a));
  DeliverDue(t);
}

// Quotes are refreshed again and again, so a name is logged only when the insert finds it new to
// the set.
void LogQuoteOnce(Terminal& t, const std::string& name, const double* v) {
  if (!t.quoted.insert(name).second) return;
  const std::string readable = v[0] == -1 ? name + " refused (not served)"
                                          : name + " bid=" + Fmt(v[0]) + " ask=" + Fmt(v[2]);
  Log(t, "quote", 170, name.c_str(), v, 10, readable);
}

// The match is exact, including case: "eurusd" is not served when the list holds "EURUSD".
bool Served(const Terminal& t, const char* name) {
  return std::find(t.opt.symbols.begin(), t.opt.symbols.end(), std::string(name)) !=
         t.opt.symbols.end();
}

// --- --echo: every answer computed from its own request ------------------------

void EchoQuote(Terminal& t, const char* name, int times) {
  // Starts out as a refusal, -1 in the first value, and stays so for a symbol that is not served.
  double v[10] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (Served(t, name)) {
    // For "EURUSD" the byte sum is 472 and the length 6, followed by 69 85 82 85 83 68 0 0.
    // Characters after the eighth count in the sum and the length only.
    const size_t len = std::strlen(name);
    v[0] = 0;
    for (size_t i = 0; i < len; ++i) v[0] += static_cast<unsigned char>(name[i]);
    v[1] = static_cast<double>(len);
    for (size_t i = 0; i < 8; ++i) v[2 + i] = i < len ? static_cast<unsigned char>(name[i]) : 0;
  }
  for (int k = 0; k < times; ++k) t.lib.mt4Respond(170, 0, v);
  LogQuoteOnce(t, name, v);
}

// fmod keeps the sign of x, so negative remainders are shifted up: -1 becomes 65535, and 65537
// becomes 1.
double Mod65536(double x) {
  const double m = std::fmod(x, 65536.0);
  return m < 0 ? m + 65536.0 : m;
}

// Values not set below stay 0 from Answer's initialiser. The caller fills in times, and Hold the
// due time.
Answer Echo(int code, const char* text, const double* v) {
  Answer a;
  a.code = code;
  double* out = a.values;
  switch (code) {
    case 160:
      out[0] = TextLength(text);
      break;
    case 172: {
      a.history = true;
      const double period = v[0], start = v[1], end = v[2], count = v[3];
      // Compared as doubles before the cast, since converting a double outside int's range is
      // undefined. 1e12 gives 300, 2.9 gives 2, and 0.5 or NaN gives 0.
      const int n = count >= 300.0 ? 300 : count >= 1.0 ? static_cast<int>(count) : 0;
      // Bars run backwards from the end: with end 100000 and period 5 the fifth value is 100000,
      // 99700, 99400 and so on. Deliver logs that value as newest and oldest.
      for (int i = 0; i < n; ++i)
        a.bars.push_back({period, static_cast<double>(i), static_cast<double>(n), TextLength(text),
                          end - i * period * 60.0, Mod65536(start), Mod65536(end)});
      out[0] = n;
      break;
    }
    case 174:
      out[0] = v[0];
      out[1] = v[1] + TextLength(text);
      out[2] = v[3];
      break;
    case 175: {
      // For n = 4 the answer is 4, 4.25, 4.5, 4.75, 8.
      const double n = v[0];
      const double e[5] = {n, n + 0.25, n + 0.5, n + 0.75, 2 * n};
      std::copy(e, e + 5, out);
      break;
    }
    case 176: {
      // For n = 7 and m = 2 the answer is 7, 2, 9, 5, 14.
      const double n = v[0], m = v[1];
      const double e[5] = {n, m, n + m, n - m, n * m};
      std::copy(e, e + 5, out);
      break;
    }
    case 178:
      out[0] = v[0];
      out[1] = v[1];
      out[2] = v[0] + v[1];
      break;
    case 179: {
      const int c = v[0] >= -2147483648.0 && v[0] < 2147483648.0 ? static_cast<int>(v[0]) : 0;
      // The host packs the command's parameter as bridge/commands.h says.
      const velmora::CommandPacking packing = velmora::PackingOf(c);
      double sum = 0.0;
      for (int i = 1; i <= packing.doubles; ++i) sum += v[i];
      // Doubles win over text, and text over the plain v[1]. Command 20 packed as the two doubles
      // 3 and 4 answers 27.
      out[0] = v[0] + (packing.doubles > 0 ? sum : packing.text ? TextLength(text) : v[1]);
      for (int i = 1; i < 5; ++i) out[i] = v[i];
      break;
    }
    default:
      out[0] = code;
      break;
  }
  return a;
}

}  // namespace

size_t DeliverDue(Terminal& t) {
  const uint64_t now = PlatMonotonicMicros();
  // In order of due time; answers due together keep the order taken.
  std::stable_sort(t.pending.begin(), t.pending.end(),
                   [](const Answer& a, const Answer& b) { return a.due < b.due; });
  // After the sort the due answers form the front of the list, so one count is enough to deliver
  // and erase them.
  size_t done = 0;
  while (done < t.pending.size() && t.pending[done].due <= now) Deliver(t, t.pending[done++]);
  t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(done));
  return done;
}

// The clock is read anew for each answer. Those not yet due are discarded by the clear, not sent
// early.
void DeliverRemaining(Terminal& t) {
  for (const Answer& a : t.pending)
    if (a.due <= PlatMonotonicMicros()) Deliver(t, a);
  t.pending.clear();
}

int ShimInit(int demo, const char* label, const char* account) {
  Terminal& t = TheTerminal();
  t.initResult = t.lib.mt4Init(demo, label, account);
  return t.initResult;
}

// Sends no held-back answers itself, so DeliverRemaining has to run before it.
int ShimDeInit() {
  Terminal& t = TheTerminal();
  const int r = t.lib.mt4DeInit();
  Log(t, "deinit", kNoCode, nullptr, nullptr, 0,
      r == 0 ? "bridge file deleted" : "bridge file NOT deleted", mtb::JsonObject().Int("result", r));
  return r;
}

// Returns 0 when the expert has nothing to do, otherwise the code with text and values filled in.
// It loops because requests that are dropped or echoed end here, and the next one can be taken in
// the same call.
int ShimCommand(char* text, double* values) {
  Terminal& t = TheTerminal();
  // An answer held back: the expert takes nothing more this pass.
  if (!t.pending.empty()) return 0;
  // Forgets a request the expert left unanswered, so that a later answer is not matched to it.
  t.current = Current();
  // The bound lets the call return even if requests answered here keep coming.
  for (int guard = 0; guard < 100000; ++guard) {
    // Cleared on every round, as the request before may have left text or values behind.
    std::memset(text, 0, kTextBytes);
    std::memset(values, 0, kValues * sizeof(double));
    const int code = t.lib.mt4Command(text, values);
    if (code == 0) return 0;
    int delayMs = 0, times = 1;
    if (code == 170) {
      // A dropped quote ends the pass: MT4Command would name the same
      // asset again.
      if (!ApplyFaults(t, 170, &delayMs, &times)) return 0;
      // Quotes bypass Hold: EchoQuote here and ShimRespond later send them at once.
      if (t.opt.echo) {
        EchoQuote(t, text, times);
        continue;
      }
      t.current.code = 170;
      t.current.times = times;
      t.current.text = text;
      return code;
    }
    LogRequest(t, code, text, values);
    // Texts the host does not wait for, and the codes of status and bar
    // deliveries, go to the expert unfaulted; it answers none of them.
    if (code == 161 || code == 171 || code == 173) return code;
    if (code == 179 && !t.opt.echo) {
      const double c = values[0];
      if (c >= -2147483648.0 && c < 2147483648.0 && velmora::PackingOf(static_cast<int32_t>(c)).text)
        Log(t, "notice", 179, text, nullptr, 0, Quoted(text));
    }
    // The general latency is the starting value, which a matching late fault then overwrites.
    delayMs = t.opt.latencyMs;
    if (!ApplyFaults(t, code, &delayMs, &times)) continue;  // taken, never answered
    if (t.opt.echo) {
      Answer a = Echo(code, text, values);
      a.times = times;
      Hold(t, std::move(a), delayMs);
      // An answer still waiting ends the pass, because taking another request would break the
      // library's pairing of answer and request.
      if (!t.pending.empty()) return 0;
      continue;
    }
    // Kept for ShimRespond, which gets only a code and values. The delay is counted from the
    // expert's answer, not from the moment the request was taken.
    t.current.code = code;
    t.current.times = times;
    t.current.delayMs = delayMs;
    t.current.text = text;
    return code;
  }
  return 0;
}

void ShimRespond(int code, intptr_t reserved, const double* values) {
  Terminal& t = TheTerminal();
  if (code == 171) {
    // With a limit of 3, three deliveries go out and the fourth sets statusStopped, which holds
    // back the later ones as well. A limit of 0 stops the first, and -1 turns this off.
    if (!t.statusStopped && t.opt.stopStatusAfter >= 0 && t.statusCount >= t.opt.stopStatusAfter) {
      t.statusStopped = true;
      Log(t, "status-stopped", kNoCode, nullptr, nullptr, 0,
          "after " + std::to_string(t.statusCount) + " deliveries");
    }
    if (t.statusStopped) return;
    t.lib.mt4Respond(171, reserved, values);
    ++t.statusCount;
    return;
  }
  Current& c = t.current;
  if (c.code == 170 && code == 170) {
    for (int k = 0; k < c.times; ++k) t.lib.mt4Respond(170, reserved, values);
    LogQuoteOnce(t, c.text, values);
    c.code = 0;
    return;
  }
  // Bars are collected until their 172 arrives, so that a late or doubled history moves as one
  // piece.
  if (c.code == 172 && code == 173) {
    c.bars.push_back({values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
    return;
  }
  if (c.code != 0 && code == c.code) {
    Answer a;
    a.code = code;
    std::copy(values, values + kValues, a.values);
    a.history = code == 172;
    a.bars = std::move(c.bars);
    a.times = c.times;
    // Cleared before Hold, so a second answer with the same code goes straight through instead of
    // being held or repeated again.
    c.code = 0;
    Hold(t, std::move(a), c.delayMs);
    return;
  }
  // Answers that match no current request are passed on without fault or delay; 190 is kept out of
  // the log.
  t.lib.mt4Respond(code, reserved, values);
  if (code != 190) LogAnswer(t, code, values);
}

}  // namespace mtb_terminal
