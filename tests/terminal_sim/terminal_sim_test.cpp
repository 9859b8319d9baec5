// The host side against `mtbridge terminal` in a second process: this test
// loads the built library by its path and calls its Broker... exports, the
// terminal process loads the same library and plays the bridge expert.
// Every test has its own temporary directory (so its own bridge file) and
// reads the terminal's JSON log to see what the expert was handed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reliability/fixture.h"

namespace {

namespace fs = std::filesystem;

using rel::Api;
using rel::Contains;
using rel::CountOf;
using rel::g_events;
using rel::kDay;
using rel::kOleEpoch1970;
using rel::NativePath;
using rel::OleNow;
using rel::WaitFor;

class TerminalSim : public rel::TwoProcess {
 protected:
  TerminalSim() : TwoProcess("termsim") {}

  void SetUp() override {
    TwoProcess::SetUp();
    term_.label = "sim terminal";
    term_.exitAfterMs = "120000";
  }

  // Starts the terminal for this test's account; true once it is ready.
  bool Start(std::vector<std::string> extra = {}, bool real = false) {
    // The expert flavour, when this run is for one (else the build's default).
    if (const char* flavour = std::getenv("MTBRIDGE_FLAVOUR"))
      extra.insert(extra.begin(), {"--flavour", flavour});
    return term_.Start(extra, real);
  }

  // Logs in with a short timeout for every later exchange.
  bool Login(int timeoutMs = 3000, const char* type = "Demo") {
    char name[32] = {0};
    if (api_.open(name, rel::OnMessage, nullptr) != 2) return false;
    if (api_.login(term_.account.c_str(), "", type, nullptr) != 1) return false;
    api_.command(170, timeoutMs);
    return true;
  }
};

// --- attach, login, detach ----------------------------------------------------

TEST_F(TerminalSim, LoginIsAnnouncedAndStopDeletesTheBridge) {
  for (const bool real : {false, true}) {
    SCOPED_TRACE(real ? "real" : "demo");
    ASSERT_TRUE(Start({}, real));
    ASSERT_TRUE(fs::exists(Bridge(real)));
    g_events.messages.clear();
    ASSERT_TRUE(Login(3000, real ? "Real" : "DEMO"));
    EXPECT_TRUE(Contains(g_events.messages, "Pellmar.dll V4.23"));
    EXPECT_TRUE(Contains(g_events.messages, "sim terminal  connected"));
    EXPECT_TRUE(term_.LogHas(R"("event":"notice","code":160,"text":"Velmora Connected / Dll V4.23")"));
    EXPECT_TRUE(term_.LogHas(R"("event":"answer","code":160,"values":[1,0,0,0,0])"));

    api_.login(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(term_.LogHas(R"("event":"notice","code":160,"text":"Velmora Disconnected!")"));
    EXPECT_EQ(term_.Stop(), 0);
    EXPECT_FALSE(fs::exists(Bridge(real)));
    EXPECT_TRUE(term_.LogHas(R"("event":"deinit","result":0)"));
    std::error_code ec;
    fs::remove(term_.log, ec);
    fs::remove(term_.ready, ec);
  }
}

#ifndef _WIN32
TEST_F(TerminalSim, TerminateSignalDetachesCleanly) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login());
  api_.login(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(term_.Stop(true), 143);  // 128 + SIGTERM, as shells report it
  EXPECT_FALSE(fs::exists(Bridge()));
  EXPECT_TRUE(term_.LogHas(R"("event":"exit","status":143,"reason":"SIGTERM")"));
}
#endif

TEST_F(TerminalSim, TimeLimitStopsCleanlyAndHostSeesTheBridgeGo) {
  ASSERT_TRUE(Start({"--exit-after-ms", "1500"}));
  ASSERT_TRUE(Login());
  double t = OleNow();
  EXPECT_EQ(api_.time(&t), 2);
  EXPECT_EQ(term_.WaitExit(20000), 0);
#ifndef _WIN32
  // Windows keeps a file that a host still maps; the deletion then fails.
  EXPECT_FALSE(fs::exists(Bridge()));
#endif
  // magic was cleared before the file went: the attached host sees it dead.
  t = OleNow();
  EXPECT_EQ(api_.time(&t), 0);
  EXPECT_EQ(api_.buy("EUR/USD", 1, 0.0, nullptr), 0);
}

TEST_F(TerminalSim, LoginWithoutStatusTimesOut) {
  ASSERT_TRUE(Start({"--fault", "stop-status:0"}));
  char name[32];
  // The sign-of-life wait ends after ten poll cycles.
  g_events.onProgress = [](int32_t) { return g_events.Calls() + 1 < 10 ? 1 : 0; };
  ASSERT_EQ(api_.open(name, rel::OnMessage, rel::OnProgress), 2);
  EXPECT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 0);
  EXPECT_TRUE(Contains(g_events.messages, "MT4/5 bridge timeout! Check Velmora EA setup "));
  EXPECT_EQ(g_events.Calls(), 10);
}

