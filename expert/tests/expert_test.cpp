// The bridge expert's MQL source, built as C++, over the stand-ins of the
// MQL built-ins. The library's four exports are played by a script: each
// test hands the expert requests as MT4Command would and reads its answers
// off MT4Respond. Every table runs for the MetaTrader 4 and 5 flavours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "expert/expert.h"
#include "expert/standin/mql.h"
#include "tools/mtbridge/market.h"

namespace {

using mqlsim::Flavour;
using mqlsim::TheWorld;
using mqlsim::World;

// Quotes and account figures are computed from the market and a second, so holding the second
// fixed lets a test work out the same numbers the expert must answer with.
constexpr int64_t kNow = 1767000000;  // a server second, fixed
constexpr uint32_t kWindow = 0x1234;

// One scripted host request. FakeCommand returns the code and writes the text and at most ten
// values into the expert's buffers.
struct Request {
  int code;
  std::string text;
  std::vector<double> values;
};
// One answer as the expert gave it. FakeRespond copies ten doubles each time, so the expert has to
// pass an array of at least ten, even for codes that use fewer.
struct Response {
  int code;
  double v[10];
};

// The library as the expert sees it.
struct Script {
  // Zero plays a refused start: FakeInit returns it, and FakeCommand then hands over the refusal
  // text instead of a request.
  int initResult = 1;
  // Neither of the two flags the expert passes (0 and 1), so a value still at -1 proves that
  // MT4Init was not called.
  int initDemo = -1;
  std::string initLabel, initAccount;
  int deinits = 0;
  std::deque<Request> requests;
  std::string refusal;  // the text handed over after a refused MT4Init
  std::vector<Response> responses;
};
// Global because the imports are plain function pointers with no room for a context. SetUp
// replaces it whole, so nothing scripted by one test or table row reaches the next.
Script g_script;

int FakeInit(int demo, const char* label, const char* account) {
  g_script.initDemo = demo;
  g_script.initLabel = label;
  g_script.initAccount = account;
  return g_script.initResult;
}
int FakeDeInit() {
  ++g_script.deinits;
  return 0;
}
// A return of 0 means there is nothing more to serve. The values array is not cleared here: slots
// beyond the request's own values keep whatever the caller had in them.
int FakeCommand(char* text, double* values) {
  if (g_script.initResult == 0) {
    std::snprintf(text, 256, "%s", g_script.refusal.c_str());
    return 0;
  }
  if (g_script.requests.empty()) return 0;
  // Copied, not referenced, because pop_front destroys the queue's element before its text and
  // values are read.
  const Request r = g_script.requests.front();
  g_script.requests.pop_front();
  std::snprintf(text, 256, "%s", r.text.c_str());
  for (size_t i = 0; i < r.values.size() && i < 10; ++i) values[i] = r.values[i];
  return r.code;
}
void FakeRespond(int code, intptr_t, const double* values) {
  Response r{code, {}};
  std::memcpy(r.v, values, sizeof r.v);
  g_script.responses.push_back(r);
}

class ExpertTest : public ::testing::TestWithParam<Flavour> {
 protected:
  // Also called by tests at the top of a table row to get a fresh world. It leaves attached_ and
  // journal_ alone, so a test that counts journal lines clears them itself.
  void SetUp() override {
    g_script = Script();
    TheWorld() = World();
    World& w = TheWorld();
    w.flavour = GetParam();
    w.market.balance = 10000;
    w.login = 123456789012LL;
    w.window = kWindow;
    w.now = kNow;
    w.imports.init = &FakeInit;
    w.imports.deinit = &FakeDeInit;
    w.imports.command = &FakeCommand;
    w.imports.respond = &FakeRespond;
    w.journal = [this](const std::string& line) { journal_.push_back(line); };
    // The order matters: EURUSD lands at index 0, and the tests reach it as symbols[0] or as
    // market index 0.
    for (const char* s : {"EURUSD", "USDJPY", "XAUUSD"}) mqlsim::AddSymbol(w, s);
    expert_ = GetParam() == Flavour::Mt4 ? velmora_expert::Mt4() : velmora_expert::Mt5();
    expert_.load();
  }

  void TearDown() override {
    // Tests that detach the expert themselves set attached_ back to false, so that onDeinit does
    // not run a second time here.
    if (attached_) expert_.onDeinit(mqlsim::REASON_REMOVE);
  }

  bool Mt4() const { return GetParam() == Flavour::Mt4; }

  void Attach() {
    // A failed ASSERT returns from this helper, not from the test. attached_ then stays false and
    // TearDown does not stop an expert that did not start.
    ASSERT_EQ(expert_.onInit(), mqlsim::INIT_SUCCEEDED);
    attached_ = true;
  }

