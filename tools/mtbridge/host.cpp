// mtbridge host: a trading host on the command line. Every step is one call
// of the library's Broker... exports, made the way a trading host makes it,
// with a message callback that prints and a progress callback that draws a
// progress indicator on a terminal.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/console.h"
#include "tools/mtbridge/host_history.h"
#include "tools/mtbridge/host_script.h"
#include "tools/mtbridge/json.h"
#include "tools/mtbridge/library.h"
#include "tools/mtbridge/oledate.h"

namespace {

using mtb::JsonObject;
using mtb::Step;
using mtb::StepKind;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitStepFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitInterrupted = 4;

const char* const kUsage =
    "usage: mtbridge host [--library PATH] [--json] [--script FILE|-] [STEP [-- STEP]...]\n"
    "steps (separated by a lone -- or ;, or one per line of the script):\n"
    "  login ACCOUNT [--real]      subscribe ASSET        quote ASSET\n"
    "  time                        account                logout\n"
    "  buy ASSET AMOUNT [STOP]     trade ID               sell ID AMOUNT\n"
    "  stop ID PRICE               poll MS                timeout MS\n"
    "  history ASSET START END PERIOD [MAXBARS] [--csv FILE]\n"
    "  command N [ARG...]          sleep MS\n"
    "dates: 2026-12-18T14:00:00 (host time, as written)\n"
    "exit status: 0 every step succeeded, 1 a step failed, 2 usage error,\n"
    "             3 library not loaded, 4 interrupted\n";

// --- process state shared with the callbacks ------------------------------

struct Session {
  VelmoraLibrary lib{};
  bool json = false;
  bool tty = false;         // stderr is a terminal: draw progress there
  bool loggedIn = false;    // the last login succeeded and no logout since
  int64_t waits[2] = {0, 0};  // progress calls of the current step, per argument
  bool drawn = false;       // a progress line is on the screen
  const char* activity = nullptr;
};

Session g_session;
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

void ClearProgress() {
  if (!g_session.drawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  g_session.drawn = false;
}

void VELMORA_HOSTCALL OnMessage(const char* text) {
  ClearProgress();
  const std::string t = text ? text : "";
  if (g_session.json)
    std::printf("%s\n", JsonObject().Str("message", t).Text().c_str());
  else
    std::printf("message: %s\n", t.c_str());
  std::fflush(stdout);
}

int32_t VELMORA_HOSTCALL OnProgress(int32_t waiting) {
  Session& s = g_session;
  const int k = waiting == 0 ? 0 : 1;
  ++s.waits[k];
  if (g_interrupted) return 0;  // Ctrl-C ends the wait
  if (s.tty) {
    static const char kSpin[] = "|/-\\";
    const int64_t n = s.waits[0] + s.waits[1];
    // Only waits long enough to notice (a few dozen cycles) are shown.
    if (n >= 25 && n % 5 == 0) {
      std::fprintf(stderr, "\r%c %s", kSpin[(n / 5) % 4],
                   s.activity ? s.activity : (k ? "waiting for the answer" : "waiting for the terminal"));
      std::fflush(stderr);
      s.drawn = true;
    }
  }
  return 1;
}

void DrawHistoryProgress(double fraction, size_t bars) {
  if (!g_session.tty) return;
  const int width = 30;
  int filled = static_cast<int>(fraction * width + 0.5);
  filled = filled < 0 ? 0 : (filled > width ? width : filled);
  std::fprintf(stderr, "\r[%.*s%.*s] %3d%% %zu bars", filled, "##############################", width - filled,
               "..............................", static_cast<int>(fraction * 100 + 0.5), bars);
  std::fflush(stderr);
  g_session.drawn = true;
}

// --- helpers ----------------------------------------------------------------

// The host's clock: the current UTC time as an OLE date.
double NowOle() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return mtb::kOleEpoch1970 + static_cast<double>(ms) / 86400000.0;
}

std::string Num(double v) {
  const std::string s = mtb::JsonNumber(v);
  return s == "null" ? (v != v ? "nan" : (v > 0 ? "inf" : "-inf")) : s;
}

// A step's outcome: one line of readable text or one JSON object.
struct Outcome {
  bool ok = true;
  std::string text;  // readable result after "step: "
  JsonObject json;
  std::string error;
};

bool Fail(Outcome* o, const std::string& why) {
  o->ok = false;
  o->error = why;
  return false;
}

// The library's timing settings, read before an exchange so that a wait
// that ran into the timeout can be told from an answer.
struct Timing {
  int32_t poll = 20, timeout = 25000;
};

Timing ReadTiming() {
  Timing t;
  if (!g_session.loggedIn) return t;
  t.poll = static_cast<int32_t>(g_session.lib.brokerCommand(41, 0));
  t.timeout = static_cast<int32_t>(g_session.lib.brokerCommand(42, 0));
  return t;
}

// True when the answer wait of the last exchange used up the timeout: each
// progress call with argument 1 is one poll cycle of that wait.
bool AnswerTimedOut(const Timing& t) {
  if (t.timeout <= 0) return false;
  const int64_t cycle = t.poll > 0 ? t.poll : 1;
  return g_session.waits[1] * cycle >= t.timeout;
}

bool Live() { return g_session.lib.brokerTime(nullptr) != 0; }

const char* NoBridge() {
  return g_session.loggedIn ? "the bridge is dead: the terminal has stopped (log in again once it runs)"
                            : "not logged in";
}

// --- the steps --------------------------------------------------------------

bool DoLogin(const Step& s, Outcome* o) {
  char accounts[1024] = {};
  const char* type = s.real ? "Real" : "Demo";
  o->json.Str("account", s.account).Str("type", s.real ? "real" : "demo");
  const int32_t r = g_session.lib.brokerLogin(s.account.c_str(), "", type, accounts);
  g_session.loggedIn = r == 1;
  if (r != 1) return Fail(o, "login refused (see the messages above)");
  o->text = "logged in to account " + s.account + (s.real ? " (real)" : " (demo)");
  return true;
}

bool DoLogout(Outcome* o) {
  char accounts[1024] = {};
  g_session.lib.brokerLogin(nullptr, "", "", accounts);
  g_session.loggedIn = false;
  o->text = "logged out";
  return true;
}

bool DoTime(Outcome* o) {
  const double now = NowOle();
  double t = now;
  const int32_t r = g_session.lib.brokerTime(&t);
  o->json.Int("result", r).Str("host", mtb::IsoFromOle(now));
  if (r == 0) return Fail(o, std::string("BrokerTime 0: ") + NoBridge());
  if (r == 1) {
    o->text = "live, no server time delivered yet";
    o->json.Bool("serverTime", false);
    return true;
  }
  if (t != now) {
    o->text = "live, server time " + mtb::IsoFromOle(t) + " (host time)";
    o->json.Str("server", mtb::IsoFromOle(t)).Num("serverOle", t);
  } else {
    // The library leaves the time alone when the server time has not moved
    // since the last call or when it has just corrected the time-zone shift.
    o->text = "live, server time unchanged or time-zone shift corrected (ask again)";
    o->json.Raw("server", "null");
  }
  return true;
}

bool DoSubscribe(const Step& s, Outcome* o) {
  o->json.Str("asset", s.asset);
  const int32_t r = g_session.lib.brokerAsset(s.asset.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
  if (r != 1) {
    if (!Live()) return Fail(o, NoBridge());
    return Fail(o, "no quote for " + s.asset + " (not served by the terminal, or no quote within 4 s)");
  }
  o->text = "subscribed " + s.asset;
  return true;
}

bool DoQuote(const Step& s, Outcome* o) {
  // Out-parameters in argument order 2..10: value 0, 1, 9, 3, 4, 5, 6, 7, 8.
  static const char* const kNames[9] = {"price", "spread", "volume", "point", "pointValue",
                                        "units", "margin", "swapLong", "swapShort"};
  double v[9] = {};
  o->json.Str("asset", s.asset);
  const int32_t r = g_session.lib.brokerAsset(s.asset.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                              &v[7], &v[8]);
  if (r != 1) {
    if (!Live()) return Fail(o, NoBridge());
    return Fail(o, "no quote for " + s.asset + " (subscribe it first; the terminal may not serve it)");
  }
  o->text = s.asset;
  for (int i = 0; i < 9; ++i) {
    o->text += std::string(" ") + kNames[i] + "=" + Num(v[i]);
    o->json.Num(kNames[i], v[i]);
  }
  return true;
}

bool DoAccount(Outcome* o) {
  double balance = 0, equity = 0, margin = 0;
  if (g_session.lib.brokerAccount(nullptr, &balance, &equity, &margin) != 1) return Fail(o, NoBridge());
  o->text = "balance=" + Num(balance) + " equity=" + Num(equity) + " margin=" + Num(margin);
  o->json.Num("balance", balance).Num("equity", equity).Num("margin", margin);
  return true;
}

bool TimedOutOrDead(const Timing& t, Outcome* o, const std::string& refused) {
  if (!Live()) return Fail(o, NoBridge());
  if (AnswerTimedOut(t)) return Fail(o, "no answer from the terminal within " + std::to_string(t.timeout) + " ms");
  return Fail(o, refused);
}

bool DoBuy(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  double price = 0;
  o->json.Str("asset", s.asset).Int("amount", s.amount).Num("stop", s.price);
  const int32_t id = g_session.lib.brokerBuy(s.asset.c_str(), s.amount, s.price, &price);
  o->json.Int("id", id);
  if (id <= 0) return TimedOutOrDead(t, o, "the terminal refused the order");
  o->json.Num("price", price);
  o->text = "trade " + std::to_string(id) + " at " + Num(price);
  return true;
}

bool DoTrade(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  double open = 0, close = 0, profit = 0, swap = 0;
  o->json.Int("id", s.id);
  const int32_t r = g_session.lib.brokerTrade(s.id, &open, &close, &profit, &swap);
  o->json.Int("result", r);
  if (r == 0) return TimedOutOrDead(t, o, "the terminal has no information about trade " + std::to_string(s.id));
  o->json.Num("open", open).Num("close", close).Num("profit", profit).Num("swap", swap);
  o->text = std::string(r > 0 ? "open, amount " : "closed, amount ") + std::to_string(r > 0 ? int64_t{r} : -int64_t{r}) + " open=" + Num(open) + " close=" + Num(close) + " profit=" + Num(profit) + " swap=" + Num(swap);
  return true;
}

bool DoSell(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  double close = 0, profit = 0, swap = 0;
  int32_t fill = 0;
  o->json.Int("id", s.id).Int("amount", s.amount);
  const int32_t r = g_session.lib.brokerSell2(s.id, s.amount, 0.0, &close, &profit, &swap, &fill);
  o->json.Int("result", r);
  if (r == 0) return TimedOutOrDead(t, o, "the terminal refused to close trade " + std::to_string(s.id));
  o->json.Int("filled", fill).Num("close", close).Num("profit", profit).Num("swap", swap);
  o->text = "closed " + std::to_string(fill) + " of trade " + std::to_string(s.id) + " at " + Num(close) +
            " profit=" + Num(profit) + " swap=" + Num(swap) + " result=" + std::to_string(r);
  return true;
}

bool DoStop(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  o->json.Int("id", s.id).Num("stop", s.price);
  const int32_t r = g_session.lib.brokerStop(s.id, s.price);
  o->json.Int("result", r);
  if (r != 1) return TimedOutOrDead(t, o, "the stop was not sent");
  o->text = "stop of trade " + std::to_string(s.id) + " sent: " + Num(s.price);
  return true;
}

// The bar fields as the terminal fills them, in CSV column order.
struct BarColumn {
  const char* name;
  float VelmoraBar::*field;
};
const BarColumn kBarColumns[] = {
    {"open", &VelmoraBar::in0}, {"high", &VelmoraBar::in1},   {"low", &VelmoraBar::in2},
    {"close", &VelmoraBar::in3}, {"spread", &VelmoraBar::in5}, {"volume", &VelmoraBar::in6},
};

std::string FloatText(float v) {
  const std::string s = mtb::JsonNumber(v);
  return s == "null" ? Num(static_cast<double>(v)) : s;
}

std::string BarLine(const VelmoraBar& b, char sep) {
  std::string line = mtb::IsoFromOle(b.time);
  for (const BarColumn& c : kBarColumns) {
    line += sep;
    line += FloatText(b.*c.field);
  }
  return line;
}

bool WriteCsv(const std::string& path, const std::vector<VelmoraBar>& bars, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = "time";
  for (const BarColumn& c : kBarColumns) text += std::string(",") + c.name;
  text += "\n";
  for (const VelmoraBar& b : bars) text += BarLine(b, ',') + "\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool DoHistory(const Step& s, Outcome* o) {
  o->json.Str("asset", s.asset)
      .Str("start", mtb::IsoFromOle(s.start))
      .Str("end", mtb::IsoFromOle(s.end))
      .Int("period", s.period)
      .Int("maxBars", s.maxBars);
  if (!Live()) return Fail(o, NoBridge());
  const Timing t = ReadTiming();
  auto fetch = [&](double a, double b, int32_t maxBars, VelmoraBar* out, bool* timedOut) {
    g_session.waits[0] = g_session.waits[1] = 0;
    const int32_t n = g_session.lib.brokerHistory2(s.asset.c_str(), a, b, s.period, maxBars, out);
    *timedOut = g_interrupted || (n == 0 && AnswerTimedOut(t)) || (n == 0 && !Live());
    return n;
  };
  g_session.activity = "downloading bars";
  const mtb::HistoryOutcome h = mtb::FetchHistory(s.start, s.end, s.period, s.maxBars, fetch, DrawHistoryProgress);
  g_session.activity = nullptr;
  ClearProgress();
  o->json.Int("requests", h.requests).Int("bars", static_cast<int64_t>(h.bars.size()));
  if (!h.ok) return Fail(o, Live() ? h.error : std::string(NoBridge()));
  if (!h.bars.empty())
    o->json.Str("first", mtb::IsoFromOle(h.bars.front().time)).Str("last", mtb::IsoFromOle(h.bars.back().time));
  o->text = std::to_string(h.bars.size()) + " bars of " + s.asset + " in " + std::to_string(h.requests) +
            (h.requests == 1 ? " request" : " requests");
  if (!h.bars.empty())
    o->text += ", " + mtb::IsoFromOle(h.bars.front().time) + " to " + mtb::IsoFromOle(h.bars.back().time);
  if (!s.csv.empty()) {
    std::string why;
    if (!WriteCsv(s.csv, h.bars, &why)) return Fail(o, why);
    o->json.Str("csv", s.csv);
    o->text += ", written to " + s.csv;
    return true;
  }
  // Without a file the bars are part of the result.
  std::vector<std::string> rows;
  for (const VelmoraBar& b : h.bars) {
    JsonObject r;
    r.Str("time", mtb::IsoFromOle(b.time));
    for (const BarColumn& c : kBarColumns) r.Raw(c.name, mtb::JsonNumber(b.*c.field));
    rows.push_back(r.Text());
    o->text += "\n  " + BarLine(b, ' ');
  }
  o->json.Raw("rows", mtb::JsonArray(rows));
  return true;
}

bool DoCommand(const Step& s, Outcome* o) {
  const int32_t n = s.command;
  intptr_t parameter = 0;
  o->json.Int("command", n);
  switch (s.param) {
    case mtb::ParamKind::Text:
      parameter = reinterpret_cast<intptr_t>(s.text.c_str());
      o->json.Str("text", s.text);
      break;
    case mtb::ParamKind::Array:
      parameter = reinterpret_cast<intptr_t>(s.array.data());
      o->json.Nums("array", s.array.data(), s.array.size());
      break;
    case mtb::ParamKind::Number:
      parameter = static_cast<intptr_t>(s.number);
      o->json.Int("parameter", s.number);
      break;
  }
  const bool local = n == 41 || n == 42 || n == 169 || n == 170 || n == 171;
  if (!g_session.loggedIn) return Fail(o, "not logged in (every command needs a login)");
  const bool live = Live();
  const Timing t = ReadTiming();
  g_session.waits[0] = g_session.waits[1] = 0;
  const double r = g_session.lib.brokerCommand(n, parameter);
  o->json.Num("result", r);
  o->text = "command " + std::to_string(n) + " result=" + Num(r);
  if (n == 169 || n == 170) {
    if (r != 1.0) return Fail(o, "the setting was not changed");
    o->text = std::string(n == 169 ? "poll interval " : "timeout ") + std::to_string(s.number) + " ms";
    return true;
  }
  if (n == 171) {
    if (s.number != 0 && r != static_cast<double>(static_cast<int32_t>(s.number)))
      return Fail(o, "claim refused: another host holds the bridge (claim value > 0)");
    return true;
  }
  if (local) return true;
  if (!live) return Fail(o, NoBridge());
  if (n == 180 && r != 1.0) return TimedOutOrDead(t, o, "the text was not answered");
  if (AnswerTimedOut(t)) return Fail(o, "no answer from the terminal within " + std::to_string(t.timeout) + " ms");
  return true;
}

bool RunStep(const Step& s, Outcome* o) {
  g_session.waits[0] = g_session.waits[1] = 0;
  switch (s.kind) {
    case StepKind::Login: return DoLogin(s, o);
    case StepKind::Logout: return DoLogout(o);
    case StepKind::Time: return DoTime(o);
    case StepKind::Subscribe: return DoSubscribe(s, o);
    case StepKind::Quote: return DoQuote(s, o);
    case StepKind::Account: return DoAccount(o);
    case StepKind::Buy: return DoBuy(s, o);
    case StepKind::Trade: return DoTrade(s, o);
    case StepKind::Sell: return DoSell(s, o);
    case StepKind::Stop: return DoStop(s, o);
    case StepKind::History: return DoHistory(s, o);
    case StepKind::Command:
    case StepKind::Poll:
    case StepKind::Timeout: return DoCommand(s, o);
    case StepKind::Sleep:
      // In short slices, so that Ctrl-C ends it.
      for (int32_t left = s.ms; left > 0 && !g_interrupted; left -= 50) PlatSleepMs(left < 50 ? left : 50);
      o->text = "slept " + std::to_string(s.ms) + " ms";
      return true;
  }
  return Fail(o, "unknown step");
}

std::string StepName(const Step& s) {
  const size_t blank = s.source.find(' ');
  return blank == std::string::npos ? s.source : s.source.substr(0, blank);
}

void Report(const Step& s, Outcome& o, double ms) {
  ClearProgress();
  if (g_session.json) {
    JsonObject head;
    head.Str("step", StepName(s)).Str("source", s.source);
    if (s.line) head.Int("line", s.line);
    head.Bool("ok", o.ok);
    if (!o.ok) head.Str("error", o.error);
    head.Num("ms", static_cast<double>(static_cast<int64_t>(ms * 10)) / 10);
    std::string text = head.Text();
    if (!o.json.body.empty()) text = text.substr(0, text.size() - 1) + "," + o.json.body + "}";
    std::printf("%s\n", text.c_str());
  } else if (o.ok) {
    std::printf("%s: %s\n", s.source.c_str(), o.text.c_str());
  } else {
    std::printf("%s: FAILED: %s\n", s.source.c_str(), o.error.c_str());
  }
  std::fflush(stdout);
}

bool ReadAll(const std::string& path, std::string* text) {
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    *text = ss.str();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "mtbridge host: %s\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace

int RunHost(int argc, char** argv) {
  const char* library = nullptr;
  std::string script;
  bool haveScript = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return kExitOk;
    } else if (a == "--json") {
      g_session.json = true;
    } else if (a == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      script = argv[++i];
      haveScript = true;
    } else if (a == "--" || a == ";") {
      continue;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return UsageError("unknown option " + a);
    } else {
      break;
    }
  }

  // Every step is parsed before the first one runs.
  std::vector<Step> steps;
  std::vector<std::string> rest(argv + i, argv + argc);
  for (const auto& words : mtb::SplitSteps(rest)) {
    Step s;
    std::string why;
    if (!mtb::ParseStep(words, &s, &why)) return UsageError(why);
    steps.push_back(s);
  }
  if (!haveScript && steps.empty()) {
    script = "-";
    haveScript = true;
  }
  if (haveScript) {
    std::string text, why;
    if (!ReadAll(script, &text)) return UsageError("cannot read the script " + script);
    if (!mtb::ParseScript(text, &steps, &why)) return UsageError((script == "-" ? "stdin" : script) + ": " + why);
  }

  if (!LoadVelmora(library, g_argv0, &g_session.lib)) return kExitLibrary;
  g_session.tty = mtb::IsTerminal(stderr);
  std::signal(SIGINT, OnInterrupt);

  char name[32] = {};
  g_session.lib.brokerOpen(name, OnMessage, OnProgress);

  bool allOk = true;
  for (const Step& s : steps) {
    if (g_interrupted) break;
    Outcome o;
    const uint64_t t0 = PlatMonotonicMicros();
    o.ok = RunStep(s, &o);
    Report(s, o, static_cast<double>(PlatMonotonicMicros() - t0) / 1000.0);
    allOk = allOk && o.ok;
  }
  // A host that goes away logs out, so the bridge stops counting it.
  if (g_session.loggedIn) {
    char accounts[1024] = {};
    g_session.lib.brokerLogin(nullptr, "", "", accounts);
  }
  ClearProgress();
  if (g_interrupted) {
    std::fprintf(stderr, "mtbridge host: interrupted\n");
    return kExitInterrupted;
  }
  return allOk ? kExitOk : kExitStepFailed;
}