TEST_F(TerminalSim, CommandLineErrorsAndFailedAttach) {
  const std::string tool = NativePath(MTBRIDGE_PATH);
  const std::string lib = NativePath(VELMORA_LIBRARY_PATH);
  const std::string missing = (fs::path(tmp_.dir) / "no-such-dir").string();
  struct Case {
    std::vector<std::string> args;
    const char* tmpdir;  // null: this test's directory
    int status;
  };
  const Case cases[] = {
      {{}, nullptr, 2},                                       // no account
      {{"--account", "12x"}, nullptr, 2},
      {{"--account", "1", "--fault", "drop"}, nullptr, 2},
      {{"--account", "1", "--fault", "late:175"}, nullptr, 2},
      {{"--account", "1", "--fault", "burn:175"}, nullptr, 2},
      {{"--account", "1", "--symbols", "EUR/USD"}, nullptr, 2},
      {{"--account", "1", "--server-offset", "2:00"}, nullptr, 2},
      {{"--account", "1", "--tick-ms", "0"}, nullptr, 2},
      {{"--account", "1", "--bogus"}, nullptr, 2},
      {{"--account", "1", "--flavour", "mt6"}, nullptr, 2},
      {{"--account", "1", "--exit-after-ms", "0"}, nullptr, 0},
      {{"--account", "1", "--exit-after-ms", "0"}, missing.c_str(), 1},  // MT4Init cannot open
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    rel::UseTempDir(c.tmpdir ? c.tmpdir : tmp_.dir);
    std::vector<std::string> args = {tool, "terminal", "--quiet", "--library", lib};
    args.insert(args.end(), c.args.begin(), c.args.end());
    term_.proc = rel::StartProcess(args);
    ASSERT_NE(term_.proc, nullptr);
    EXPECT_EQ(term_.WaitExit(20000), c.status);
  }
  rel::UseTempDir(tmp_.dir);
}

// --- status, quotes, account -----------------------------------------------------

TEST_F(TerminalSim, StatusGivesAccountFiguresAndServerTime) {
  ASSERT_TRUE(Start({"--balance", "2500"}));
  ASSERT_TRUE(Login());
  double balance = -1, equity = -1, margin = -1;
  ASSERT_EQ(api_.account(nullptr, &balance, &equity, &margin), 1);
  EXPECT_EQ(balance, 2500.0);
  EXPECT_EQ(equity, 2500.0);
  EXPECT_EQ(margin, 0.0);
  // Server offset 0: once a new server second arrives the host is handed
  // the server time, within a few seconds of its own clock.
  double t = 0;
  ASSERT_TRUE(WaitFor([&] {
    const double now = OleNow();
    t = now;
    return api_.time(&t) == 2 && t != now;
  }));
  EXPECT_NEAR(t, OleNow(), 5.0 / kDay);
  EXPECT_EQ(api_.command(1005, 0), 100.0);
}