  // One service pass with these requests; the answers other than status.
  std::vector<Response> Pass(std::vector<Request> requests) {
    // Earlier answers are dropped first, so the returned list belongs to this pass alone.
    g_script.responses.clear();
    for (Request& r : requests) g_script.requests.push_back(std::move(r));
    expert_.onTimer();
    // The expert must drain the whole queue in one timer call. A request left over would be
    // answered in the next pass and shift its answers.
    EXPECT_TRUE(g_script.requests.empty());
    std::vector<Response> out;
    // Status goes out under code 171 without being asked for, so it is left out of the count of
    // answers.
    for (const Response& r : g_script.responses)
      if (r.code != 171) out.push_back(r);
    return out;
  }

  // A request answered exactly once, with its own code.
  Response Ask(int code, const std::string& text, std::vector<double> values) {
    const std::vector<Response> got = Pass({{code, text, std::move(values)}});
    EXPECT_EQ(got.size(), 1u) << "request " << code;
    // Zeros stand in for a missing answer, so callers can read v[0] after the failure has been
    // recorded.
    if (got.empty()) return Response{0, {}};
    EXPECT_EQ(got[0].code, code);
    return got[0];
  }

  // Returns the host's trade id, or 0 when the open was refused. The distance is measured down
  // from the ask to the stop, 0 meaning no stop, and the last value becomes the order's magic
  // number.
  double Open(const std::string& asset, double amount, double distance = 0) {
    return Ask(174, asset, {amount, distance, 0, 42380}).v[0];
  }

  int Symbol(const std::string& name) const { return mtb::FindSymbol(TheWorld().market, name.c_str()); }
  // Prices at the world's current second. When a test moves the clock, a quote taken before the
  // move no longer matches the expert's answers.
  mtb::Quote QuoteOf(const std::string& name) const {
    return mtb::QuoteAt(TheWorld().market, Symbol(name), TheWorld().now);
  }

