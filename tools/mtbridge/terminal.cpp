// mtbridge terminal: the bridge expert of a MetaTrader terminal, with a
// simulated market and account behind it. It attaches with MT4Init, then on
// every tick of its timer and every wake-up message to its window delivers
// status and answers everything MT4Command hands it, and detaches with
// MT4DeInit when it stops. Options inject faults so that a host's failure
// paths can be driven from outside.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/library.h"
#include "tools/mtbridge/market.h"
#include "tools/mtbridge/terminal_options.h"

namespace {

using mtb::Market;
using mtb_terminal::Fault;
using mtb_terminal::FaultKind;
using mtb_terminal::Options;
using mtb_terminal::ParseOptions;
using mtb_terminal::Usage;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnSignal(int) { g_stop = 1; }

// Posted to the window by whoever started the terminal, to stop it cleanly
// where no signal can be sent (a Windows process).
constexpr const char* kStopMessageName = "mtbridge_Stop_Message";

// One answer waiting for its time: a plain answer or a history download
// (bars, then the count).
struct Answer {
  int code;
  double values[10];  // five are answered; room for any code's read
  std::vector<std::array<double, 7>> bars;
  bool history;
  int times;
  uint64_t due;  // monotonic microseconds
};

struct Terminal {
  Options opt;
  VelmoraLibrary lib;
  Market market;
  uint32_t window = 0;
  uint32_t wakeMessage = 0;
  uint32_t stopMessage = 0;
  uint64_t started = 0;
  std::FILE* log = stdout;
  std::vector<Answer> pending;
  std::set<std::string> quoted;  // symbols logged since the last connect
  int64_t statusCount = 0;
  bool statusStopped = false;
  bool ready = false;
  std::string bridgePath;
};

// --- log -----------------------------------------------------------------

std::string Num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

double Seconds(const Terminal& t) {
  return static_cast<double>(PlatMonotonicMicros() - t.started) / 1e6;
}

constexpr int kNoCode = INT32_MIN;

// One log line: readable is the tail after "event code"; the json members
// come from code/text/values when given (kNoCode: none).
void Log(Terminal& t, const char* event, int code, const char* text, const double* values, int n,
         const std::string& readable, const std::string& extraJson = "") {
  if (t.opt.quiet) return;
  if (t.opt.json) {
    std::string line = "{\"t\":" + Num(std::round(Seconds(t) * 1000.0) / 1000.0) +
                       ",\"event\":" + JsonText(event);
    if (code != kNoCode) line += ",\"code\":" + std::to_string(code);
    if (text) line += ",\"text\":" + JsonText(text);
    if (values) {
      line += ",\"values\":[";
      for (int i = 0; i < n; ++i) {
        if (i) line += ',';
        line += Num(values[i]);
      }
      line += "]";
    }
    line += extraJson + "}";
    std::fprintf(t.log, "%s\n", line.c_str());
  } else {
    std::fprintf(t.log, "[%8.3f] %s", Seconds(t), event);
    if (code != kNoCode) std::fprintf(t.log, " %d", code);
    if (!readable.empty()) std::fprintf(t.log, " %s", readable.c_str());
    std::fprintf(t.log, "\n");
  }
  std::fflush(t.log);
}

std::string Fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string Labelled(const double* v, std::initializer_list<const char*> names) {
  std::string s;
  int i = 0;
  for (const char* name : names) {
    if (*name) {
      if (!s.empty()) s += ' ';
      s += name;
      s += '=';
      s += Fmt(v[i]);
    }
    ++i;
  }
  return s;
}

std::string ReadableRequest(int code, const char* text, const double* v) {
  const std::string name = text ? text : "";
  switch (code) {
    case 172:
      return name + " " + Labelled(v, {"period", "start", "end", "count"});
    case 174:
      return name + " " + Labelled(v, {"amount", "stop"});
    case 175:
      return Labelled(v, {"id"});
    case 176:
      return Labelled(v, {"id", "amount"});
    case 178:
      return Labelled(v, {"id", "stop"});
    case 179: {
      std::string s = "command=" + Fmt(v[0]) + " args=";
      for (int i = 1; i <= 8; ++i) {
        if (i > 1) s += ',';
        s += Fmt(v[i]);
      }
      return s + " text=\"" + name + "\"";
    }
    default:
      return name.empty() ? std::string() : "\"" + name + "\"";
  }
}

std::string ReadableAnswer(int code, const double* v) {
  switch (code) {
    case 174: return Labelled(v, {"id", "price", "stop", "margin", "time"});
    case 175: return Labelled(v, {"result", "open", "price", "profit", "swap"});
    case 176: return Labelled(v, {"result", "closed", "price", "profit", "swap"});
    case 178: return Labelled(v, {"result", "stop", "bid"});
    case 179: return Labelled(v, {"result"});
    case 160: return Fmt(v[0]);
    default: return Labelled(v, {"v0", "v1", "v2", "v3", "v4"});
  }
}

// --- clock ---------------------------------------------------------------

int64_t ServerNow(const Terminal& t) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + t.opt.offsetSeconds;
}

