// mtbridge host: a trading host on the command line. Every step is one call
// of the library's Broker... exports, made the way a trading host makes it,
// with a message callback that prints and a progress callback that draws a
// progress indicator on a terminal.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "bridge/block.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/console.h"
#include "tools/mtbridge/host_figures.h"
#include "tools/mtbridge/host_history.h"
#include "tools/mtbridge/host_script.h"
#include "tools/mtbridge/json.h"
#include "tools/mtbridge/library.h"
#include "tools/mtbridge/oledate.h"
#include "tools/mtbridge/signals.h"

namespace {

using mtb::JsonObject;
using mtb::Step;
using mtb::StepKind;

// Exit statuses; a signal ends the host with 128 + its number, as shells do.
constexpr int kExitOk = 0;
// A failed step does not end the run: the steps after it still run, and RunHost returns this
// status once the last one is done.
constexpr int kExitStepFailed = 1;
// Returned before brokerOpen is called, so no step has run and there is no login to undo.
constexpr int kExitLibrary = 3;

// The ranges and exit statuses in this text are tied to nothing in the code. A limit changed in
// the parser or a status changed above has to be changed here as well.
const char* const kUsage =
    "usage: mtbridge host [--library PATH] [--json] [--script FILE|-] [STEP [-- STEP]...]\n"
    "\n"
    "A trading host on the command line: each step is one call of the library.\n"
    "Steps are separated by a lone -- or ;, or written one per line of a script\n"
    "(# begins a comment). Without steps or --script the script is read from stdin.\n"
    "Every step is checked before the first one runs.\n"
    "\n"
    "options:\n"
    "  --library PATH   the library to load (default: $VELMORA_LIBRARY, then the one\n"
    "                   beside mtbridge, then the module name)\n"
    "  --json           one JSON object per message and per step on stdout\n"
    "  --script FILE    read the steps from FILE (- for stdin)\n"
    "  -h, --help       this help\n"
    "\n"
    "steps:\n"
    "  login ACCOUNT [--real]   log in to the account's bridge (demo unless --real)\n"
    "  logout                   log out (done anyway at the end)\n"
    "  time                     liveness and the server time\n"
    "  subscribe ASSET          subscribe an asset and wait for its first quote\n"
    "  quote ASSET              the asset's quote and figures\n"
    "  account                  balance, equity and margin\n"
    "  buy ASSET AMOUNT [STOP]  open a trade (negative AMOUNT: short), STOP distance\n"
    "  trade ID                 the state of a trade\n"
    "  sell ID AMOUNT           close AMOUNT of a trade (0: all of it)\n"
    "  stop ID PRICE            move a trade's stop to PRICE\n"
    "  history ASSET START END PERIOD [MAXBARS] [--csv FILE]\n"
    "                           bars from START to END (host time, e.g.\n"
    "                           2026-12-18T14:00:00), PERIOD minutes (1 to 1440),\n"
    "                           MAXBARS per request (1 to 300)\n"
    "  command N [ARG...]       a broker command: a number, a text or numbers\n"
    "  poll MS                  the library's poll interval (1 to 60000 ms)\n"
    "  timeout MS               the library's timeout (0 to 3600000 ms)\n"
    "  sleep MS                 wait (0 to 86400000 ms)\n"
    "\n"
    "Readable results go to stdout, failed steps to stderr; with --json every step\n"
    "is one object on stdout (\"ok\":false for a failure). Prices are shown at the\n"
    "asset's precision and money with two decimals; --json and --csv keep the raw values.\n"
    "\n"
    "exit status: 0 every step succeeded, 1 a step failed, 2 usage error,\n"
    "             3 library not loaded, 129/130/141/143 ended by SIGHUP/SIGINT/SIGPIPE/\n"
    "             SIGTERM (after logging out)\n";

// --- process state shared with the callbacks ------------------------------

struct Session {
  // Filled by LoadVelmora in RunHost before the first step. Every library call goes through these
  // pointers.
  VelmoraLibrary lib{};
  bool json = false;
  bool tty = false;         // stderr is a terminal: draw progress there
  bool loggedIn = false;    // the library holds a login (a bridge it counts us on)
  std::string account;      // of that login
  // Together with the account this picks the bridge file in ReadAnswer and decides in DoLogin
  // whether an existing login has to go first.
  bool real = false;
  // Index 0 counts calls with argument 0, index 1 all others. RunStep zeroes both; DoHistory and
  // DoCommand zero them again right before their exchange, so that earlier calls within the same
  // step are not taken for part of the wait.
  int64_t waits[2] = {0, 0};  // progress calls of the current step, per argument
  bool drawn = false;       // a progress line is on the screen
  // Text shown beside the spinner in place of the general one. The pointer is kept without a copy,
  // so it has to be a literal or outlive the wait; steps set it back to null when their call
  // returns.
  const char* activity = nullptr;
  std::map<std::string, int> digits;  // decimals of each asset quoted so far
  std::map<int32_t, std::string> tradeAsset;  // asset of each trade opened here
};

// Global because the library's callbacks receive no context pointer through which they could find
// the session.
Session g_session;
// Returns to the first column and erases the line. The drawn flag is set only where stderr is a
// terminal, so the escape codes do not end up in a redirected stderr.
void ClearProgress() {
  if (!g_session.drawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  g_session.drawn = false;
}

void VELMORA_HOSTCALL OnMessage(const char* text) {
  // The message would otherwise start in the middle of a spinner or download bar on the same
  // screen.
  ClearProgress();
  const std::string t = text ? text : "";
  if (g_session.json)
    std::printf("%s\n", JsonObject().Str("message", t).Text().c_str());
  else
    std::printf("message: %s\n", t.c_str());
  // Flushed per message, so that a program reading stdout through a pipe sees it while the step is
  // still waiting.
  std::fflush(stdout);
}

// The library calls this once per poll cycle of a wait; returning 1 lets the wait go on, returning
// 0 ends it. The steps then find g_endSignal set and report an interruption.
int32_t VELMORA_HOSTCALL OnProgress(int32_t waiting) {
  Session& s = g_session;
  const int k = waiting == 0 ? 0 : 1;
  // Counted before the signal and terminal checks, because AnswerTimedOut relies on the count even
  // when nothing is drawn.
  ++s.waits[k];
  if (mtb::g_endSignal) return 0;  // the only way to end the library's wait
  if (s.tty) {
    static const char kSpin[] = "|/-\\";
    const int64_t n = s.waits[0] + s.waits[1];
    // Only waits long enough to notice (a few dozen cycles) are shown.
    if (n >= 25 && n % 5 == 0) {
      // The spinner moves one character per five calls: at 25 calls 25 / 5 % 4 is 1, which gives
      // '/', and at 30 it is 2, which gives '-'.
      std::fprintf(stderr, "\r%c %s", kSpin[(n / 5) % 4],
                   s.activity ? s.activity
                              : (k ? "waiting for the terminal's answer" : "waiting for the terminal to take the request"));
      std::fflush(stderr);
      s.drawn = true;
    }
  }
  return 1;
}

// The download's progress: share of the range done, bars, rate and the time
// left at that rate.
struct HistoryBar {
  uint64_t start = 0;
};
// DoHistory sets the start just before the download; the rate and the time left are both measured
// from it.
HistoryBar g_historyBar;

// Rounds to whole seconds first and then picks the two largest units, so 59.6 becomes "1m00s" and
// not "60s", and 3725 becomes "1h02m".
std::string Duration(double seconds) {
  char buf[32];
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, s / 60 % 60);
  else if (s >= 60) std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%lds", s);
  return buf;
}

void DrawHistoryProgress(double fraction, size_t bars) {
  if (!g_session.tty) return;
  const int width = 30;
  // The clamp keeps both bar widths between 0 and 30. A negative precision in %.*s counts as none
  // given and would print the whole 30-character string.
  fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
  const int filled = static_cast<int>(fraction * width);
  // Rounded down: 100 % only when the download has nothing left to ask for.
  const int percent = static_cast<int>(fraction * 100);
  const double secs = static_cast<double>(PlatMonotonicMicros() - g_historyBar.start) / 1e6;
  std::string tail;
  // In the first fifth of a second the divisor is too small for a rate that means anything, so the
  // tail stays empty.
  if (secs > 0.2) {
    char buf[96];
    std::snprintf(buf, sizeof buf, ", %.0f bars/s", static_cast<double>(bars) / secs);
    tail = buf;
    // Assumes the rest runs at the average speed so far: a quarter done after 10 s gives 10 * 0.75
    // / 0.25, shown as "30s left". Below 1 % the estimate would jump about, and at 100 % nothing
    // is left.
    if (fraction > 0.01 && fraction < 1) tail += ", " + Duration(secs * (1 - fraction) / fraction) + " left";
  }
  // The precisions cut both strings to length: at a fraction of 0.5 that is 15 hashes and 15 dots,
  // 30 characters in all at any fraction.
  std::fprintf(stderr, "\r\033[K[%.*s%.*s] %3d%% %zu bars%s", filled, "##############################",
               width - filled, "..............................", percent, bars, tail.c_str());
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

// Only a NaN differs from itself, so the first test finds it without a library call. The argument
// has to be non-finite: an ordinary number would come out as an infinity.
std::string NonFinite(double v) { return v != v ? "nan" : (v > 0 ? "inf" : "-inf"); }

std::string Num(double v) { return mtb::FigureText(v); }
std::string Money(double v) { return mtb::MoneyText(v); }
std::string Price(double v, int digits) { return mtb::PriceText(v, digits); }
using mtb::DigitsFromPoint;

// Returns -1 until a quote step has stored the asset's decimals; PriceText then falls back to the
// general number format.
int AssetDigits(const std::string& asset) {
  const auto it = g_session.digits.find(asset);
  return it == g_session.digits.end() ? -1 : it->second;
}

// Goes from trade to asset to decimals, so it knows a precision only for trades opened by this
// process whose asset has also been quoted. Otherwise the result is -1, as in AssetDigits.
int TradeDigits(int32_t id) {
  const auto it = g_session.tradeAsset.find(id);
  return it == g_session.tradeAsset.end() ? -1 : AssetDigits(it->second);
}

// A step's outcome: one line of readable text or one JSON object.
struct Outcome {
  bool ok = true;
  bool interrupted = false;
  std::string text;  // readable result after "step: "
  // Steps fill the text and the JSON whatever the output mode, and Report picks one. Fields added
  // before a failure still appear in the failed step's object, which is why steps record their
  // inputs first.
  JsonObject json;
  std::string error;
};

// Returns false so that a step can fail and leave in one statement.
bool Fail(Outcome* o, const std::string& why) {
  o->ok = false;
  o->error = why;
  return false;
}

// A step cut short by a signal, with what may still happen on the
// terminal's side: a request it has taken runs on without us.
bool Interrupted(Outcome* o, const std::string& consequence) {
  // To be called only once g_endSignal is set, since the message names that signal. The flag makes
  // Report print INTERRUPTED instead of FAILED.
  o->interrupted = true;
  return Fail(o, std::string("interrupted by ") + mtb::SignalName(mtb::g_endSignal) + "; " + consequence);
}

// The library's timing settings, read before an exchange so that a wait
// that ran into the timeout can be told from an answer.
struct Timing {
  // These values stand in when there is no login, in which case ReadTiming does not ask the
  // library.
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
  // With a timeout of 0 or less there is no limit to compare against, so no wait counts as timed
  // out.
  if (t.timeout <= 0) return false;
  const int64_t cycle = t.poll > 0 ? t.poll : 1;
  // With a poll interval of 20 ms and a timeout of 25000 ms, 1250 calls with argument 1 make 25000
  // and count as timed out; 1249 make 24980 and do not. An interval of 0 is counted as 1 ms per
  // call.
  return g_session.waits[1] * cycle >= t.timeout;
}

// Any nonzero result counts as live, including 1, which DoTime reports as live without a server
// time.
bool Live() { return g_session.lib.brokerTime(nullptr) != 0; }

// Explains a failed Live(): the host's own login flag tells a bridge that has stopped from one
// that was not logged in to.
const char* NoBridge() {
  return g_session.loggedIn ? "the bridge is dead: the terminal has stopped (log in again once it runs)"
                            : "not logged in";
}

// The terminal's last answer as the bridge file holds it, read from a
// private copy of the file (never through the mapping). The library does
// not report some answers (a stop change); the file still shows them until
// the next request.
struct Answer {
  bool seen = false;  // the file holds an answer with this code
  double values[velmora::kResponseValues] = {};
};

// Leaves seen false when there is no login, the file cannot be opened or is too short, the magic
// differs or the answer belongs to another code. The values mean something only when seen is true.
Answer ReadAnswer(int32_t code) {
  Answer a;
  char temp[512] = {};
  if (!g_session.loggedIn || PlatTempPath(temp, sizeof temp) == 0) return a;
  const std::string path =
      std::string(temp) + (g_session.real ? "mt4sock13" : "mt4sock03") + g_session.account + ".sys";
  // Static, so the block takes no stack space and is reused by each call. What the caller needs is
  // copied into the result below.
  static velmora::BridgeBlock copy;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return a;
  const size_t n = std::fread(&copy, 1, sizeof copy, f);
  std::fclose(f);
  // The size is tested first: after a short read the rest of the block could still hold data from
  // an earlier call.
  if (n != sizeof copy || copy.magic != velmora::kMagic || copy.responseCode != code) return a;
  a.seen = true;
  for (int i = 0; i < velmora::kResponseValues; ++i) a.values[i] = copy.responseValues[i];
  return a;
}

// --- the steps --------------------------------------------------------------

void Logout() {
  // Clears the login flag whatever the library returns. The account name stays, because RunHost's
  // closing line after a signal looks at it.
  char accounts[1024] = {};
  g_session.lib.brokerLogin(nullptr, "", "", accounts);
  g_session.loggedIn = false;
}

// Success is a result of exactly 1, and the session's account and type change only then. Every
// other result ends in a logout, so loggedIn is false after any failed login.
bool DoLogin(const Step& s, Outcome* o) {
  Session& g = g_session;
  char accounts[1024] = {};
  const char* type = s.real ? "Real" : "Demo";
  o->json.Str("account", s.account).Str("type", s.real ? "real" : "demo");
  // The library keeps its first bridge on a second login of the same type,
  // whatever account it names: another account means a logout first.
  if (g.loggedIn && (g.account != s.account || g.real != s.real)) Logout();
  g.activity = "waiting for the terminal's sign of life (a new heartbeat)";
  const int32_t r = g.lib.brokerLogin(s.account.c_str(), "", type, accounts);
  g.activity = nullptr;
  if (r == 1) {
    g.loggedIn = true;
    g.account = s.account;
    g.real = s.real;
    o->text = "logged in to account " + s.account + (s.real ? " (real)" : " (demo)");
    return true;
  }
  // A refused login may leave an earlier login in place; logging out
  // keeps the bridge's count of hosts right whichever it was.
  Logout();
  // Tested after the logout, so a signal during the wait also leaves no login behind.
  if (mtb::g_endSignal) return Interrupted(o, "stopped waiting for the terminal's sign of life; not logged in");
  return Fail(o, "login refused (see the messages above)");
}

bool DoLogout(Outcome* o) {
  Logout();
  o->text = "logged out";
  return true;
}

bool DoTime(Outcome* o) {
  const double now = NowOle();
  // Seeded with the host's time and handed to the library, which overwrites it when it has a
  // server time to deliver. Comparing it with the seed afterwards shows whether it did.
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
  g_session.activity = "waiting for the first quote";
  // All outputs are null because only the result matters here; DoQuote fetches the figures.
  const int32_t r = g_session.lib.brokerAsset(s.asset.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
  g_session.activity = nullptr;
  if (r != 1) {
    // The causes are tested from the most specific to the most general: a signal, then a dead or
    // absent bridge, then a missing quote. In another order an interrupted wait would be blamed on
    // the asset.
    if (mtb::g_endSignal) return Interrupted(o, "stopped waiting for the first quote; the asset stays subscribed");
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
    if (mtb::g_endSignal) return Interrupted(o, "stopped waiting for the quote");
    if (!Live()) return Fail(o, NoBridge());
    return Fail(o, "no quote for " + s.asset + " (subscribe it first; the terminal may not serve it)");
  }
  // The fourth value is the asset's point, from which the decimals follow: 0.0001 gives 4.
  const int digits = DigitsFromPoint(v[3]);
  // A point that yields no precision is not stored, so decimals known from an earlier quote stay
  // in use.
  if (digits >= 0) g_session.digits[s.asset] = digits;
  o->text = s.asset;
  for (int i = 0; i < 9; ++i) {
    // Price, spread and point at the asset's precision.
    o->text += std::string(" ") + kNames[i] + "=" + (i == 0 || i == 1 || i == 3 ? Price(v[i], digits) : Num(v[i]));
    o->json.Num(kNames[i], v[i]);
  }
  return true;
}

bool DoAccount(Outcome* o) {
  double balance = 0, equity = 0, margin = 0;
  // The call has no asset or trade that could be refused, so any result but 1 is put down to the
  // bridge.
  if (g_session.lib.brokerAccount(nullptr, &balance, &equity, &margin) != 1) return Fail(o, NoBridge());
  o->text = "balance=" + Money(balance) + " equity=" + Money(equity) + " margin=" + Money(margin);
  o->json.Num("balance", balance).Num("equity", equity).Num("margin", margin);
  return true;
}

// Sorts out why an exchange gave no result: dead bridge first, then an expired wait, and only then
// the refusal text of the caller. The timing has to come from before the exchange and the wait
// counts from the same step.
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
  // An id above 0 means the trade is open, so it is reported as a success even if a signal came in
  // meanwhile. Without an id the outcome at the terminal is unknown.
  if (mtb::g_endSignal && id <= 0)
    return Interrupted(o, "the order may still be carried out: check the terminal's open trades");
  if (id <= 0) return TimedOutOrDead(t, o, "the terminal refused the order");
  // Remembered so that later trade, sell and stop steps, which carry just the id, can print prices
  // at this asset's precision.
  g_session.tradeAsset[id] = s.asset;
  o->json.Num("price", price);
  o->text = "trade " + std::to_string(id) + " at " + Price(price, AssetDigits(s.asset));
  return true;
}

bool DoTrade(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  double open = 0, close = 0, profit = 0, swap = 0;
  o->json.Int("id", s.id);
  const int32_t r = g_session.lib.brokerTrade(s.id, &open, &close, &profit, &swap);
  o->json.Int("result", r);
  // A nonzero result is a complete answer and is shown even after a signal.
  if (mtb::g_endSignal && r == 0) return Interrupted(o, "no answer taken; a query changes nothing");
  if (r == 0) return TimedOutOrDead(t, o, "the terminal has no information about trade " + std::to_string(s.id));
  o->json.Num("open", open).Num("close", close).Num("profit", profit).Num("swap", swap);
  const int d = TradeDigits(s.id);
  // The sign carries the state and the size the amount: 3 prints "open, amount 3" and -3 "closed,
  // amount 3". Widening to 64 bits before negating keeps the smallest 32-bit value from
  // overflowing.
  o->text = std::string(r > 0 ? "open, amount " : "closed, amount ") + std::to_string(r > 0 ? int64_t{r} : -int64_t{r}) +
            " open=" + Price(open, d) + " close=" + Price(close, d) + " profit=" + Money(profit) +
            " swap=" + Money(swap);
  return true;
}

bool DoSell(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  double close = 0, profit = 0, swap = 0;
  int32_t fill = 0;
  o->json.Int("id", s.id).Int("amount", s.amount);
  const int32_t r = g_session.lib.brokerSell2(s.id, s.amount, 0.0, &close, &profit, &swap, &fill);
  o->json.Int("result", r);
  if (mtb::g_endSignal && r == 0)
    return Interrupted(o, "the close may still be carried out: check trade " + std::to_string(s.id));
  if (r == 0) return TimedOutOrDead(t, o, "the terminal refused to close trade " + std::to_string(s.id));
  // The filled amount is reported on its own because it can differ from the amount asked for, for
  // instance when 0 asks for the whole trade.
  o->json.Int("filled", fill).Num("close", close).Num("profit", profit).Num("swap", swap);
  o->text = "closed " + std::to_string(fill) + " of trade " + std::to_string(s.id) + " at " +
            Price(close, TradeDigits(s.id)) + " profit=" + Money(profit) + " swap=" + Money(swap) +
            " result=" + std::to_string(r);
  return true;
}

bool DoStop(const Step& s, Outcome* o) {
  const Timing t = ReadTiming();
  o->json.Int("id", s.id).Num("stop", s.price);
  const int32_t r = g_session.lib.brokerStop(s.id, s.price);
  o->json.Int("result", r);
  // Unlike buy and sell this ignores the result: a 1 says just that the stop was sent, and the
  // terminal's answer may not have been waited for to the end.
  if (mtb::g_endSignal) return Interrupted(o, "the stop may still be moved: check trade " + std::to_string(s.id));
  if (r != 1) return TimedOutOrDead(t, o, "the stop was not sent");
  // The library reports every stop as sent; whether the terminal moved it
  // shows only in its answer (value 0 above 0: moved; value 1: the stop in
  // force).
  const int d = TradeDigits(s.id);
  const std::string sent = "stop of trade " + std::to_string(s.id) + " to " + Price(s.price, d) + " sent";
  const Answer a = ReadAnswer(178);
  // A stop that was sent but not confirmed counts as a failure, so a script does not go on
  // believing that the trade is protected at the new price.
  if (!a.seen) {
    o->json.Raw("answer", "null");
    if (!Live()) return Fail(o, sent + ", not confirmed: " + NoBridge());
    return Fail(o, sent + ", not confirmed: no answer from the terminal seen within " + std::to_string(t.timeout) +
                       " ms; the stop may still be moved");
  }
  o->json.Nums("answer", a.values, 3);
  // Written as a negated comparison so that a NaN answer also counts as not confirmed.
  if (!(a.values[0] > 0))
    return Fail(o, sent + ", not confirmed: the terminal answered " + Num(a.values[0]) + " (refused)");
  o->text = sent + ", the terminal answered " + Num(a.values[0]) + ", stop in force " + Price(a.values[1], d);
  return true;
}

// The bar fields as the terminal fills them, in CSV column order.
struct BarColumn {
  const char* name;
  float VelmoraBar::*field;
};
// This table drives the CSV header, the CSV rows, the readable lines and the JSON keys together; a
// column added or moved here changes all of them alike.
const BarColumn kBarColumns[] = {
    {"open", &VelmoraBar::in0}, {"high", &VelmoraBar::in1},   {"low", &VelmoraBar::in2},
    {"close", &VelmoraBar::in3}, {"spread", &VelmoraBar::in5}, {"volume", &VelmoraBar::in6},
};

// JSON has no NaN or infinity, so JsonNumber gives "null" for them; in readable text and CSV the
// actual kind is written instead.
std::string FloatText(float v) {
  const std::string s = mtb::JsonNumber(v);
  return s == "null" ? NonFinite(static_cast<double>(v)) : s;
}

// A negative digits value writes every column unrounded, which WriteCsv uses to keep the raw
// values. The volume is not a price and is written raw in either case.
std::string BarLine(const VelmoraBar& b, char sep, int digits) {
  std::string line = mtb::IsoFromOle(b.time);
  for (const BarColumn& c : kBarColumns) {
    line += sep;
    // Prices and the spread at the asset's precision when it is known.
    const bool price = c.field != &VelmoraBar::in6;
    line += price && digits >= 0 ? Price(static_cast<double>(b.*c.field), digits) : FloatText(b.*c.field);
  }
  return line;
}

bool WriteCsv(const std::string& path, const std::vector<VelmoraBar>& bars, std::string* error) {
  // Binary mode keeps the line ends as a single newline on every platform.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = "time";
  for (const BarColumn& c : kBarColumns) text += std::string(",") + c.name;
  text += "\n";
  for (const VelmoraBar& b : bars) text += BarLine(b, ',', -1) + "\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its own result
  // matters too, since buffered data may reach the disk only then and a full disk shows up here.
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
  // One request of the download. The wait counts start from zero for each, as otherwise the waits
  // of many quick requests would add up to a false timeout. A signal and a dead bridge are
  // reported through the same flag as an expired wait.
  auto fetch = [&](double a, double b, int32_t maxBars, VelmoraBar* out, bool* timedOut) {
    g_session.waits[0] = g_session.waits[1] = 0;
    const int32_t n = g_session.lib.brokerHistory2(s.asset.c_str(), a, b, s.period, maxBars, out);
    *timedOut = mtb::g_endSignal || (n == 0 && AnswerTimedOut(t)) || (n == 0 && !Live());
    return n;
  };
  g_session.activity = "downloading bars";
  g_historyBar.start = PlatMonotonicMicros();
  const mtb::HistoryOutcome h = mtb::FetchHistory(s.start, s.end, s.period, s.maxBars, fetch, DrawHistoryProgress);
  g_session.activity = nullptr;
  ClearProgress();
  o->json.Int("requests", h.requests).Int("bars", static_cast<int64_t>(h.bars.size()));
  if (mtb::g_endSignal) return Interrupted(o, "the download stopped after " + std::to_string(h.bars.size()) + " bars");
  // A dead bridge is the better explanation for a failed download, so it takes precedence over the
  // downloader's own error.
  if (!h.ok) return Fail(o, Live() ? h.error : std::string(NoBridge()));
  if (h.bars.empty()) {
    // No bars at all: a quiet range, or an asset the terminal does not
    // serve. Its quote tells which.
    const int32_t r = g_session.lib.brokerAsset(s.asset.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    if (mtb::g_endSignal) return Interrupted(o, "stopped waiting for the asset's quote");
    if (r != 1) {
      if (!Live()) return Fail(o, NoBridge());
      return Fail(o, "no bars, and no quote for " + s.asset + ": the terminal does not serve it");
    }
  }
  if (!h.bars.empty())
    o->json.Str("first", mtb::IsoFromOle(h.bars.front().time)).Str("last", mtb::IsoFromOle(h.bars.back().time));
  o->text = std::to_string(h.bars.size()) + " bars of " + s.asset + " in " + std::to_string(h.requests) +
            (h.requests == 1 ? " request" : " requests");
  if (!h.bars.empty())
    o->text += ", " + mtb::IsoFromOle(h.bars.front().time) + " to " + mtb::IsoFromOle(h.bars.back().time);
  if (!s.csv.empty()) {
    std::string why;
    // The step fails although the download succeeded, because the file was what had been asked
    // for.
    if (!WriteCsv(s.csv, h.bars, &why)) return Fail(o, why);
    o->json.Str("csv", s.csv);
    o->text += ", written to " + s.csv;
    return true;
  }
  // Without a file the bars are part of the result.
  const int digits = AssetDigits(s.asset);
  std::vector<std::string> rows;
  for (const VelmoraBar& b : h.bars) {
    JsonObject r;
    r.Str("time", mtb::IsoFromOle(b.time));
    for (const BarColumn& c : kBarColumns) r.Raw(c.name, mtb::JsonNumber(b.*c.field));
    rows.push_back(r.Text());
    o->text += "\n  " + BarLine(b, ' ', digits);
  }
  o->json.Raw("rows", mtb::JsonArray(rows));
  return true;
}

// Also runs the poll and timeout steps, which arrive as commands 169 and 170. The inputs go into
// the JSON before the login check, so a refused command still shows what was asked.
bool DoCommand(const Step& s, Outcome* o) {
  const int32_t n = s.command;
  intptr_t parameter = 0;
  o->json.Int("command", n);
  switch (s.param) {
    case mtb::ParamKind::Text:
      // The library gets a bare pointer in an integer. It points into the step, which RunHost's
      // list keeps alive throughout the call.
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
  // These commands are not judged by the terminal's answer: they return before the liveness and
  // timeout checks below, so they can succeed while the terminal is stopped.
  const bool local = n == 41 || n == 42 || n == 169 || n == 170 || n == 171;
  if (!g_session.loggedIn) return Fail(o, "not logged in (every command needs a login)");
  // Taken before the command, so the verdict below rests on the state in which it was sent.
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
    // A granted claim returns the claimed value itself. The number is narrowed to 32 bits before
    // the comparison, and a request of 0 is not checked.
    if (s.number != 0 && r != static_cast<double>(static_cast<int32_t>(s.number)))
      return Fail(o, "claim refused: another host holds the bridge (claim value > 0)");
    return true;
  }
  if (local) return true;
  if (mtb::g_endSignal) return Interrupted(o, "the terminal may still carry the command out");
  if (!live) return Fail(o, NoBridge());
  // Command 180 has a result that shows failure by itself; for the other commands any number may
  // be a valid answer, so only an expired wait counts against them.
  if (n == 180 && r != 1.0) return TimedOutOrDead(t, o, "the text was not answered");
  if (AnswerTimedOut(t)) return Fail(o, "no answer from the terminal within " + std::to_string(t.timeout) + " ms");
  return true;
}

// Zeroes the wait counts before every step, so that a long wait in one step is not taken for a
// timeout in the next.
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
    // A sleep of 120 ms runs as 50, 50 and 20, so a signal is noticed after about 50 ms at most.
    case StepKind::Sleep:
      // In short slices, so that a signal ends it.
      for (int32_t left = s.ms; left > 0 && !mtb::g_endSignal; left -= 50) PlatSleepMs(left < 50 ? left : 50);
      if (mtb::g_endSignal) return Interrupted(o, "the sleep was cut short");
      o->text = "slept " + std::to_string(s.ms) + " ms";
      return true;
  }
  return Fail(o, "unknown step");
}

std::string StepName(const Step& s) {
  const size_t blank = s.source.find(' ');
  return blank == std::string::npos ? s.source : s.source.substr(0, blank);
}

// Prints exactly one result per step. In JSON mode failures go to stdout too, so a reader finds
// every outcome in one stream.
void Report(const Step& s, Outcome& o, double ms) {
  ClearProgress();
  if (g_session.json) {
    JsonObject head;
    head.Str("step", StepName(s)).Str("source", s.source);
    // Left out when the line number is 0.
    if (s.line) head.Int("line", s.line);
    head.Bool("ok", o.ok);
    if (!o.ok) head.Str("error", o.error);
    if (o.interrupted) head.Bool("interrupted", true);
    // Cut, not rounded, to tenths of a millisecond: 12.39 becomes 123 and then 12.3.
    head.Num("ms", static_cast<double>(static_cast<int64_t>(ms * 10)) / 10);
    std::string text = head.Text();
    // Joins two objects by dropping the closing brace of the first: {"ok":true} and the body
    // "id":7 become {"ok":true,"id":7}. The comma is right because the head always has fields.
    if (!o.json.body.empty()) text = text.substr(0, text.size() - 1) + "," + o.json.body + "}";
    std::printf("%s\n", text.c_str());
  } else if (o.ok) {
    std::printf("%s: %s\n", s.source.c_str(), o.text.c_str());
  } else {
    // Failures go to stderr, after what stdout holds so far.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", s.source.c_str(), o.interrupted ? "INTERRUPTED" : "FAILED",
                 o.error.c_str());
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

int UsageError(const std::string& why) { return mtb::UsageError("host", why); }

}  // namespace

// Parses all steps, loads the library, then runs the steps in order. Usage errors therefore
// surface before the library is touched.
int RunHost(int argc, char** argv) {
  const char* library = nullptr;
  std::string script;
  bool haveScript = false;
  mtb::ArgCursor args{argc, argv};
  std::string why;
  for (; !args.Done(); ) {
    if (args.Help(kUsage)) return kExitOk;
    const std::string a(args.Peek());
    if (a == "--json") {
      g_session.json = true;
      ++args.i;
    } else if (a == "--library") {
      if (!(library = args.Value("the library file", &why))) return UsageError(why);
    } else if (a == "--script") {
      const char* v = args.Value("a file, or - for stdin", &why);
      if (!v) return UsageError(why);
      script = v;
      haveScript = true;
    } else if (a == "--" || a == ";") {
      ++args.i;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else {
      // The first word that is not an option starts the steps. Everything from here on is step
      // text, so an option such as --json has to come before it.
      break;
    }
  }

  // Every step is parsed before the first one runs.
  std::vector<Step> steps;
  std::vector<std::string> rest(argv + args.i, argv + argc);
  for (const auto& words : mtb::SplitSteps(rest)) {
    Step s;
    if (!mtb::ParseStep(words, &s, &why)) return UsageError(why);
    steps.push_back(s);
  }
  if (!haveScript && steps.empty()) {
    script.assign(1, '-');  // stdin
    haveScript = true;
  }
  if (haveScript) {
    std::string text;
    if (!ReadAll(script, &text)) return UsageError("cannot read the script '" + script + "': " + std::strerror(errno));
    if (!mtb::ParseScript(text, &steps, &why)) return UsageError((script == "-" ? "stdin" : script) + ": " + why);
  }

  std::string loadError;
  if (!LoadVelmora(library, g_argv0, &g_session.lib, &loadError)) {
    std::fprintf(stderr, "mtbridge host: %s\n", loadError.c_str());
    return kExitLibrary;
  }
  g_session.tty = mtb::IsTerminal(stderr);
  // Installed after the script has been read, and before the library is opened, so that a signal
  // during any step sets the flag and leads to an orderly logout.
  mtb::CatchEndSignals();

  char name[32] = {};
  g_session.lib.brokerOpen(name, OnMessage, OnProgress);

  bool allOk = true;
  for (const Step& s : steps) {
    // A signal skips the remaining steps without a report for them; the logout below still
    // happens.
    if (mtb::g_endSignal) break;
    Outcome o;
    const uint64_t t0 = PlatMonotonicMicros();
    o.ok = RunStep(s, &o);
    Report(s, o, static_cast<double>(PlatMonotonicMicros() - t0) / 1000.0);
    // One failure keeps this false to the end, whatever the later steps return.
    allOk = allOk && o.ok;
  }
  // A host that goes away logs out, so the bridge stops counting it.
  if (g_session.loggedIn) Logout();
  ClearProgress();
  if (mtb::g_endSignal) {
    std::fprintf(stderr, "mtbridge host: ended by %s%s\n", mtb::SignalName(mtb::g_endSignal),
                 g_session.account.empty() ? "" : ", logged out");
    // Comes before the step results: a run ended by SIGINT returns 130 even if every step that ran
    // had succeeded.
    return 128 + mtb::g_endSignal;
  }
  return allOk ? kExitOk : kExitStepFailed;
}