  velmora_expert::Expert expert_{};
  bool attached_ = false;
  std::vector<std::string> journal_;
};

// Runs each test once per flavour and ends its name in Mt4 or Mt5, so a failure shows which build
// of the expert broke.
INSTANTIATE_TEST_SUITE_P(Flavours, ExpertTest, ::testing::Values(Flavour::Mt4, Flavour::Mt5),
                         [](const ::testing::TestParamInfo<Flavour>& i) {
                           return std::string(i.param == Flavour::Mt4 ? "Mt4" : "Mt5");
                         });

// --- start and stop -------------------------------------------------------------

TEST_P(ExpertTest, AttachesWithDemoFlagLabelAndAccountText) {
  struct Case {
    bool demo;
    int flag;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    // A fresh world per row, because the demo flag and the inputs have to be in place before
    // Attach runs onInit.
    SetUp();
    TheWorld().demo = c.demo;
    velmora_expert::Inputs in;
    in.bridgeLabel = std::string(300, 'L');  // longer than the library's 255
    expert_.setInputs(in);
    Attach();
    EXPECT_EQ(g_script.initDemo, c.flag);
    // The login has twelve digits, more than 32 bits can hold, so a login narrowed to an int on
    // its way to the text would show here.
    EXPECT_EQ(g_script.initAccount, "123456789012");
    EXPECT_EQ(g_script.initLabel, std::string(255, 'L'));
    EXPECT_EQ(TheWorld().timerMs, 20);
    expert_.onDeinit(mqlsim::REASON_REMOVE);
    attached_ = false;
  }
}

TEST_P(ExpertTest, DoesNotStartWithoutDllImportsOrWhenRefused) {
  TheWorld().dllsAllowed = false;
  EXPECT_EQ(expert_.onInit(), mqlsim::INIT_FAILED);
  EXPECT_EQ(g_script.initDemo, -1);  // MT4Init never called
  ASSERT_EQ(TheWorld().alerts.size(), 1u);
  EXPECT_NE(TheWorld().alerts[0].find("Allow DLL imports"), std::string::npos);

  // Starts the second scenario with an empty alert list, so the count of one below is again exact.
  SetUp();
  g_script.initResult = 0;
  g_script.refusal = "the bridge of account 123456789012 is held by another terminal";
  EXPECT_EQ(expert_.onInit(), mqlsim::INIT_FAILED);
  ASSERT_EQ(TheWorld().alerts.size(), 1u);
  EXPECT_NE(TheWorld().alerts[0].find(g_script.refusal), std::string::npos);
  // A refused start must leave no timer running, or the expert would go on polling a bridge it
  // does not hold.
  EXPECT_EQ(TheWorld().timerMs, 0);
}

TEST_P(ExpertTest, ReinitialisationKeepsTheBridgeRemovalDetaches) {
  struct Case {
    int reason;
    bool keeps;
  };
  const Case cases[] = {
      {mqlsim::REASON_CHARTCHANGE, true}, {mqlsim::REASON_PARAMETERS, true},
      {mqlsim::REASON_RECOMPILE, true},   {mqlsim::REASON_TEMPLATE, true},
      {mqlsim::REASON_REMOVE, false},     {mqlsim::REASON_CLOSE, false},
      {mqlsim::REASON_ACCOUNT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SetUp();
    Attach();
    const double id = Open("EURUSD", 10);
    ASSERT_EQ(id, 1);
    // Removes the answers of the open, so a 190 found below can have come from onDeinit alone.
    g_script.responses.clear();
    expert_.onDeinit(c.reason);
    attached_ = false;
    // The library is released once for every reason. What tells the two groups apart is the 190
    // sent as the last answer when the bridge is to be kept.
    EXPECT_EQ(g_script.deinits, 1);
    const bool said190 = !g_script.responses.empty() && g_script.responses.back().code == 190;
    EXPECT_EQ(said190, c.keeps);
    EXPECT_EQ(TheWorld().timerMs, 0);
    if (!c.keeps) continue;
    // The program stays loaded: the host's trade id still works.
    Attach();
    EXPECT_EQ(Ask(175, "", {id}).v[0], 10);
  }
}

// --- status and texts -------------------------------------------------------------

TEST_P(ExpertTest, StatusCarriesTheSixFiguresInTheirPlaces) {
  Attach();
  ASSERT_GT(Open("XAUUSD", 50), 0);
  // The clock moves one hour after the open, and the status must be worked out for the new second,
  // not for the one of the open.
  TheWorld().now += 3600;  // the gold price has moved: equity differs from balance
  g_script.responses.clear();
  expert_.onTimer();
  ASSERT_FALSE(g_script.responses.empty());
  const Response& s = g_script.responses[0];
  ASSERT_EQ(s.code, 171);
  const mtb::Account a = mtb::AccountAt(TheWorld().market, TheWorld().now);
  // Guards for the checks below: with equity equal to balance, or margin at zero, two swapped
  // positions could pass unnoticed.
  ASSERT_NE(a.equity, a.balance);
  ASSERT_GT(a.margin, 0);
  EXPECT_EQ(s.v[0], a.balance);
  EXPECT_EQ(s.v[1], a.equity);
  EXPECT_EQ(s.v[2], a.margin);
  EXPECT_EQ(s.v[3], static_cast<double>(TheWorld().now));
  EXPECT_EQ(s.v[4], a.freeMargin);
  EXPECT_EQ(s.v[5], kWindow);
}

TEST_P(ExpertTest, EachRequestIsAnsweredOnceOrAsTheProtocolSays) {
  Attach();
  struct Case {
    int code;
    const char* text;
    // Zero marks codes that must stay silent. The unknown codes 999 and -5 are still answered,
    // with ten zeros, so the host is not left waiting.
    int answers;
    double v0;
  };
  const Case cases[] = {
      {160, "Velmora Connected / Dll V4.23", 1, 1},
      {161, "Velmora Disconnected!", 0, 0},
      {171, "", 0, 0},  // would read as status
      {173, "", 0, 0},  // would read as a bar
      {999, "", 1, 0},
      {-5, "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    journal_.clear();
    // The sevens are there to be caught: if request values leaked into the answer, the zero checks
    // on positions 1 to 9 would fail.
    const std::vector<Response> got = Pass({{c.code, c.text, {7, 7, 7, 7, 7}}});
    ASSERT_EQ(static_cast<int>(got.size()), c.answers);
    if (c.answers) {
      EXPECT_EQ(got[0].code, c.code);
      EXPECT_EQ(got[0].v[0], c.v0);
      for (int i = 1; i < 10; ++i) EXPECT_EQ(got[0].v[i], 0) << i;
    }
    EXPECT_EQ(journal_.size(), 1u);  // one line per request
  }
  // The four requests after the 161 carried empty texts, and none of them may wipe the last
  // message from the chart.
  EXPECT_EQ(TheWorld().comment, "Velmora: Velmora Disconnected!");
}

// --- 170 ----------------------------------------------------------------------------

TEST_P(ExpertTest, QuoteValuesAndSymbolNames) {
  World& w = TheWorld();
  mqlsim::AddSymbol(w, "GBPUSDm");
  mqlsim::AddSymbol(w, "GBPUSD.pro");  // longer: the shorter variant wins
  mqlsim::AddSymbol(w, "x.AUDUSD");
  Attach();
  // The asked name may be part of a server name, but not the reverse: GBPUSD finds GBPUSDm, while
  // EURUSDX does not find EURUSD.
  struct Case {
    const char* asset;
    const char* served;  // nullptr: refused
  };
  const Case cases[] = {
      {"EURUSD", "EURUSD"}, {"XAUUSD", "XAUUSD"},   {"GBPUSD", "GBPUSDm"},
      {"AUDUSD", "x.AUDUSD"}, {"EURUSDX", nullptr}, {"", nullptr},
      {"USD", nullptr},  // USDJPY and EURUSD are other instruments, not variants
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    const Response r = Ask(170, c.asset, {});
    if (!c.served) {
      // An unknown symbol is told by -1 in the first position, not by the 0 that a refused open
      // gives.
      EXPECT_EQ(r.v[0], -1);
      continue;
    }
    const mtb::Quote q = QuoteOf(c.served);
    // The simulator's meaning of every position, per amount unit of 0.01 lot.
    EXPECT_EQ(r.v[0], q.values[0]);
    EXPECT_EQ(r.v[1], q.values[1]);
    EXPECT_EQ(r.v[2], q.values[2]);
    EXPECT_EQ(r.v[3], q.values[3]);
    // These positions are compared with a tolerance, as rounding may differ between the two
    // calculations. The small absolute part keeps the bound above zero when the expected value is
    // 0.
    for (int i = 4; i <= 8; ++i) EXPECT_NEAR(r.v[i], q.values[i], 1e-9 * std::fabs(q.values[i]) + 1e-12) << i;
    EXPECT_EQ(r.v[9], q.values[9]);
  }
}

TEST_P(ExpertTest, SymbolMappingIsCached) {
  Attach();
  // This first request settles the mapping that the rest of the test relies on.
  ASSERT_EQ(Ask(170, "EURUSD", {}).v[0], QuoteOf("EURUSD").bid);
  ASSERT_EQ(Open("EURUSD", 10), 1);
  // Dropped from Market Watch meanwhile: selected again where it is used.
  TheWorld().symbols[0].selected = false;
  EXPECT_EQ(Ask(170, "EURUSD", {}).v[0], QuoteOf("EURUSD").bid);
  // Cleared again before each request, because the one before has selected the symbol once more.
  // Quote, stop change and close are each tried on an unselected symbol.
  TheWorld().symbols[0].selected = false;
  EXPECT_EQ(Ask(178, "", {1, QuoteOf("EURUSD").bid - 0.0020}).v[0], 1);
  TheWorld().symbols[0].selected = false;
  EXPECT_EQ(Ask(176, "", {1, 0}).v[1], 10);
  // A symbol the server drops later keeps its mapping: no search per pass.
  TheWorld().symbols[0].name = "RENAMED";
  // The 0 is the proof of the cache: a new search by name would fail to find EURUSD and answer -1.
  EXPECT_EQ(Ask(170, "EURUSD", {}).v[0], 0);  // the stand-in no longer knows it: no price
}

// --- 172/173 ------------------------------------------------------------------------

TEST_P(ExpertTest, HistoryBarsNewestFirstLikeTheSimulator) {
  Attach();
  // One 172 request for EURUSD and the number of bars it must yield. Bad periods (7 and 0) and
  // counts below 1 are expected to give an empty history, not an error code.
  struct Case {
    int period;
    int64_t span;  // seconds before now
    double count;
    int bars;      // -1: as many as the simulator gives
  };
  const Case cases[] = {
      {1, 3600, 300, -1},  {5, 86400, 50, 50},    {15, 86400 * 7, 300, 300},
      {30, 86400, 10, 10}, {60, 86400 * 30, 300, 300}, {240, 86400 * 30, 100, -1},
      {1440, 86400 * 400, 300, 300}, {1, 3600, 1000, -1}, {1, 3600, 0, 0},
      {1, 3600, -3, 0},    {7, 3600, 10, 0},      {0, 3600, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.count));
    const double start = static_cast<double>(kNow - c.span), end = static_cast<double>(kNow);
    const std::vector<Response> got = Pass({{172, "EURUSD", {double(c.period), start, end, c.count}}});
    ASSERT_FALSE(got.empty());
    const Response& last = got.back();
    ASSERT_EQ(last.code, 172);
    // The bars come first as 173 answers and the 172 closes the list with their number, so the
    // last answer is not a bar.
    const int n = static_cast<int>(got.size()) - 1;
    EXPECT_EQ(last.v[0], n);
    const bool served = c.period == 1 || c.period == 5 || c.period == 15 || c.period == 30 ||
                        c.period == 60 || c.period == 240 || c.period == 1440;
    // The expected bars come from the simulator with the count limited to 300: a count of 1000 is
    // asked for as 300, and 0 or -3 as 0.
    const std::vector<mtb::Bar> want =
        served ? mtb::History(TheWorld().market, Symbol("EURUSD"), c.period, kNow - c.span, kNow,
                              c.count >= 1 ? static_cast<int64_t>(std::min(c.count, 300.0)) : 0, kNow)
               : std::vector<mtb::Bar>();
    if (c.bars >= 0) {
      EXPECT_EQ(n, c.bars);
    }
    ASSERT_EQ(static_cast<size_t>(n), want.size());
    for (int i = 0; i < n; ++i) {
      const Response& b = got[static_cast<size_t>(i)];
      const mtb::Bar& x = want[static_cast<size_t>(i)];
      ASSERT_EQ(b.code, 173);
      EXPECT_EQ(b.v[0], x.open) << i;
      EXPECT_EQ(b.v[1], x.high) << i;
      EXPECT_EQ(b.v[2], x.low) << i;
      EXPECT_EQ(b.v[3], x.close) << i;
      EXPECT_EQ(b.v[4], static_cast<double>(x.time)) << i;
      EXPECT_NEAR(b.v[5], x.spread, 1e-12) << i;
      EXPECT_EQ(b.v[6], x.volume) << i;
    }
  }
}

TEST_P(ExpertTest, HistoryNotReadyOrUnknownGivesNoBarsAtOnce) {
  // Makes the first history request find nothing, while the second is served.
  TheWorld().symbols[0].historyMissing = 1;
  Attach();
  const double start = kNow - 3600.0, end = kNow;
  const std::vector<Request> ask = {{172, "EURUSD", {1, start, end, 20}}};
  std::vector<Response> got = Pass(ask);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].v[0], 0);
  // The expert must answer zero bars at once instead of sleeping until the data arrives, since a
  // pause would hold up all other requests of the pass.
  EXPECT_EQ(TheWorld().sleptMs, 0);
  got = Pass(ask);  // downloaded meanwhile
  // Twenty bars and the closing 172.
  EXPECT_EQ(got.size(), 21u);
  // An unknown symbol and a range whose end lies before its start each give just the closing 172
  // with a count of 0.
  got = Pass({{172, "NOSUCH", {1, start, end, 20}}, {172, "EURUSD", {1, end, start, 20}}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].v[0], 0);
  EXPECT_EQ(got[1].v[0], 0);
}