// --- answers ---------------------------------------------------------------

void Deliver(Terminal& t, const Answer& a) {
  for (int k = 0; k < a.times; ++k) {
    if (a.history) {
      for (const auto& bar : a.bars) t.lib.mt4Respond(173, 0, bar.data());
      const double count[5] = {static_cast<double>(a.bars.size()), 0, 0, 0, 0};
      t.lib.mt4Respond(172, 0, count);
      std::string readable = "count=" + std::to_string(a.bars.size());
      if (!a.bars.empty())
        readable += " newest=" + Fmt(a.bars.front()[4]) + " oldest=" + Fmt(a.bars.back()[4]);
      Log(t, "answer", 172, nullptr, count, 1, readable);
    } else {
      t.lib.mt4Respond(a.code, 0, a.values);
      Log(t, "answer", a.code, nullptr, a.values, 5, ReadableAnswer(a.code, a.values));
    }
  }
}

// Returns how many answers went out.
size_t DeliverDue(Terminal& t) {
  const uint64_t now = PlatMonotonicMicros();
  // In order of due time; answers due together keep the order taken.
  std::stable_sort(t.pending.begin(), t.pending.end(),
                   [](const Answer& a, const Answer& b) { return a.due < b.due; });
  size_t done = 0;
  while (done < t.pending.size() && t.pending[done].due <= now) Deliver(t, t.pending[done++]);
  t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(done));
  return done;
}

// Applies the faults that match a request of this code. Returns false when
// the request is dropped; *delayMs and *times are updated.
bool ApplyFaults(Terminal& t, int code, int* delayMs, int* times) {
  bool answer = true;
  for (Fault& f : t.opt.faults) {
    if (f.code != code || f.count == 0) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.count > 0) --f.count;
    switch (f.kind) {
      case FaultKind::Drop:
        answer = false;
        Log(t, "fault", code, nullptr, nullptr, 0, "drop", ",\"fault\":\"drop\"");
        break;
      case FaultKind::Late:
        *delayMs = f.ms;
        Log(t, "fault", code, nullptr, nullptr, 0, "late " + std::to_string(f.ms) + " ms",
            ",\"fault\":\"late\",\"ms\":" + std::to_string(f.ms));
        break;
      case FaultKind::Twice:
        *times = 2;
        Log(t, "fault", code, nullptr, nullptr, 0, "twice", ",\"fault\":\"twice\"");
        break;
      case FaultKind::ExitMid:
        Log(t, "fault", code, nullptr, nullptr, 0, "exit-mid: leaving without MT4DeInit",
            ",\"fault\":\"exit-mid\"");
        Log(t, "exit", kNoCode, nullptr, nullptr, 0, "status 3", ",\"status\":3");
        if (t.log != stdout) std::fclose(t.log);
        std::fflush(nullptr);
        std::_Exit(3);
    }
  }
  return answer;
}

double TextLength(const char* text) { return static_cast<double>(std::strlen(text)); }

// How many doubles the host packs for a forwarded command, and whether the
// command carries a text.
int PackedDoubles(int c) {
  if (c == 135) return 1;
  if (c == 280 || (c >= 283 && c <= 289)) return 5;
  if (c == 281) return 4;
  if (c == 282) return 3;
  if (c >= 3000 && c <= 3999) return 8;
  return 0;
}
bool CarriesText(int c) { return c == 131 || (c >= 181 && c <= 189) || (c >= 4000 && c <= 4999); }