TEST_F(TerminalSim, QuotesFollowTheSymbolList) {
  ASSERT_TRUE(Start({"--symbols", "EURUSD,USDJPY,XAUUSD,ABCDEF"}));
  ASSERT_TRUE(Login());
  struct Case {
    const char* asset;
    int32_t subscribed;
    double point;
  };
  const Case cases[] = {
      {"EUR/USD", 1, 1e-5}, {"USDJPY", 1, 1e-3},  {"XAU/USD", 1, 1e-2},
      {"ABCDEF", 1, 1e-5},  {"GBP/USD", 0, 0.0},  {"NOT/SERVED", 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    EXPECT_EQ(api_.Subscribe(c.asset), c.subscribed);
    double out[9];
    for (double& v : out) v = -12345.0;
    const int32_t r = api_.asset(c.asset, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                 &out[6], &out[7], &out[8]);
    ASSERT_EQ(r, c.subscribed);
    if (!r) {
      EXPECT_EQ(out[0], -12345.0);  // nothing written for a refused asset
      continue;
    }
    const double bid = out[0], spread = out[1], volume = out[2], point = out[3],
                 pointValue = out[4], units = out[5], margin = out[6];
    EXPECT_GT(bid, 0.0);
    EXPECT_DOUBLE_EQ(point, c.point);
    EXPECT_GT(spread, 0.0);
    // The spread is a whole number of points.
    EXPECT_NEAR(spread / point, std::round(spread / point), 1e-6);
    EXPECT_GT(volume, 0.0);
    EXPECT_GT(units, 0.0);
    EXPECT_GT(pointValue, 0.0);
    EXPECT_GT(margin, 0.0);
  }
  // The refusal is logged once, with the name as the expert saw it.
  EXPECT_TRUE(term_.LogHas(R"("event":"quote","code":170,"text":"NOTSERVED","values":[-1,)"));
}

// --- orders ----------------------------------------------------------------------

TEST_F(TerminalSim, TradeLifecycle) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login());
  ASSERT_EQ(api_.Subscribe("EUR/USD"), 1);
  double price = 0;
  const int32_t id = api_.buy("EUR/USD", 10, 0.0050, &price);
  ASSERT_GT(id, 0);
  EXPECT_GT(price, 0.5);
  EXPECT_TRUE(term_.LogHas(R"("event":"request","code":174,"text":"EURUSD","values":[10,0.005,0,42380])"));
  double price2 = 0;
  const int32_t id2 = api_.buy("USD/JPY", 3, 0.0, &price2);
  EXPECT_EQ(id2, id + 1);
  EXPECT_GT(price2, 50.0);

  double open = 0, current = 0, profit = 0, swap = 0;
  EXPECT_EQ(api_.trade(id, &open, &current, &profit, &swap), 10);
  EXPECT_EQ(open, price);
  EXPECT_GT(current, 0.0);
  double balance = 0, equity = 0, margin = 0;
  ASSERT_TRUE(WaitFor([&] {
    api_.account(nullptr, &balance, &equity, &margin);
    return margin > 0;
  }));
  EXPECT_EQ(balance, 10000.0);

  // Stop change: a level below the bid is taken, one above it refused.
  EXPECT_EQ(api_.stop(id, price - 0.0030), 1);
  EXPECT_TRUE(term_.LogHas(R"("event":"answer","code":178,"values":[1,)"));
  api_.stop(id, price + 1.0);
  EXPECT_TRUE(term_.LogHas(R"("event":"answer","code":178,"values":[0,)"));

  // Partial, then full close; the trade id is the result of both.
  double closePrice = 0, closeProfit = 0, closeSwap = 0;
  int32_t filled = 0;
  EXPECT_EQ(api_.sell(id, 4, 0.0, &closePrice, &closeProfit, &closeSwap, &filled), id);
  EXPECT_EQ(filled, 4);
  EXPECT_GT(closePrice, 0.0);
  EXPECT_EQ(api_.trade(id, &open, &current, &profit, &swap), 6);
  EXPECT_EQ(api_.sell(id, 100, 0.0, &closePrice, &closeProfit, &closeSwap, &filled), id);
  EXPECT_EQ(filled, 6);
  EXPECT_EQ(api_.trade(id, &open, &current, &profit, &swap), -10);
  EXPECT_EQ(current, closePrice);
  // A closed trade cannot be closed again; an unknown one has no figures.
  filled = -7;
  EXPECT_EQ(api_.sell(id, 1, 0.0, nullptr, nullptr, nullptr, &filled), 0);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(api_.trade(id + 100, &open, nullptr, nullptr, nullptr), 0);

  // The realised profit went to the balance.
  ASSERT_TRUE(WaitFor([&] {
    api_.account(nullptr, &balance, &equity, &margin);
    return balance != 10000.0;
  }));
  EXPECT_EQ(api_.command(1004, 0), 1.0);  // the USD/JPY trade is still open
}