// --- 174 ----------------------------------------------------------------------------

TEST_P(ExpertTest, OpenFillsWithTheAnswerInItsPlaces) {
  Attach();
  // Taken before the open but at the same fixed second, so the fill price can be compared exactly.
  const mtb::Quote q = QuoteOf("EURUSD");
  const Response r = Ask(174, "EURUSD", {10, 0.0050, 0, 42380});
  EXPECT_EQ(r.v[0], 1);
  EXPECT_EQ(r.v[1], q.ask);
  EXPECT_NEAR(r.v[2], q.ask - 0.0050, 1e-9);
  EXPECT_NEAR(r.v[3], q.values[6] * 10, 1e-9);
  EXPECT_EQ(r.v[4], static_cast<double>(kNow));
  ASSERT_EQ(TheWorld().orders.size(), 1u);
  EXPECT_EQ(TheWorld().orders[0].magic, 42380);
  // An amount unit is 0.01 lot, so 10 units make 0.10 lots.
  EXPECT_NEAR(TheWorld().orders[0].lots, 0.10, 1e-12);
  EXPECT_EQ(Open("USDJPY", 3), 2);
}

TEST_P(ExpertTest, OpenAgainstTheBrokersAnswers) {
  // Each flavour reports failures with its own numbers, so the table names the situation and these
  // constants supply the code.
  const int requote = Mt4() ? mqlsim::mql4::ERR_REQUOTE : int(mqlsim::mql5::TRADE_RETCODE_REQUOTE);
  const int busy = Mt4() ? mqlsim::mql4::ERR_TRADE_CONTEXT_BUSY
                         : int(mqlsim::mql5::TRADE_RETCODE_TOO_MANY_REQUESTS);
  const int serverBusy = Mt4() ? mqlsim::mql4::ERR_SERVER_BUSY : int(mqlsim::mql5::TRADE_RETCODE_PRICE_CHANGED);
  const int noMoney = Mt4() ? mqlsim::mql4::ERR_NOT_ENOUGH_MONEY : int(mqlsim::mql5::TRADE_RETCODE_NO_MONEY);
  // One broker situation, set up before the expert attaches. A refused open must answer 0, leave
  // no order behind and write one journal line.
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    const char* asset;
    double amount, distance;
    bool fills;
    // A retry pause is 250 ms: one requote costs 250, two busy answers 500, and five requotes stop
    // at 750 without a fill. Lack of money is not retried and costs nothing.
    int slept;       // ms of retry pauses
    // Amounts are rounded down to the lot step: 25 units are 0.25 lots, which a step of 0.1 turns
    // into 0.2 lots, or 20 units. The later answers must report those 20, not the 25 asked for.
    double units;    // opened, when it fills
  };
  const Case cases[] = {
      {"requote then fill", [&](World& w) { w.failures = {requote}; }, "EURUSD", 10, 0, true, 250, 10},
      {"busy twice then fill", [&](World& w) { w.failures = {busy, serverBusy}; }, "EURUSD", 10, 0, true, 500, 10},
      {"requotes past the retries", [&](World& w) { w.failures = {requote, requote, requote, requote, requote}; },
       "EURUSD", 10, 0, false, 750, 0},
      {"no money", [&](World& w) { w.failures = {noMoney}; }, "EURUSD", 10, 0, false, 0, 0},
      {"margin above the free margin", [](World& w) { w.market.balance = 50; }, "EURUSD", 90, 0, false, 0, 0},
      {"market closed", [](World& w) { w.symbols[0].tradeAllowed = false; }, "EURUSD", 10, 0, false, 0, 0},
      {"stop inside the stop level", [](World& w) { w.symbols[0].stopLevel = 50; }, "EURUSD", 10, 0.0003, false, 0, 0},
      {"stop outside the stop level", [](World& w) { w.symbols[0].stopLevel = 50; }, "EURUSD", 10, 0.0070, true, 0, 10},
      {"unknown symbol", [](World&) {}, "NOSUCH", 10, 0, false, 0, 0},
      {"suffixed symbol", [](World& w) { w.symbols[0].name = "EURUSD.r"; w.market.symbols[0].name = "EURUSD.r"; },
       "EURUSD", 10, 0, true, 0, 10},
      {"zero amount", [](World&) {}, "EURUSD", 0, 0, false, 0, 0},
      {"negative amount", [](World&) {}, "EURUSD", -5, 0, false, 0, 0},
      {"not a number", [](World&) {}, "EURUSD", std::nan(""), 0, false, 0, 0},
      {"rounded down to the lot step", [](World& w) { w.symbols[0].volumeStep = 0.1; }, "EURUSD", 25, 0, true, 0, 20},
      {"below the minimum lot", [](World& w) { w.symbols[0].volumeMin = 0.1; }, "EURUSD", 5, 0, false, 0, 0},
      {"above the maximum lot", [](World& w) { w.symbols[0].volumeMax = 1; }, "EURUSD", 101, 0, false, 0, 0},
      {"immediate-or-cancel only", [](World& w) { w.symbols[0].filling = mqlsim::SYMBOL_FILLING_IOC; },
       "EURUSD", 10, 0, true, 0, 10},
      {"ticket above 2^31", [&](World& w) { w.nextTicket = Mt4() ? w.nextTicket : 3000000000ull; }, "EURUSD", 10, 0, true, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(TheWorld());
    Attach();
    // Drops the lines written while starting, so the count below covers the open alone.
    journal_.clear();
    const Response r = Ask(174, c.asset, {c.amount, c.distance, 0, 42380});
    EXPECT_EQ(TheWorld().sleptMs, c.slept);
    if (!c.fills) {
      EXPECT_EQ(r.v[0], 0);
      EXPECT_TRUE(TheWorld().orders.empty());
      EXPECT_EQ(journal_.size(), 1u);  // one line says why
      continue;
    }
    ASSERT_EQ(r.v[0], 1);
    EXPECT_EQ(Ask(175, "", {1}).v[0], c.units);
    // An amount of 0 closes all that is left, and the second position tells how many units were
    // closed.
    EXPECT_EQ(Ask(176, "", {1, 0}).v[1], c.units);
  }
}