void Forwarded(Terminal& t, const char* text, const double* v, double out[5]) {
  const int c = v[0] >= -2147483648.0 && v[0] < 2147483648.0 ? static_cast<int>(v[0]) : 0;
  const int k = PackedDoubles(c);
  double sum = 0.0;
  for (int i = 1; i <= k; ++i) sum += v[i];
  if (t.opt.echo) {
    out[0] = v[0] + (k > 0 ? sum : CarriesText(c) ? TextLength(text) : v[1]);
    for (int i = 1; i < 5; ++i) out[i] = v[i];
    return;
  }
  const mtb::Account a = mtb::AccountAt(t.market, ServerNow(t));
  if (CarriesText(c)) {
    Log(t, "notice", 179, text, nullptr, 0, "\"" + std::string(text) + "\"");
    out[0] = TextLength(text);
    return;
  }
  if (k > 0 && c != 135) {
    out[0] = sum;
    return;
  }
  switch (c) {
    case 1000: out[0] = a.balance; break;
    case 1001: out[0] = a.equity; break;
    case 1002: out[0] = a.margin; break;
    case 1003: out[0] = a.freeMargin; break;
    case 1004: out[0] = a.openTrades; break;
    case 1005: out[0] = t.market.leverage; break;
    case 1006: out[0] = t.opt.offsetSeconds / 60; break;
    case 1007: out[0] = static_cast<double>(ServerNow(t)); break;
    case 135:
    case 1010: out[0] = v[1]; break;
    default: break;
  }
}

std::vector<std::array<double, 7>> Bars(Terminal& t, const char* symbol, const double* v) {
  std::vector<std::array<double, 7>> bars;
  const double period = v[0], start = v[1], end = v[2], count = v[3];
  if (t.opt.echo) {
    const int n = count >= 300.0 ? 300 : count >= 1.0 ? static_cast<int>(count) : 0;
    auto Mod = [](double x) {
      const double m = std::fmod(x, 65536.0);
      return m < 0 ? m + 65536.0 : m;
    };
    for (int i = 0; i < n; ++i)
      bars.push_back({period, static_cast<double>(i), static_cast<double>(n), TextLength(symbol),
                      end - i * period * 60.0, Mod(start), Mod(end)});
    return bars;
  }
  auto Clamp = [](double x) {
    return static_cast<int64_t>(std::clamp(x, -1e15, 1e15));
  };
  const int periodMinutes = period >= 1.0 && period <= 100000.0 ? static_cast<int>(period) : 0;
  for (const mtb::Bar& b :
       mtb::History(t.market, mtb::FindSymbol(t.market, symbol), periodMinutes, Clamp(start),
                    Clamp(end), Clamp(count), ServerNow(t)))
    bars.push_back({b.open, b.high, b.low, b.close, static_cast<double>(b.time), b.spread, b.volume});
  return bars;
}

// The answer to a request taken from MT4Command (not 170/161).
Answer Compute(Terminal& t, int code, const char* text, const double* v) {
  Answer a{code, {}, {}, false, 1, 0};
  const int64_t now = ServerNow(t);
  const bool echo = t.opt.echo;
  double* out = a.values;
  switch (code) {
    case 160:
      out[0] = echo ? TextLength(text) : 1.0;
      break;
    case 172:
      a.history = true;
      a.bars = Bars(t, text, v);
      break;
    case 174:
      if (echo) {
        out[0] = v[0];
        out[1] = v[1] + TextLength(text);
        out[2] = v[3];
      } else {
        mtb::Buy(t.market, text, v[0], v[1], now, out);
      }
      break;
    case 175:
      if (echo) {
        const double n = v[0];
        const double e[5] = {n, n + 0.25, n + 0.5, n + 0.75, 2 * n};
        std::copy(e, e + 5, out);
      } else {
        mtb::QueryTrade(t.market, v[0], now, out);
      }
      break;
    case 176:
      if (echo) {
        const double n = v[0], m = v[1];
        const double e[5] = {n, m, n + m, n - m, n * m};
        std::copy(e, e + 5, out);
      } else {
        mtb::CloseTrade(t.market, v[0], v[1], now, out);
      }
      break;
    case 178:
      if (echo) {
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[0] + v[1];
      } else {
        mtb::ChangeStop(t.market, v[0], v[1], now, out);
      }
      break;
    case 179:
      Forwarded(t, text, v, out);
      break;
    default:
      if (echo) out[0] = code;
      break;
  }
  return a;
}

