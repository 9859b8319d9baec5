// mtbridge demo: both sides on one machine. Starts `mtbridge terminal` (this
// same executable) as a second process for a demo account whose server clock
// runs two hours ahead, then plays a short host session against it through
// the library loaded by module name, printing every step with its round-trip
// time, and finally stops the terminal and checks that the bridge file is
// gone.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/library.h"
#include "tools/mtbridge/oledate.h"
#include "tools/mtbridge/signals.h"

namespace {

namespace fs = std::filesystem;

// Texts received from the library, in order of arrival. HostSession remembers the size before a
// step and searches only what was added after it.
std::vector<std::string> g_messages;

void VELMORA_HOSTCALL OnMessage(const char* text) {
  // The text is copied, and a null becomes an empty string, so later searches can treat each entry
  // alike.
  g_messages.push_back(text ? text : "");
  std::printf("             message: %s\n", text ? text : "(null)");
  std::fflush(stdout);
}

// A signal ends the library's waits (the progress callback is their only way
// out) and skips the remaining steps; the demo still logs out, stops its
// terminal and removes its folder before it exits with 128 + its number.
int32_t VELMORA_HOSTCALL OnProgress(int32_t) { return mtb::g_endSignal ? 0 : 1; }

double OleNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // OLE dates count days, and a day has 86400000 ms: 129600000 ms after the 1970 epoch is 1.5
  // days, to which the epoch's own OLE date is added. The clock counts in UTC, so no local zone
  // enters.
  return ms / 86400000.0 + mtb::kOleEpoch1970;
}