TEST_P(ExpertTest, NettingAccountHoldsOneHostTradePerSymbol) {
  if (Mt4()) GTEST_SKIP() << "netting is a MetaTrader 5 account mode";
  TheWorld().netting = true;
  Attach();
  EXPECT_EQ(Open("EURUSD", 10), 1);
  // A second open would merge into the position of trade 1, so it is refused. The refusal uses up
  // no id: the USDJPY trade after it still gets 2.
  EXPECT_EQ(Open("EURUSD", 5), 0);
  EXPECT_EQ(Open("USDJPY", 5), 2);
  EXPECT_EQ(Ask(176, "", {1, 4}).v[0], 1);  // a part closes on netting too
  EXPECT_EQ(Ask(175, "", {1}).v[0], 6);
  EXPECT_EQ(Ask(176, "", {1, 0}).v[0], 1);
  EXPECT_EQ(Open("EURUSD", 5), 3);  // flat again
}

// --- 175, 176, 178 ------------------------------------------------------------------

TEST_P(ExpertTest, PartialCloseKeepsTheTradeId) {
  Attach();
  ASSERT_EQ(Open("EURUSD", 10), 1);
  const size_t ordersBefore = TheWorld().orders.size();
  const double openPrice = TheWorld().orders[0].openPrice;
  TheWorld().now += 86400;  // a server midnight crossed: swap is charged
  const Response part = Ask(176, "", {1, 4});
  // Read at the same second as the partial close, so it must equal the price of that close.
  const double bid = QuoteOf("EURUSD").bid;
  EXPECT_EQ(part.v[0], 1);
  EXPECT_EQ(part.v[1], 4);
  EXPECT_EQ(part.v[2], bid);
  // One unit is 1000 EUR, so a move of 0.0010 on the 4 closed units would be worth 0.0010 * 1000 *
  // 4 = 4 in account money.
  EXPECT_NEAR(part.v[3], (bid - openPrice) * 1000 * 4, 1e-9);
  EXPECT_NEAR(part.v[4], -0.07 * 4, 1e-9);  // EURUSD: -0.07 per unit and day
  // MetaTrader 4 gives the remainder a new ticket; the id follows it.
  EXPECT_EQ(TheWorld().orders.size(), ordersBefore + (Mt4() ? 1 : 0));
  const Response open = Ask(175, "", {1});
  EXPECT_EQ(open.v[0], 6);
  EXPECT_EQ(open.v[2], QuoteOf("EURUSD").bid);
  // The stop change goes through the same id after the partial close, so it must reach the
  // remainder and not the ticket that was closed.
  EXPECT_EQ(Ask(178, "", {1, QuoteOf("EURUSD").bid - 0.0040}).v[0], 1);
  TheWorld().now += 600;
  // More than is left closes what is left: 100 asked, 6 closed.
  const Response rest = Ask(176, "", {1, 100});
  EXPECT_EQ(rest.v[0], 1);
  EXPECT_EQ(rest.v[1], 6);
  const Response closed = Ask(175, "", {1});
  // A closed trade is reported with its full opened size made negative: -10, not the -6 of the
  // last part. Profit and swap are likewise the sums over both parts.
  EXPECT_EQ(closed.v[0], -10);
  EXPECT_EQ(closed.v[2], rest.v[2]);
  EXPECT_NEAR(closed.v[3], part.v[3] + rest.v[3], 1e-9);
  EXPECT_NEAR(closed.v[4], part.v[4] + rest.v[4], 1e-9);
  EXPECT_NEAR(rest.v[4], -0.07 * 6, 1e-9);
  EXPECT_NEAR(TheWorld().market.balance, 10000 + part.v[3] + rest.v[3] + part.v[4] + rest.v[4], 1e-9);
  EXPECT_EQ(Ask(176, "", {1, 0}).v[0], 0);  // closed already
}