// Answers one asset refresh; false when the polling pass must end (the
// quote was dropped, so MT4Command would name the same slot again).
bool AnswerQuote(Terminal& t, const char* name) {
  int delayMs = 0, times = 1;
  if (!ApplyFaults(t, 170, &delayMs, &times)) return false;
  double v[10] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int s = mtb::FindSymbol(t.market, name);
  if (s >= 0) {
    if (t.opt.echo) {
      const size_t len = std::strlen(name);
      v[0] = 0;
      for (size_t i = 0; i < len; ++i) v[0] += static_cast<unsigned char>(name[i]);
      v[1] = static_cast<double>(len);
      for (size_t i = 0; i < 8; ++i) v[2 + i] = i < len ? static_cast<unsigned char>(name[i]) : 0;
    } else {
      const mtb::Quote q = mtb::QuoteAt(t.market, s, ServerNow(t));
      std::copy(q.values, q.values + 10, v);
    }
  }
  for (int k = 0; k < times; ++k) t.lib.mt4Respond(170, 0, v);
  if (t.quoted.insert(name).second) {
    const std::string readable =
        s < 0 ? std::string(name) + " refused (not served)"
              : std::string(name) + " bid=" + Fmt(v[0]) + " ask=" + Fmt(v[2]);
    Log(t, "quote", 170, name, v, 10, readable);
  }
  return true;
}

void Handle(Terminal& t, int code, const char* text, const double* values, bool* endPass) {
  const bool carriesText = code == 160 || code == 161 || code == 172 || code == 174 || code == 179;
  const int nvalues = code == 179 ? 10 : code == 172 ? 4 : code == 174 ? 4 : 5;
  if (code == 170) {
    *endPass = !AnswerQuote(t, text);
    return;
  }
  if (code == 160 || code == 161) {
    if (std::strncmp(text, "Velmora Connected", 17) == 0) t.quoted.clear();
    Log(t, "notice", code, text, nullptr, 0, "\"" + std::string(text) + "\"");
    if (code == 161) return;
  } else {
    const bool hasValues = code >= 172 && code <= 179;
    Log(t, "request", code, carriesText ? text : nullptr, hasValues ? values : nullptr,
        hasValues ? nvalues : 0, ReadableRequest(code, text, values));
  }
  // Status and bar deliveries share these codes: a request that names them
  // is taken and left unanswered rather than answered as status or a bar.
  if (code == 171 || code == 173) return;
  int delayMs = t.opt.latencyMs, times = 1;
  if (!ApplyFaults(t, code, &delayMs, &times)) return;
  Answer a = Compute(t, code, text, values);
  a.times = times;
  a.due = PlatMonotonicMicros() + static_cast<uint64_t>(std::max(0, delayMs)) * 1000u;
  t.pending.push_back(std::move(a));
  DeliverDue(t);
}

void WriteReady(Terminal& t) {
  if (t.ready) return;
  t.ready = true;
  Log(t, "ready", kNoCode, nullptr, nullptr, 0,
      "window=" + std::to_string(t.window) + " bridge=" + t.bridgePath,
      ",\"window\":" + std::to_string(t.window) + ",\"bridge\":" + JsonText(t.bridgePath) +
          ",\"pid\":" + std::to_string(PlatProcessId()));
  if (!t.opt.readyFile) return;
  const std::string tmp = std::string(t.opt.readyFile) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "mtbridge terminal: cannot write %s\n", tmp.c_str());
    return;
  }
  std::fprintf(f, "pid=%d\nwindow=%u\nbridge=%s\n", static_cast<int>(PlatProcessId()), t.window,
               t.bridgePath.c_str());
  std::fclose(f);
  std::remove(t.opt.readyFile);
  if (std::rename(tmp.c_str(), t.opt.readyFile) != 0)
    std::fprintf(stderr, "mtbridge terminal: cannot write %s\n", t.opt.readyFile);
}

// What the bridge expert does whenever it runs: status, then every request.
void RunOnce(Terminal& t) {
  const int64_t now = ServerNow(t);
  if (!t.opt.echo) {
    for (int32_t id : mtb::CheckStops(t.market, now)) {
      const double v[1] = {static_cast<double>(id)};
      Log(t, "stop", kNoCode, nullptr, v, 1, "trade " + std::to_string(id) + " closed at its stop",
          ",\"id\":" + std::to_string(id));
    }
  }
  if (!t.statusStopped && t.opt.stopStatusAfter >= 0 && t.statusCount >= t.opt.stopStatusAfter) {
    t.statusStopped = true;
    Log(t, "status-stopped", kNoCode, nullptr, nullptr, 0,
        "after " + std::to_string(t.statusCount) + " deliveries");
  }
  if (!t.statusStopped) {
    const mtb::Account a = mtb::AccountAt(t.market, now);
    const double status[6] = {a.balance, a.equity, a.margin, static_cast<double>(now),
                              a.freeMargin, static_cast<double>(t.window)};
    t.lib.mt4Respond(171, 0, status);
    ++t.statusCount;
  }
  WriteReady(t);
  DeliverDue(t);
  char text[512];
  double values[16];
  for (int guard = 0; guard < 100000; ++guard) {
    // Like a real expert, it answers a request before it takes the next one:
    // the library ties each answer to the request handed over last.
    if (!t.pending.empty()) break;
    std::memset(text, 0, sizeof text);
    std::memset(values, 0, sizeof values);
    const int code = t.lib.mt4Command(text, values);
    if (code == 0) break;
    bool endPass = false;
    Handle(t, code, text, values, &endPass);
    if (endPass) break;
  }
}

}  // namespace