// "YYYY-MM-DD HH:MM:SS" of an OLE date (no zone applied).
std::string Iso(double date) {
  std::string text = mtb::IsoFromOle(date);
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

// State of one demo run: the loaded library's entry points and the counters behind the summary and
// the exit status. There is a single stepStart, so steps cannot nest; each Begin must be followed
// by its End before the next one.
struct Session {
  VelmoraLibrary lib{};
  int steps = 0;
  int failed = 0;
  uint64_t stepStart = 0;
};

void Begin(Session& s) { s.stepStart = PlatMonotonicMicros(); }

// Ends a step begun with Begin: prints its round-trip time and result.
bool End(Session& s, bool ok, const char* name, const std::string& detail) {
  // The clock gives microseconds, so 12345 prints as 12.3 ms. The caller builds the detail text
  // before End runs, so that formatting is part of the measured time.
  const double ms = static_cast<double>(PlatMonotonicMicros() - s.stepStart) / 1000.0;
  ++s.steps;
  if (!ok) ++s.failed;
  std::printf("%9.1f ms  %-4s %-22s %s\n", ms, ok ? "ok" : "FAIL", name, detail.c_str());
  std::fflush(stdout);
  return ok;
}

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string F(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string F(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 characters is cut off, never written past the buffer.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // With the error_code overload a failed query reads as "not there" instead of throwing.
  return fs::exists(fs::path(path), ec);
}

// The window handle the terminal wrote into its ready file, 0 if none.
uint32_t ReadyWindow(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[600];
  unsigned long window = 0;
  // The last matching line wins. A value that is not a number gives 0, which RunDemo treats as no
  // window and so goes straight to terminating the process.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "window=", 7) == 0) window = std::strtoul(line + 7, nullptr, 10);
  std::fclose(f);
  return static_cast<uint32_t>(window);
}

const char* const kUsage =
    "usage: mtbridge demo [--library PATH] [--show-terminal] [--account N] [--bars N]\n"
    "\n"
    "Starts `mtbridge terminal` for a demo account whose server clock runs two hours\n"
    "ahead, plays a host session against it through the library (login, time-zone\n"
    "shift, quotes, a trade, history, commands), prints every step with its\n"
    "round-trip time, then stops the terminal and checks that the bridge file is gone.\n"
    "Everything lives in a private folder in the temporary directory ($TMPDIR),\n"
    "removed at the end.\n"
    "\n"
    "options:\n"
    "  --library PATH    the library to load (both processes)\n"
    "  --show-terminal   show the terminal's log lines\n"
    "  --account N       the demo account (default: 700000 + the process id)\n"
    "  --bars N          5-minute bars to download (1 to 100000, default 750)\n"
    "  -h, --help        this help\n"
    "\n"
    "exit status: 0 every step succeeded, 1 a step failed or the demo could not start,\n"
    "             2 usage error, 129/130/141/143 ended by SIGHUP/SIGINT/SIGPIPE/SIGTERM\n"
    "             (after stopping the terminal and removing the folder)\n";

int UsageError(const std::string& why) { return mtb::UsageError("demo", why); }

// Plays the host's side from opening the plug-in to closing a trade. A failed login or buy ends
// the session, since later steps need the connection or the trade id; other failures are counted
// and the session goes on. The signal is tested before each step, so a step that has begun still
// gets its result line.
void HostSession(Session& s, const std::string& account) {
  VelmoraLibrary& L = s.lib;
  char name[32] = {0};
  if (mtb::g_endSignal) return;
  Begin(s);
  const int32_t opened = L.brokerOpen(name, OnMessage, OnProgress);
  End(s, opened == 2, "BrokerOpen", F("plug-in \"%s\", result %d", name, opened));

  if (mtb::g_endSignal) return;
  Begin(s);
  char accounts[1024] = {0};
  const int32_t login = L.brokerLogin(account.c_str(), "", "Demo", accounts);
  if (!End(s, login == 1, "BrokerLogin", F("demo account %s, result %d", account.c_str(), login)))
    return;

  if (mtb::g_endSignal) return;
  Begin(s);
  L.brokerCommand(170, 5000);
  // Reads back the 5000 just set through command 170. Only this timeout decides the step; the poll
  // interval is merely printed.
  const double timeout = L.brokerCommand(42, 0), poll = L.brokerCommand(41, 0);
  End(s, timeout == 5000.0, "BrokerCommand 170/41/42", F("timeout %.0f ms, poll interval %.0f ms", timeout, poll));

  // Time zone: the first new server time shows the two-hour difference and
  // corrects the shift; a later one is reported in host time.
  if (mtb::g_endSignal) return;
  Begin(s);
  // Messages from the earlier steps are left out of the search for the shift.
  size_t before = g_messages.size();
  std::string shiftText;
  bool corrected = false;
  double server = 0.0, host = 0.0;
  int calls = 0;
  // At most 40 tries with 250 ms between them, so about 10 seconds plus the time of the calls. The
  // sleep also runs once after the successful try and counts in the step's time.
  for (int i = 0; i < 40 && !corrected; ++i, PlatSleepMs(250)) {
    host = OleNow();
    double t = host;
    const int32_t r = L.brokerTime(&t);
    ++calls;
    // The prefix has 21 characters, so position 22 starts after the separator that follows it. If
    // several shift messages arrive, the last one is kept.
    for (size_t k = before; k < g_messages.size(); ++k)
      if (g_messages[k].rfind("MT4/5 time zone shift", 0) == 0) shiftText = g_messages[k].substr(22);
    // A changed t shows that the library wrote a time, and being within 60 seconds of the host's
    // shows that the shift was applied. In days the limit is about 0.0007, whereas an uncorrected
    // two-hour difference would be about 0.083.
    if (r == 2 && t != host && std::fabs(t - host) < 60.0 / 86400.0) {
      server = t;
      corrected = true;
    }
  }
  // The step needs both signs: a corrected time and the message announcing the shift.
  End(s, corrected && !shiftText.empty(), "BrokerTime",
      F("server clock +02:00, detected shift %s h after %d calls; server time %s (host %s, UTC)",
        shiftText.empty() ? "?" : shiftText.c_str(), calls, Iso(server).c_str(), Iso(host).c_str()));

  const char* assets[] = {"EUR/USD", "GBP/USD", "USD/JPY"};
  // This pass gives only the name and null for the outputs, which subscribes the symbol; the
  // prices are read in a second pass once all three are subscribed.
  for (const char* a : assets) {
    if (mtb::g_endSignal) return;
    Begin(s);
    const int32_t r = L.brokerAsset(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    End(s, r == 1, "BrokerAsset subscribe", F("%s result %d", a, r));
  }
  if (mtb::g_endSignal) return;
  Begin(s);
  const int32_t unknown = L.brokerAsset("XYZ/ABC", nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  // Here a result of 0 is the success: an unknown symbol has to be refused.
  End(s, unknown == 0, "BrokerAsset subscribe", F("XYZ/ABC result %d (refused by the terminal, as it should)", unknown));
  for (const char* a : assets) {
    if (mtb::g_endSignal) return;
    Begin(s);
    double price = 0, spread = 0, volume = 0, point = 0, pointValue = 0, units = 0, margin = 0,
           swapLong = 0, swapShort = 0;
    const int32_t r = L.brokerAsset(a, &price, &spread, &volume, &point, &pointValue, &units,
                                    &margin, &swapLong, &swapShort);
    End(s, r == 1 && price > 0, "BrokerAsset read",
        F("%s bid %.5f spread %.5f point %g point value %g units %g margin %g swap %g/%g volume %g", a,
          price, spread, point, pointValue, units, margin, swapLong, swapShort, volume));
  }

  if (mtb::g_endSignal) return;
  Begin(s);
  double balance = 0, equity = 0, used = 0;
  int32_t r = L.brokerAccount(nullptr, &balance, &equity, &used);
  End(s, r == 1 && balance > 0, "BrokerAccount", F("balance %.2f equity %.2f margin %.2f", balance, equity, used));

  if (mtb::g_endSignal) return;
  Begin(s);
  double price = 0;
  const int32_t id = L.brokerBuy("EUR/USD", 10, 0.0050, &price);
  // Without a trade id the remaining steps have nothing to work on, so the session ends here.
  if (!End(s, id > 0, "BrokerBuy", F("EUR/USD 10 units (0.10 lot), stop 0.0050: trade %d at %.5f", id, price)))
    return;

  if (mtb::g_endSignal) return;
  Begin(s);
  double open = 0, current = 0, profit = 0, swap = 0;
  r = L.brokerTrade(id, &open, &current, &profit, &swap);
  // A result of 10 means that all units bought are still open. The prices are compared exactly, so
  // the terminal has to report the very fill price that BrokerBuy returned.
  End(s, r == 10 && open == price, "BrokerTrade",
      F("trade %d: %d open at %.5f, now %.5f, profit %.2f, swap %.2f", id, r, open, current, profit, swap));

  if (mtb::g_endSignal) return;
  Begin(s);
  // The stop is a price here, while BrokerBuy took a distance: a trade filled at 1.10000 gets its
  // stop at 1.09700.
  r = L.brokerStop(id, price - 0.0030);
  End(s, r == 1, "BrokerStop", F("trade %d stop to %.5f: result %d", id, price - 0.0030, r));

  if (mtb::g_endSignal) return;
  Begin(s);
  r = L.brokerAccount(nullptr, &balance, &equity, &used);
  // Margin is in use only while the trade is open, so this check has to come before the closing
  // loop.
  End(s, r == 1 && used > 0, "BrokerAccount", F("balance %.2f equity %.2f margin %.2f", balance, equity, used));

  // The parts add up to the 10 units bought, so the first close is partial and the second ends the
  // trade.
  const int32_t parts[] = {4, 6};
  for (int32_t part : parts) {
    if (mtb::g_endSignal) return;
    Begin(s);
    double close = 0, cost = 0, pnl = 0;
    int32_t fill = 0;
    r = L.brokerSell2(id, part, 0.0, &close, &pnl, &cost, &fill);
    // The trade has to keep its id through a partial close, because the second pass uses the same
    // one.
    End(s, r == id && fill == part, part == 4 ? "BrokerSell2 partial" : "BrokerSell2 full",
        F("trade %d close %d: result %d, closed %d at %.5f, profit %.2f, swap %.2f", id, part, r, fill,
          close, pnl, cost));
    if (mtb::g_endSignal) return;
    Begin(s);
    r = L.brokerTrade(id, &open, &current, &profit, &swap);
    // After closing 4 of 10 units, 6 remain open. Once the rest is closed the expected result is
    // -10, the negative of the full size.
    const int32_t expect = part == 4 ? 6 : -10;
    End(s, r == expect, "BrokerTrade",
        F("trade %d: result %d (%s), profit %.2f", id, r, r > 0 ? "still open" : "closed", profit));
  }
}

// Downloads the wanted number of bars backwards in time, in batches, then checks the joined list
// for spacing, price order and length. A bad batch, a gap or a signal makes it one failed step.
bool History(Session& s, int wanted) {
  VelmoraLibrary& L = s.lib;
  Begin(s);
  std::vector<VelmoraBar> all;
  std::vector<VelmoraBar> batch(300);
  const double period = 5.0 / 1440.0;
  double end = OleNow();
  int calls = 0;
  bool ok = true;
  while (static_cast<int>(all.size()) < wanted && !mtb::g_endSignal) {
    // The default of 750 bars is fetched as 300, 300 and 150 when each batch comes back full. A
    // shorter batch is accepted and the loop asks again for the rest.
    const int want = std::min(300, wanted - static_cast<int>(all.size()));
    const double start = end - want * period;
    const int32_t n = L.brokerHistory2("EUR/USD", start - period, end, 5, want, batch.data());
    ++calls;
    // The upper bound also protects the copy below, since batch has room for 300 bars only. No
    // bars at all ends the download, as the next request would be the same.
    if (n <= 0 || n > want) {
      ok = false;
      break;
    }
    // Batches arrive newest first, so appending keeps the whole list descending and back() is the
    // oldest bar, from which the next request's end is taken.
    all.insert(all.end(), batch.begin(), batch.begin() + n);
    end = all.back().time - 1.0 / 86400.0;  // just before the oldest bar so far
  }
  // Newest first, one bar every five minutes, no gaps or duplicates where
  // the batches meet.
  for (size_t i = 1; ok && i < all.size(); ++i)
    if (std::fabs((all[i - 1].time - all[i].time) - period) > 0.5 / 86400.0) ok = false;
  // in0 to in3 are open, high, low and close, as the detail text below prints them. The condition
  // is written as a negated "all hold", so a NaN price fails it too.
  for (const VelmoraBar& b : all)
    if (!(b.in1 >= b.in0 && b.in1 >= b.in3 && b.in2 <= b.in0 && b.in2 <= b.in3)) ok = false;
  // A download cut short by a signal passes the checks above but has too few bars, so it fails
  // here.
  ok = ok && static_cast<int>(all.size()) == wanted;
  std::string detail = F("EUR/USD M5: %d bars in %d calls", static_cast<int>(all.size()), calls);
  if (!all.empty())
    detail += F(", %s .. %s, newest O %.5f H %.5f L %.5f C %.5f", Iso(all.back().time).c_str(),
                Iso(all.front().time).c_str(), all.front().in0, all.front().in1, all.front().in2,
                all.front().in3);
  return End(s, ok, "BrokerHistory2", detail);
}

// Sends commands whose answers can be predicted and compares them. Pointers travel as integers in
// the second argument, and the data behind them is static, so it outlives the call.
void Commands(Session& s) {
  VelmoraLibrary& L = s.lib;
  if (mtb::g_endSignal) return;
  Begin(s);
  static const char kText[] = "hello from the demo host";
  double r = L.brokerCommand(180, reinterpret_cast<intptr_t>(kText));
  End(s, r == 1.0, "BrokerCommand 180", F("text for the expert: result %g", r));

  if (mtb::g_endSignal) return;
  Begin(s);
  r = L.brokerCommand(1000, 0);
  End(s, r > 0, "BrokerCommand 1000", F("balance %.2f", r));

  if (mtb::g_endSignal) return;
  Begin(s);
  r = L.brokerCommand(1006, 0);
  // 120 minutes is the "+02:00" that RunDemo passes to the terminal on its command line.
  End(s, r == 120.0, "BrokerCommand 1006", F("server offset %g minutes", r));

  if (mtb::g_endSignal) return;
  Begin(s);
  static const double kArray[4] = {1.5, 2.5, 3.5, 4.5};
  r = L.brokerCommand(281, reinterpret_cast<intptr_t>(kArray));
  // All four numbers and their sum are exact in binary, so comparing with == is sound.
  End(s, r == 12.0, "BrokerCommand 281", F("sum of {1.5, 2.5, 3.5, 4.5} = %g", r));

  if (mtb::g_endSignal) return;
  Begin(s);
  static const char kLog[] = "note for the terminal log";
  r = L.brokerCommand(188, reinterpret_cast<intptr_t>(kLog));
  End(s, r == static_cast<double>(std::strlen(kLog)), "BrokerCommand 188", F("text logged, length %g", r));
}

}  // namespace

// Runs the whole demo: options, private folder, terminal process, host session, shutdown and
// cleanup. Up to the creation of the folder it may simply return; after that every path has to run
// on to the end, where the terminal is stopped and the folder removed.
int RunDemo(int argc, char** argv) {
  const char* library = nullptr;
  bool showTerminal = false;
  // Process id 123456 gives account 723456. The account is part of the bridge file's name, so
  // demos running side by side normally get different files.
  std::string account = std::to_string(700000 + PlatProcessId() % 100000);
  int32_t bars = 750;
  mtb::ArgCursor cur{argc, argv};
  std::string why;
  while (!cur.Done()) {
    if (cur.Help(kUsage)) return 0;
    const std::string a(cur.Peek());
    if (a == "--show-terminal") {
      showTerminal = true;
      ++cur.i;
    } else if (a == "--library") {
      if (!(library = cur.Value("the library file", &why))) return UsageError(why);
    } else if (a == "--account") {
      const char* v = cur.Account(&why);
      if (!v) return UsageError(why);
      account = v;
    } else if (a == "--bars") {
      if (!cur.Whole32(1, 100000, &bars, &why)) return UsageError(why);
    } else {
      return UsageError(mtb::NotTaken(a));
    }
  }

  // A private folder in the temporary directory for the bridge file,
  // shared with the terminal through the environment. No usable temporary
  // directory is an error: the demo never falls back to the current folder.
  std::error_code ec;
  // The error_code overload reports a missing directory through ec, so the message below can be
  // printed instead of an exception ending the program.
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty() || !temp.is_absolute()) {
    const char* env = std::getenv("TMPDIR");
    std::fprintf(stderr, "mtbridge demo: no usable temporary directory%s%s%s: %s\n", env ? " (TMPDIR=" : "",
                 env ? env : "", env ? ")" : "", ec ? ec.message().c_str() : "not an absolute path");
    return 1;
  }
  const fs::path dir = temp / ("mtbridge-demo-" + std::to_string(PlatProcessId()));
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "mtbridge demo: cannot create %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 1;
  }
  // There is now a folder to remove, so a signal may no longer end the process directly; it is
  // recorded in g_endSignal and the code below winds down.
  mtb::CatchEndSignals();
  const std::string dirText = dir.string();
  // These have to be set before the terminal starts, because it inherits them, and before
  // PlatTempPath is asked below. POSIX systems look at TMPDIR, Windows at TMP and TEMP.
  PlatSetEnv("TMPDIR", dirText.c_str());
  PlatSetEnv("TMP", dirText.c_str());
  PlatSetEnv("TEMP", dirText.c_str());
  char tempText[512] = {0};
  PlatTempPath(tempText, sizeof tempText);
  // No separator is added, so this relies on PlatTempPath's text ending with one.
  const std::string bridge = std::string(tempText) + "mt4sock03" + account + ".sys";
  const std::string ready = (dir / "terminal.ready").string();

  std::printf("mtbridge demo: terminal and host on one machine\n");
  std::printf("  temporary directory %s\n  bridge file %s\n\n", dirText.c_str(), bridge.c_str());
  // The array only borrows its strings: account, ready and the library argument must stay
  // unchanged until the process has started. The last option is a limit of 300000 ms, five
  // minutes.
  std::vector<const char*> args = {g_argv0, "terminal", "--account", account.c_str(),
                                   "--label", "mtbridge demo terminal", "--server-offset", "+02:00",
                                   "--ready-file", ready.c_str(), "--exit-after-ms", "300000"};
  if (!showTerminal) args.push_back("--quiet");
  if (library) {
    args.push_back("--library");
    args.push_back(library);
  }
  // The null ends the list, so it has to come after the optional arguments.
  args.push_back(nullptr);

  Session s;
  Begin(s);
  PlatProcess* terminal = PlatProcessStart(args.data());
  bool up = terminal != nullptr;
  int32_t code = 0;
  // The ready file is the sign that the terminal is up. The wait is at most 300 sleeps of 50 ms,
  // about 15 seconds, and ends early on a signal or when the process has already exited.
  for (int i = 0; up && !Exists(ready); ++i) {
    if (i >= 300 || mtb::g_endSignal || PlatProcessWait(terminal, 0, &code) == 1) up = false;
    else PlatSleepMs(50);
  }
  End(s, up, "start terminal",
      up ? F("mtbridge terminal --account %s --server-offset +02:00: ready", account.c_str())
         : std::string("the terminal did not come up"));

  if (up) {
    std::string loadError;
    if (LoadVelmora(library, g_argv0, &s.lib, &loadError)) {
      HostSession(s, account);
      // The download and the commands run only after a session without failures. The signal is
      // tested here because History has no test before its first step; Commands makes its own.
      if (s.failed == 0 && !mtb::g_endSignal) History(s, bars);
      if (s.failed == 0) Commands(s);
      Begin(s);
      // Null arguments log out. This runs after failures and signals too, and the BrokerTime call
      // that follows has to return 0 to show that the connection is really closed.
      const int32_t out = s.lib.brokerLogin(nullptr, nullptr, nullptr, nullptr);
      double t = OleNow();
      const int32_t alive = s.lib.brokerTime(&t);
      End(s, out == 0 && alive == 0, "BrokerLogin logout", F("result %d, BrokerTime afterwards %d", out, alive));
    } else {
      std::fprintf(stderr, "mtbridge demo: %s\n", loadError.c_str());
      // No step was timed here, so the failure is counted by hand to make the exit status 1.
      ++s.failed;
    }
  }

  // Tests the process rather than up: a terminal that started but never became ready must be
  // stopped as well.
  if (terminal) {
    Begin(s);
    // The stop message lets it detach (MT4DeInit) on every platform; a
    // terminate is the fallback, and a kill the last resort.
    const uint32_t window = ReadyWindow(ready);
    // The chain stops at the first failure: no window, message not posted, or no exit within 10
    // seconds.
    bool stopped = window != 0 &&
                   PlatPostWake(window, PlatRegisterWakeMessage("mtbridge_Stop_Message"), 0, 0) == 1 &&
                   PlatProcessWait(terminal, 10000, &code) == 1;
    if (!stopped) {
      PlatProcessTerminate(terminal);
      stopped = PlatProcessWait(terminal, 10000, &code) == 1;
    }
    // The kill leaves stopped false, so the step is reported as failed even though the process
    // ends. In the worst case the three waits add up to 25 seconds.
    if (!stopped) {
      PlatProcessKill(terminal);
      PlatProcessWait(terminal, 5000, &code);
    }
    // Checked after the terminal's exit, which should delete the file, and before remove_all,
    // which would hide one left behind.
    const bool gone = !Exists(bridge);
    End(s, stopped && code == 0 && gone, "stop terminal",
        F("%s, exit status %d, bridge file %s", stopped ? "stopped" : "did not stop, killed", code,
          gone ? "deleted" : "still there"));
    PlatProcessFree(terminal);
  }
  // A failure to remove the folder is reported but does not change the exit status.
  fs::remove_all(dir, ec);
  if (ec) std::fprintf(stderr, "mtbridge demo: cannot remove %s: %s\n", dirText.c_str(), ec.message().c_str());
  // A signal takes precedence over the step results: SIGINT, number 2, gives status 130.
  if (mtb::g_endSignal) {
    std::fprintf(stderr, "mtbridge demo: ended by signal %d after %d steps; terminal stopped, %s removed\n",
                 static_cast<int>(mtb::g_endSignal), s.steps, dirText.c_str());
    return 128 + mtb::g_endSignal;
  }
  std::printf("\nmtbridge demo: %d of %d steps succeeded\n", s.steps - s.failed, s.steps);
  return s.failed == 0 && s.steps > 0 ? 0 : 1;
}