TEST_F(TerminalSim, StopLevelAtTheBidClosesTheTrade) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login());
  // One point below the ask lies inside the ten-point spread: the stop is
  // hit on the next tick and the trade closes at the stop level.
  double price = 0;
  const int32_t id = api_.buy("EUR/USD", 5, 0.00001, &price);
  ASSERT_GT(id, 0);
  double open = 0, close = 0, profit = 0, swap = 0;
  ASSERT_TRUE(WaitFor([&] { return api_.trade(id, &open, &close, &profit, &swap) == -5; }));
  EXPECT_TRUE(term_.LogHas(R"("event":"stop","values":[)" + std::to_string(id) + "]"));
  EXPECT_NEAR(close, price - 0.00001, 1e-9);
  EXPECT_NEAR(profit, -0.00001 * 1000 * 5, 1e-9);
  double balance = 0;
  api_.account(nullptr, &balance, nullptr, nullptr);
  EXPECT_NEAR(balance, 10000.0 + profit, 1e-9);
}

TEST_F(TerminalSim, BadBuysAreRefused) {
  ASSERT_TRUE(Start({"--balance", "500"}));
  ASSERT_TRUE(Login());
  struct Case {
    const char* asset;
    int32_t amount;
  };
  const Case cases[] = {
      {"EUR/USD", 0},      {"EUR/USD", -5},  {"EUR/USD", 10001},
      {"NOT/SERVED", 10},  {"EUR/USD", 9000},  // margin above the free margin of 500
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asset) + " " + std::to_string(c.amount));
    double price = -1;
    EXPECT_EQ(api_.buy(c.asset, c.amount, 0.0, &price), 0);
  }
  EXPECT_EQ(api_.command(1004, 0), 0.0);
  EXPECT_GT(api_.buy("EUR/USD", 1, 0.0, nullptr), 0);
}

// --- history ---------------------------------------------------------------------

TEST_F(TerminalSim, HistoryBarsForEveryPeriod) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login());
  const int periods[] = {1, 5, 15, 30, 60, 240, 1440};
  std::vector<VelmoraBar> bars(300), again(300);
  for (int p : periods) {
    SCOPED_TRACE(p);
    const double step = p / 1440.0;
    const double end = OleNow(), start = end - 400 * step;
    const int32_t n = api_.history("EUR/USD", start, end, p, 300, bars.data());
    ASSERT_EQ(n, 300);
    for (int i = 0; i < n; ++i) {
      const VelmoraBar& b = bars[i];
      const double secs = std::round((b.time - kOleEpoch1970) * kDay);
      EXPECT_EQ(std::fmod(secs, p * 60.0), 0.0) << i;  // aligned to the period
      EXPECT_LE(b.time + step, end + 1.0 / kDay) << i;  // completed bars only
      EXPECT_GE(b.time, start - 1.0 / kDay) << i;
      if (i > 0) {
        EXPECT_NEAR(bars[i - 1].time - b.time, step, 0.5 / kDay) << i;  // newest first
      }
      EXPECT_GE(b.in1, std::max(b.in0, b.in3)) << i;
      EXPECT_LE(b.in2, std::min(b.in0, b.in3)) << i;
      EXPECT_GT(b.in5, 0.0f) << i;
      EXPECT_GT(b.in6, 0.0f) << i;
    }
    // The same range gives the same bars, byte for byte.
    ASSERT_EQ(api_.history("EUR/USD", start, bars[0].time + 1.0 / kDay, p, 300, again.data()), 300);
    EXPECT_EQ(std::memcmp(bars.data(), again.data(), 300 * sizeof(VelmoraBar)), 0);
  }
  // Fewer bars than asked for when the range is short or the count small;
  // none for an unknown symbol.
  // Half a minute past a minute two minutes ago: the range holds seven
  // completed one-minute bars, away from any boundary.
  const double minute = std::floor((OleNow() - kOleEpoch1970) * 1440.0);
  const double end = kOleEpoch1970 + (minute - 2 + 0.5) / 1440.0;
  EXPECT_EQ(api_.history("EUR/USD", end - 7 * 60.0 / kDay, end, 1, 300, bars.data()), 7);
  EXPECT_EQ(api_.history("EUR/USD", end - 1.0, end, 1, 25, bars.data()), 25);
  EXPECT_EQ(api_.history("NOT/SERVED", end - 1.0, end, 1, 25, bars.data()), 0);
}