int RunTerminal(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage();
      return 0;
    }
  Terminal t;
  t.started = PlatMonotonicMicros();
  if (!ParseOptions(argc, argv, &t.opt)) return Usage();
  t.market.seed = t.opt.seed;
  t.market.balance = t.opt.balance;
  for (const std::string& s : t.opt.symbols) t.market.symbols.push_back(mtb::MakeInstrument(s, t.opt.seed));
  if (t.opt.logFile && !t.opt.quiet) {
    t.log = std::fopen(t.opt.logFile, "a");
    if (!t.log) {
      std::fprintf(stderr, "mtbridge terminal: cannot open %s\n", t.opt.logFile);
      return 1;
    }
  }
  if (!LoadVelmora(t.opt.library, g_argv0, &t.lib)) return 1;

  char temp[512];
  if (PlatTempPath(temp, sizeof temp) > 0)
    t.bridgePath = std::string(temp) + (t.opt.real ? "mt4sock13" : "mt4sock03") + t.opt.account + ".sys";
  t.wakeMessage = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  t.stopMessage = PlatRegisterWakeMessage(kStopMessageName);
  if (!PlatWindowCreate(&t.window)) {
    std::fprintf(stderr, "mtbridge terminal: cannot create the window\n");
    return 1;
  }
  if (!t.lib.mt4Init(t.opt.real ? 0 : 1, t.opt.label.c_str(), t.opt.account)) {
    std::fprintf(stderr, "mtbridge terminal: MT4Init failed for %s account %s (bridge %s)\n",
                 t.opt.real ? "real" : "demo", t.opt.account, t.bridgePath.c_str());
    PlatWindowDestroy(t.window);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnSignal);
#endif

  const uint64_t tick = static_cast<uint64_t>(t.opt.tickMs) * 1000u;
  const uint64_t deadline =
      t.opt.exitAfterMs >= 0 ? t.started + static_cast<uint64_t>(t.opt.exitAfterMs) * 1000u : UINT64_MAX;
  uint64_t nextTick = PlatMonotonicMicros();
  const char* why = "stopped";
  while (!g_stop) {
    uint64_t now = PlatMonotonicMicros();
    if (now >= deadline) {
      why = "time limit";
      break;
    }
    if (now >= nextTick) {
      RunOnce(t);
      now = PlatMonotonicMicros();
      nextTick += tick;
      if (nextTick <= now) nextTick = now + tick;
    }
    // A late answer given: the expert goes on polling at once.
    if (DeliverDue(t) > 0 && t.pending.empty()) RunOnce(t);
    uint64_t until = std::min(nextTick, deadline);
    for (const Answer& a : t.pending) until = std::min(until, a.due);
    const int32_t waitMs =
        until > now ? static_cast<int32_t>(std::min<uint64_t>((until - now + 999) / 1000, tick / 1000 + 1)) : 0;
    PlatWakeMessage msg{};
    const int r = PlatWindowWait(t.window, waitMs, &msg);
    if (r == 1) {
      if (msg.message == t.stopMessage && t.stopMessage != 0) {
        why = "stop message";
        break;
      }
      if (msg.message == t.wakeMessage && msg.wParam == 2 && msg.lParam == 1) RunOnce(t);
    } else if (r < 0) {
      PlatSleepMs(std::max(1, waitMs));
    }
  }
  if (g_stop) why = "signal";
  // Answers still waiting are given before detaching, as a running expert
  // would have given them.
  for (const Answer& a : t.pending)
    if (a.due <= PlatMonotonicMicros()) Deliver(t, a);
  const int deinit = t.lib.mt4DeInit();
  Log(t, "deinit", kNoCode, nullptr, nullptr, 0,
      deinit == 0 ? "bridge file deleted" : "bridge file NOT deleted",
      ",\"result\":" + std::to_string(deinit));
  PlatWindowDestroy(t.window);
  Log(t, "exit", kNoCode, nullptr, nullptr, 0, std::string("status 0 (") + why + ")",
      ",\"status\":0,\"reason\":" + JsonText(why));
  if (t.log != stdout) std::fclose(t.log);
  return 0;
}