TEST_P(ExpertTest, TradeIdsNeverIssuedOrClosedAreRefused) {
  Attach();
  ASSERT_EQ(Open("EURUSD", 10), 1);
  // Besides ids that were not issued, this tries values an int cannot hold. They must be sorted
  // out while still doubles, because converting them is undefined in C++.
  for (const double id : {0.0, -1.0, 2.0, 4096.0, 1e300, std::nan("")}) {
    SCOPED_TRACE(id);
    for (const int code : {175, 176, 178}) {
      const Response r = Ask(code, "", {id, 1});
      for (int i = 0; i < 5; ++i) EXPECT_EQ(r.v[i], 0) << code << " " << i;
    }
  }
  EXPECT_EQ(Ask(176, "", {1, -2}).v[0], 0);  // negative amount
  // After all the refusals the one real trade must still be open with its 10 units.
  EXPECT_EQ(Ask(175, "", {1}).v[0], 10);
}

TEST_P(ExpertTest, StopHitByTheServerShowsAsClosed) {
  Attach();
  const mtb::Quote q = QuoteOf("EURUSD");
  // The stop is counted from the ask, so spread plus 0.0002 puts it 0.0002 under the bid, close
  // enough for the price to reach it soon.
  ASSERT_EQ(Open("EURUSD", 5, q.ask - q.bid + 0.0002), 1);
  // Searching forward for the second the bid reaches the stop.
  const double stop = TheWorld().orders[0].sl;
  // The search gives up after a week of seconds, and the assertion after it tells a stop that was
  // not reached from one that was.
  int64_t t = kNow;
  while (mtb::QuoteAt(TheWorld().market, 0, t).bid > stop && t < kNow + 86400 * 7) ++t;
  ASSERT_LT(t, kNow + 86400 * 7);
  TheWorld().now = t;
  ASSERT_EQ(mqlsim::ServerStep(TheWorld()), std::vector<int>{1});
  // No close request was sent, so the expert has to find out from the server that the trade is
  // gone. It then answers with the negative size and the stop as closing price.
  const Response r = Ask(175, "", {1});
  EXPECT_EQ(r.v[0], -5);
  EXPECT_EQ(r.v[1], q.ask);
  EXPECT_EQ(r.v[2], stop);
  EXPECT_NEAR(r.v[3], (stop - q.ask) * 1000 * 5, 1e-9);
  EXPECT_EQ(Ask(176, "", {1, 0}).v[0], 0);
}