// --- forwarded commands ------------------------------------------------------------

TEST_F(TerminalSim, ForwardedCommands) {
  ASSERT_TRUE(Start({"--balance", "1234.5", "--server-offset", "-03:30"}));
  ASSERT_TRUE(Login());
  static const double k281[4] = {1.5, 2.5, 3.5, 4.5};
  static const double k3000[8] = {1, 2, 3, 4, 5, 6, 7, 8.25};
  static const char kText[] = "written to the expert log";
  struct Case {
    int32_t command;
    intptr_t parameter;
    double expected;
  };
  const Case cases[] = {
      {1000, 0, 1234.5},
      {1001, 0, 1234.5},
      {1002, 0, 0.0},
      {1005, 0, 100.0},
      {1006, 0, -210.0},
      {1010, 77, 77.0},
      {1010, -1, 4294967295.0},
      {281, reinterpret_cast<intptr_t>(k281), 12.0},
      {3000, reinterpret_cast<intptr_t>(k3000), 36.25},
      {188, reinterpret_cast<intptr_t>(kText), static_cast<double>(sizeof kText - 1)},
      {999, 5, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(api_.command(c.command, c.parameter), c.expected);
  }
  EXPECT_TRUE(term_.LogHas(R"("event":"notice","code":179,"text":"written to the expert log")"));
  static const char kNote[] = "note for the expert";
  EXPECT_EQ(api_.command(180, reinterpret_cast<intptr_t>(kNote)), 1.0);
  EXPECT_TRUE(term_.LogHas(R"("event":"notice","code":160,"text":"note for the expert")"));
}

// --- time-zone shift -------------------------------------------------------------

struct ShiftCase {
  const char* offset;
  const char* message;  // number text of the shift message, null for none
  int shiftHours;       // what the host applies to server times
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << "offset " << c.offset; }

class TerminalShift : public TerminalSim, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(TerminalShift, DetectedAndAppliedToBars) {
  const ShiftCase& c = GetParam();
  ASSERT_TRUE(Start({"--server-offset", c.offset}));
  ASSERT_TRUE(Login());
  // Until the shift is corrected the server time is not handed out; once
  // it is, the host sees the server clock in its own time.
  double t = 0, now = 0;
  ASSERT_TRUE(WaitFor([&] {
    now = OleNow();
    t = now;
    return api_.time(&t) == 2 && t != now;
  }));
  const int offsetMinutes = static_cast<int>(api_.command(1006, 0));
  EXPECT_NEAR(t, now + (offsetMinutes / 60.0 + c.shiftHours) / 24.0, 5.0 / kDay);
  if (c.message) {
    ASSERT_TRUE(Contains(g_events.messages, std::string("MT4/5 time zone shift ") + c.message));
  } else {
    EXPECT_FALSE(Contains(g_events.messages, "MT4/5 time zone shift"));
  }
  // Bar times come in host time: the newest completed hour bar opened
  // within the two hours before the host's (shifted) clock.
  std::vector<VelmoraBar> bars(3);
  const double end = OleNow();
  ASSERT_EQ(api_.history("EUR/USD", end - 1.0, end, 60, 3, bars.data()), 3);
  const double hostServerNow = end + (offsetMinutes / 60.0 + c.shiftHours) / 24.0;
  EXPECT_LE(bars[0].time, hostServerNow - 1.0 / 24.0 + 1.0 / kDay);
  EXPECT_GT(bars[0].time, hostServerNow - 2.0 / 24.0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TerminalShift,
                         ::testing::Values(ShiftCase{"+02:00", "-2", -2}, ShiftCase{"-03:00", "3", 3},
                                           ShiftCase{"+05:50", "-6", -6}, ShiftCase{"+00:30", nullptr, 0},
                                           ShiftCase{"-00:44", nullptr, 0}));

// --- echo mode ---------------------------------------------------------------------

TEST_F(TerminalSim, EchoAnswersEncodeTheirRequests) {
  ASSERT_TRUE(Start({"--echo"}));
  ASSERT_TRUE(Login());
  ASSERT_EQ(api_.Subscribe("EUR/USD"), 1);
  double price = 0, len = 0, b7 = 0, b1 = 0;
  ASSERT_EQ(api_.asset("EUR/USD", &price, &len, &b7, &b1, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(price, 'E' + 'U' + 'R' + 'U' + 'S' + 'D');
  EXPECT_EQ(len, 6.0);
  EXPECT_EQ(b7, 0.0);  // value 9: byte 7, past the end
  EXPECT_EQ(b1, 'U');  // value 3: byte 1

  for (const int32_t n : {1, 17, 123456, -8}) {
    SCOPED_TRACE(n);
    double o[4] = {0, 0, 0, 0};
    EXPECT_EQ(api_.trade(n, &o[0], &o[1], &o[2], &o[3]), n);
    EXPECT_EQ(o[0], n + 0.25);
    EXPECT_EQ(o[1], n + 0.5);
    EXPECT_EQ(o[2], n + 0.75);
    EXPECT_EQ(o[3], 2.0 * n);
    int32_t fill = 0;
    EXPECT_EQ(api_.sell(n, 3, 0.0, &o[0], &o[1], &o[2], &fill), n);
    EXPECT_EQ(fill, 3);
    EXPECT_EQ(o[0], n + 3.0);
    EXPECT_EQ(o[1], n - 3.0);
    EXPECT_EQ(o[2], n * 3.0);
  }
  double p = 0;
  EXPECT_EQ(api_.buy("EUR/USD", 42, 0.125, &p), 42);
  EXPECT_EQ(p, 0.125 + 6);
  EXPECT_EQ(api_.buy("EUR/USD", -3, 0.0, &p), 0);

  static const double k3000[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const char kText[] = "abc";
  EXPECT_EQ(api_.command(3000, reinterpret_cast<intptr_t>(k3000)), 3036.0);
  EXPECT_EQ(api_.command(1010, 5), 1015.0);
  EXPECT_EQ(api_.command(4001, reinterpret_cast<intptr_t>(kText)), 4004.0);

  std::vector<VelmoraBar> bars(300);
  const double end = OleNow(), start = end - 1.0;
  const int32_t n = api_.history("EUR/USD", start, end, 60, 5, bars.data());
  ASSERT_EQ(n, 5);
  const double endSecs = std::trunc((end - kOleEpoch1970) * kDay);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bars[i].in0, 60.0f);
    EXPECT_EQ(bars[i].in1, static_cast<float>(i));
    EXPECT_EQ(bars[i].in2, 5.0f);
    EXPECT_EQ(bars[i].in3, 6.0f);
    EXPECT_NEAR((bars[i].time - kOleEpoch1970) * kDay, endSecs - i * 3600.0, 1.0);
    EXPECT_NEAR(bars[i].in6, std::fmod(endSecs, 65536.0), 1.0);
  }
}

// --- faults ------------------------------------------------------------------------

// One request kind, done with an argument, giving the host's result.
struct FaultCase {
  const char* name;
  const char* fault;
  std::function<double(Api&, int)> request;
  double (*expected)(int);  // the echo answer for that argument
};

double Same(int n) { return n; }

const FaultCase kFaultCases[] = {
    {"trade", "175", [](Api& a, int n) { return double(a.trade(n, nullptr, nullptr, nullptr, nullptr)); }, Same},
    {"sell", "176", [](Api& a, int n) { return double(a.sell(n, 1, 0, nullptr, nullptr, nullptr, nullptr)); }, Same},
    {"buy", "174", [](Api& a, int n) { return double(a.buy("EUR/USD", n, 0.0, nullptr)); }, Same},
    {"command", "179", [](Api& a, int n) { return a.command(1010, n); }, [](int n) { return 1010.0 + n; }},
    {"history", "172",
     [](Api& a, int n) {
       std::vector<VelmoraBar> bars(300);
       const double end = OleNow();
       return double(a.history("EUR/USD", end - 1.0, end, 60, n, bars.data()));
     },
     Same},
};

TEST_F(TerminalSim, DroppedAnswerGivesTheFailureResultNotAStaleOne) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    // The first request of the code is answered, the second one dropped.
    ASSERT_TRUE(Start({"--echo", "--fault", std::string("drop:") + c.fault + ":1:1"}));
    ASSERT_TRUE(Login(300));
    EXPECT_EQ(c.request(api_, 3), c.expected(3));
    EXPECT_EQ(c.request(api_, 9), 0.0);
    EXPECT_TRUE(term_.LogHas(std::string(R"("event":"fault","code":)") + c.fault + R"(,"fault":"drop")"));
    EXPECT_EQ(c.request(api_, 11), c.expected(11));
    api_.login(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(term_.Stop(), 0);
  }
}

TEST_F(TerminalSim, LateAnswerBeyondTheTimeoutIsNotTaken) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start({"--echo", "--fault", std::string("late:") + c.fault + ":1200:1:1"}));
    ASSERT_TRUE(Login(300));
    EXPECT_EQ(c.request(api_, 3), c.expected(3));
    EXPECT_EQ(c.request(api_, 9), 0.0);
    // Once the late answer has landed, the next request gets its own.
    const std::string late = std::string(R"("event":"answer","code":)") + c.fault;
    ASSERT_TRUE(WaitFor([&] {
      return CountOf(term_.Log(), late) >= 2;
    }));
    EXPECT_EQ(c.request(api_, 11), c.expected(11));
    api_.login(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(term_.Stop(), 0);
  }
}

TEST_F(TerminalSim, LatencyAndDuplicateAnswersStillMatch) {
  const std::vector<std::vector<std::string>> setups = {
      {"--latency-ms", "150"},
      {"--fault", "twice:175", "--fault", "twice:179"},
      {"--fault", "late:175:100"},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup[1]);
    std::vector<std::string> args = {"--echo"};
    args.insert(args.end(), setup.begin(), setup.end());
    ASSERT_TRUE(Start(args));
    ASSERT_TRUE(Login(3000));
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(api_.trade(n, nullptr, nullptr, nullptr, nullptr), n);
      EXPECT_EQ(api_.command(1010, n), 1010.0 + n);
    }
    // Status kept flowing while answers waited.
    double balance = 0;
    EXPECT_EQ(api_.account(nullptr, &balance, nullptr, nullptr), 1);
    EXPECT_EQ(balance, 10000.0);
    api_.login(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(term_.Stop(), 0);
  }
}

TEST_F(TerminalSim, CrashMidRequestLeavesTheBridgeBehind) {
  ASSERT_TRUE(Start({"--fault", "exit-mid:174"}));
  ASSERT_TRUE(Login(500));
  EXPECT_EQ(api_.buy("EUR/USD", 1, 0.0, nullptr), 0);
  EXPECT_EQ(term_.WaitExit(10000), 3);
  // No MT4DeInit: the file stays, still marked live, and nothing answers.
  EXPECT_TRUE(fs::exists(Bridge()));
  EXPECT_EQ(api_.trade(1, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