TEST_P(ExpertTest, StopChanges) {
  const int frozen = 20;
  struct Case {
    const char* name;
    int stopLevel, freezeLevel;
    // NaN marks removal because 0 is already taken by the row that puts the stop exactly at the
    // bid.
    double below;   // new stop = bid - below; NaN: remove (0)
    double changed;
  };
  const Case cases[] = {
      {"below the bid", 0, 0, 0.0030, 1},
      {"removed", 0, 0, std::nan(""), 1},
      {"at the bid", 0, 0, 0, 0},
      {"above the bid", 0, 0, -0.0010, 0},
      {"inside the stop level", 50, 0, 0.0003, 0},
      {"outside the stop level", 50, 0, 0.0060, 1},
      {"current stop within the freeze level", 0, frozen, 0.0030, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Attach();
    const mtb::Quote q = QuoteOf("EURUSD");
    // The current stop sits 10 points under the bid.
    ASSERT_EQ(Open("EURUSD", 5, q.ask - q.bid + 0.0001), 1);
    const double current = TheWorld().orders[0].sl;
    // Set after the open on purpose: with a stop level of 50 points, the starting stop 10 points
    // under the bid would have been refused.
    TheWorld().symbols[0].stopLevel = c.stopLevel;
    TheWorld().symbols[0].freezeLevel = c.freezeLevel;
    const double level = std::isnan(c.below) ? 0 : q.bid - c.below;
    const Response r = Ask(178, "", {1, level});
    EXPECT_EQ(r.v[0], c.changed);
    // The answer gives the stop in force afterwards, so a refused change must return the old
    // level. In the freeze row the new level is far enough away, but the current stop at 10 points
    // lies within the frozen 20.
    EXPECT_NEAR(r.v[1], c.changed ? level : current, 1e-9);
    EXPECT_EQ(r.v[2], q.bid);
    EXPECT_NEAR(TheWorld().orders[0].sl, c.changed ? level : current, 1e-9);
  }
}

// --- 179 ----------------------------------------------------------------------------

TEST_P(ExpertTest, BrokerCommands) {
  // The offset is in seconds and command 1006 answers in minutes: -12600 / 60 = -210.
  TheWorld().gmtOffset = -12600;
  TheWorld().market.balance = 1234.5;
  Attach();
  ASSERT_EQ(Open("EURUSD", 1), 1);
  // Taken after the open, so that margin and free margin include the one-unit trade.
  const mtb::Account a = mtb::AccountAt(TheWorld().market, kNow);
  // In the rows for 280 to 282 the closing 100 is not added: 1+2+3+4+5 gives 15. Commands 4001 and
  // 131 answer with the length of their text, and unknown numbers, even 1e12, give 0.
  struct Case {
    double command;
    std::vector<double> args;
    const char* text;
    double result;
  };
  const Case cases[] = {
      {1000, {}, "", a.balance},
      {1001, {}, "", a.equity},
      {1002, {}, "", a.margin},
      {1003, {}, "", a.freeMargin},
      {1004, {}, "", 1},
      {1005, {}, "", 100},
      {1006, {}, "", -210},
      {1007, {}, "", double(kNow)},
      {135, {7, 9}, "", 7},
      {1010, {4294967295.0}, "", 4294967295.0},
      {280, {1, 2, 3, 4, 5, 100}, "", 15},
      {281, {1, 2, 3, 4, 100}, "", 10},
      {282, {1, 2, 3, 100}, "", 6},
      {3500, {1, 2, 3, 4, 5, 6, 7, 8}, "", 36},
      {4001, {}, "written to the log", 18},
      {131, {}, "abc", 3},
      {1234, {5}, "", 0},
      {1e12, {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The command number travels as the first value and its arguments follow. The longest row,
    // with eight arguments, fills nine of the ten slots.
    std::vector<double> v = {c.command};
    v.insert(v.end(), c.args.begin(), c.args.end());
    const Response r = Ask(179, c.text, v);
    EXPECT_EQ(r.v[0], c.result);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(r.v[i], 0) << i;
  }
}

}  // namespace
