// The stand-ins' behaviour. Where a built-in fails it returns what its
// reference page gives (false, 0, -1) and sets the code GetLastError then
// returns; MQL5 trade requests answer with the documented retcodes.
#include "expert/standin/mql.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace mqlsim {

namespace {

// The market's amount unit is 0.01 lot.
constexpr double kLotsPerMarketUnit = 0.01;

// Picks the numbering the shared built-ins answer in, since one body serves both languages.
bool Mt4() { return TheWorld().flavour == Flavour::Mt4; }

// Takes both languages' codes and stores the one for the running flavour. The code stays in
// lastError through later successful calls until it is read, reset or overwritten.
void SetError(int mt4, int mt5) { TheWorld().lastError = Mt4() ? mt4 : mt5; }

// Gives the index into World::symbols that the helpers below take as s. It sets no error on a
// miss, so each caller reports an unknown name in its own way; of two equal names the first is
// found.
int FindSymbol(const string& name) {
  const World& w = TheWorld();
  for (size_t i = 0; i < w.symbols.size(); ++i)
    if (w.symbols[i].name == name) return static_cast<int>(i);
  return -1;
}

// A symbol whose properties and bars can be read: known and in Market
// Watch. Else 4106 (MQL4) / 4301, 4302 (MQL5).
int Readable(const string& name) {
  const int s = FindSymbol(name);
  if (s < 0) {
    SetError(mql4::ERR_UNKNOWN_SYMBOL, mql5::ERR_MARKET_UNKNOWN_SYMBOL);
    return -1;
  }
  if (!TheWorld().symbols[static_cast<size_t>(s)].selected) {
    SetError(mql4::ERR_UNKNOWN_SYMBOL, mql5::ERR_MARKET_NOT_SELECTED);
    return -1;
  }
  return s;
}

// Here s is the server's symbol index, not the market's: the market field of the ServerSymbol
// translates between the two. s is not range-checked, so it must come from FindSymbol, Readable or
// a stored order. In the quote's values, 1 is the spread, 3 the point, 4 the point value, 6 the
// margin and 9 the tick volume, as QuoteValue numbers them.
mtb::Quote QuoteOf(int s) {
  World& w = TheWorld();
  return mtb::QuoteAt(w.market, w.symbols[static_cast<size_t>(s)].market, w.now);
}

// Goes through the same index translation as QuoteOf. The reference points into the market's
// symbol list, so it must not be held across AddSymbol, which appends to that list.
const mtb::Instrument& InstrumentOf(int s) {
  World& w = TheWorld();
  return w.market.symbols[static_cast<size_t>(w.symbols[static_cast<size_t>(s)].market)];
}

// An order stores just the id of its market trade. Null means the market has no trade with that
// id, and callers have to expect it.
mtb::Trade* TradeOf(const ServerOrder& o) {
  for (mtb::Trade& t : TheWorld().market.trades)
    if (t.id == o.trade) return &t;
  return nullptr;
}

// Takes one queued failure off the front, so a test can make the next request fail and the retry
// succeed. 0 means nothing is to fail. The trade functions ask after the ticket or symbol is
// found, so a request naming an unknown one leaves the queue untouched.
int TakeFailure() {
  World& w = TheWorld();
  if (w.failures.empty()) return 0;
  const int f = w.failures.front();
  w.failures.pop_front();
  return f;
}

// Decimal lots such as 0.07 have no exact double, so the quotient is compared with its nearest
// whole number within 1e-7 instead of exactly. With step 0.01, 0.015 gives 1.5 and is refused. A
// step that is zero, negative or NaN puts no limit on the volume.
bool IsStepMultiple(double volume, double step) {
  if (!(step > 0)) return true;
  const double n = volume / step;
  return std::fabs(n - std::round(n)) < 1e-7;
}

// The 1e-9 margins keep a volume that equals a limit in decimal from failing through rounding.
bool VolumeValid(const ServerSymbol& s, double volume) {
  return volume >= s.volumeMin - 1e-9 && volume <= s.volumeMax + 1e-9 &&
         IsStepMultiple(volume, s.volumeStep);
}

// Converts lots to the whole units the market counts in: 0.10 lots is 10 units. Less than half a
// unit, more than 1e9 units and NaN all give 0, which keeps the cast to int in range.
int MarketUnits(double lots) {
  const double u = std::round(lots / kLotsPerMarketUnit);
  return u >= 1 && u <= 1e9 ? static_cast<int>(u) : 0;
}

double Point(int s) { return QuoteOf(s).values[3]; }

// A buy's stop: below the ask and, with a stop level, that many points
// below the bid.
bool StopValid(int s, double sl, double bid, double ask) {
  // 0 means no stop and passes whatever the level is. The negated test on the next line also turns
  // away NaN, which a plain sl <= 0 would let through.
  if (sl == 0) return true;
  if (!(sl > 0) || sl >= ask) return false;
  const int level = TheWorld().symbols[static_cast<size_t>(s)].stopLevel;
  // With bid 1.1000, point 0.0001 and level 10, the highest stop accepted is 1.0990. The 1e-9 lets
  // a stop at exactly that distance pass in spite of rounding.
  return level <= 0 || bid - sl >= level * Point(s) - 1e-9;
}

// A stop change on an open buy: below the bid, outside the stop level, and
// the current stop not within the freeze level.
int ModifyRefusal(const ServerOrder& o, double sl) {
  // Returns 0 when the change is allowed, 1 for an invalid stop and 2 for a frozen one. Each
  // language's caller turns 1 and 2 into its own code.
  const ServerSymbol& sym = TheWorld().symbols[static_cast<size_t>(o.symbol)];
  const mtb::Quote q = QuoteOf(o.symbol);
  const double point = q.values[3];
  // The freeze is measured from the stop now in force, not from the requested one, and is tested
  // first. A frozen stop can therefore be neither moved nor removed, and an invalid new value is
  // still answered as frozen.
  if (sym.freezeLevel > 0 && o.sl > 0 && q.bid - o.sl <= sym.freezeLevel * point + 1e-9) return 2;
  // A request of 0 removes the stop, so the distance rules are applied to positive values only.
  if (sl < 0 || (sl > 0 && (sl >= q.bid || (sym.stopLevel > 0 && q.bid - sl < sym.stopLevel * point - 1e-9))))
    return 1;
  return 0;
}

// Closes units of the order's trade at the bid; a partial close on MQL4
// leaves the rest under a new ticket. Returns the index of the order that
// now holds the open rest, -1 when none is left.
int CloseUnits(size_t index, int units, double out[5]) {
  World& w = TheWorld();
  // This reference points into w.orders, and the push_back at the end may move that vector.
  // Whatever is needed from o has to be read before that push.
  ServerOrder& o = w.orders[index];
  // The market closes first, because what the trade still has open afterwards decides whether a
  // rest remains. Of the values in out, 2 is the closing price, 3 the profit and 4 the swap.
  mtb::CloseTrade(w.market, o.trade, units, w.now, out);
  const mtb::Trade* t = TradeOf(o);
  const bool rest = t && t->open > 0;
  // On MQL5 a position keeps its ticket through partial closes, and each close is recorded as a
  // deal of its own. The order is marked closed only when nothing is left; until then OpenLots
  // reads the shrinking size from the market trade.
  if (w.flavour == Flavour::Mt5) {
    ServerDeal d;
    d.ticket = w.nextDeal++;
    d.position = o.ticket;
    d.entryIn = false;
    d.volume = units * kLotsPerMarketUnit;
    d.price = out[2];
    d.profit = out[3];
    d.swap = out[4];
    d.time = w.now;
    w.deals.push_back(d);
    if (!rest) {
      o.open = false;
      o.closeTime = w.now;
      o.closePrice = out[2];
    }
    return rest ? static_cast<int>(index) : -1;
  }
  // Copied before o is turned into the closed part, so the rest inherits the open state, open
  // price, stop, magic number and trade id. Closing 0.04 of a 0.10 lot order with ticket 5 leaves
  // ticket 5 closed with 0.04 lots and adds an open order commented "from #5", for which OpenLots
  // gives 0.06.
  ServerOrder remainder = o;
  o.open = false;
  o.lots = units * kLotsPerMarketUnit;
  o.closeTime = w.now;
  o.closePrice = out[2];
  o.profit = out[3];
  o.swap = out[4];
  if (!rest) return -1;
  remainder.ticket = w.nextTicket++;
  remainder.comment = "from #" + std::to_string(o.ticket);
  w.orders.push_back(remainder);
  return static_cast<int>(w.orders.size() - 1);
}

// The selection is kept as an index because w.orders may move when it grows. The selected order
// may be open or closed, as MQL4 scripts read both through the same getters.
ServerOrder* Selected() {
  World& w = TheWorld();
  if (w.selected < 0 || static_cast<size_t>(w.selected) >= w.orders.size()) return nullptr;
  return &w.orders[static_cast<size_t>(w.selected)];
}

// Unlike Selected, this gives null once the position has closed, so the MQL5 position getters then
// answer 0 instead of old values.
ServerOrder* SelectedPosition() {
  World& w = TheWorld();
  if (w.selectedPosition < 0 || static_cast<size_t>(w.selectedPosition) >= w.orders.size())
    return nullptr;
  ServerOrder* o = &w.orders[static_cast<size_t>(w.selectedPosition)];
  return o->open ? o : nullptr;
}

// While an order is open its size comes from the market trade, because lots is not reduced by a
// partial close. Once closed, lots is the figure to use.
double OpenLots(const ServerOrder& o) {
  const mtb::Trade* t = TradeOf(o);
  return o.open && t ? t->open * kLotsPerMarketUnit : o.lots;
}

// Both results are zeroed first, so callers may pass uninitialised variables even when the order
// has no market trade.
void Floating(const ServerOrder& o, double* profit, double* swap) {
  *profit = *swap = 0;
  const mtb::Trade* t = TradeOf(o);
  if (t) mtb::Floating(TheWorld().market, *t, TheWorld().now, profit, swap);
}

}  // namespace

// Holds the one simulated terminal and server that both languages' built-ins share. It is created
// on the first call and keeps its state, including lastError and the selections, from one call to
// the next.
World& TheWorld() {
  static World w;
  return w;
}

// The instrument is appended first, so that its index is the last one when the server symbol
// records it. The returned reference lets a caller adjust limits and levels, but holds only until
// the next symbol is added. Names are not checked for duplicates, and FindSymbol would go on
// finding the earlier one.
ServerSymbol& AddSymbol(World& w, const string& name) {
  w.market.symbols.push_back(mtb::MakeInstrument(name, w.market.seed));
  ServerSymbol s;
  s.name = name;
  s.market = static_cast<int>(w.market.symbols.size() - 1);
  w.symbols.push_back(s);
  return w.symbols.back();
}

// Lets the market trigger stops at the current time, then copies each hit into the order list. The
// result holds market trade ids, not order tickets.
std::vector<int> ServerStep(World& w) {
  std::vector<int> closed;
  for (const mtb::StopHit& h : mtb::CheckStops(w.market, w.now)) {
    closed.push_back(h.id);
    for (ServerOrder& o : w.orders) {
      // After a partial close on MQL4 several orders share one trade id. Skipping those already
      // closed keeps the price and profit recorded for them from being overwritten.
      if (!o.open || o.trade != h.id) continue;
      o.open = false;
      o.closeTime = w.now;
      o.closePrice = h.price;
      // The result goes where each language looks for it: MQL5 reads closing figures from deals,
      // MQL4 from the closed order itself.
      if (w.flavour == Flavour::Mt5) {
        ServerDeal d;
        d.ticket = w.nextDeal++;
        d.position = o.ticket;
        d.entryIn = false;
        d.volume = h.amount * kLotsPerMarketUnit;
        d.price = h.price;
        d.profit = h.profit;
        d.swap = h.swap;
        d.time = w.now;
        w.deals.push_back(d);
      } else {
        // An order left by a partial close still carries the lots of the original, so the amount
        // that was really stopped out replaces it.
        o.lots = h.amount * kLotsPerMarketUnit;
        o.profit = h.profit;
        o.swap = h.swap;
      }
    }
  }
  return closed;
}

// --- shared built-ins ------------------------------------------------------------

int GetLastError() {
  // Reading the code clears it, so a second call in a row returns 0. A caller that needs the value
  // twice has to store it.
  const int e = TheWorld().lastError;
  TheWorld().lastError = 0;
  return e;
}
void ResetLastError() { TheWorld().lastError = 0; }

// The journal is an optional callback; with none set the text is dropped.
void Print(const string& text) {
  if (TheWorld().journal) TheWorld().journal(text);
}
// Kept in a list as well as printed, so alerts can be looked up without searching the journal.
void Alert(const string& text) {
  TheWorld().alerts.push_back(text);
  Print("Alert: " + text);
}
void Comment(const string& text) { TheWorld().comment = text; }

void Sleep(int milliseconds) {
  // The call does not wait by itself: it adds the time to sleptMs and passes it to the sleep hook
  // when one is set. Retry delays can thus be measured without taking real time.
  if (milliseconds <= 0) return;
  TheWorld().sleptMs += milliseconds;
  if (TheWorld().sleep) TheWorld().sleep(milliseconds);
}

// Runs on the machine's steady clock, not on the simulated w.now, so it advances even while the
// simulated time stands still. The count is cut to uint and wraps; take differences in unsigned
// arithmetic.
uint GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Only records the period. Both timer functions write the same field, so the later call replaces
// the earlier one, and a refused call leaves the running period as it was.
bool EventSetMillisecondTimer(int milliseconds) {
  if (milliseconds <= 0) return false;
  TheWorld().timerMs = milliseconds;
  return true;
}
// The upper limit also keeps the product in range: 86400 seconds is 86,400,000 ms, which fits an
// int.
bool EventSetTimer(int seconds) {
  if (seconds <= 0 || seconds > 86400) return false;
  TheWorld().timerMs = seconds * 1000;
  return true;
}
void EventKillTimer() { TheWorld().timerMs = 0; }

// The program's and the terminal's DLL permissions are answered from the same flag, so a test
// cannot set them apart.
long long MQLInfoInteger(int property) {
  if (property == MQL_DLLS_ALLOWED) return TheWorld().dllsAllowed ? 1 : 0;
  return 0;
}
long long TerminalInfoInteger(int property) {
  if (property == TERMINAL_DLLS_ALLOWED) return TheWorld().dllsAllowed ? 1 : 0;
  if (property == TERMINAL_CONNECTED) return 1;
  return 0;
}
// Answers only for chart 0 and its window handle; other requests get 0 without an error.
long long ChartGetInteger(long long chart, int property, int) {
  if (chart == 0 && property == CHART_WINDOW_HANDLE) return TheWorld().window;
  return 0;
}

datetime TimeCurrent() { return TheWorld().now; }
// gmtOffset is how many seconds the server runs ahead of GMT: 10:00 server time with an offset of
// 7200 gives 08:00.
datetime TimeGMT() { return TheWorld().now - TheWorld().gmtOffset; }

double AccountInfoDouble(int property) {
  // Worked out anew from the market for each call, so the figures fit the quotes at the present
  // w.now.
  const mtb::Account a = mtb::AccountAt(TheWorld().market, TheWorld().now);
  switch (property) {
    case ACCOUNT_BALANCE: return a.balance;
    case ACCOUNT_EQUITY: return a.equity;
    case ACCOUNT_MARGIN: return a.margin;
    case ACCOUNT_MARGIN_FREE: return a.freeMargin;
    default: return 0;
  }
}
long long AccountInfoInteger(int property) {
  const World& w = TheWorld();
  switch (property) {
    case ACCOUNT_LOGIN: return w.login;
    case ACCOUNT_TRADE_MODE: return w.demo ? ACCOUNT_TRADE_MODE_DEMO : ACCOUNT_TRADE_MODE_REAL;
    case ACCOUNT_LEVERAGE: return static_cast<long long>(w.market.leverage);
    case ACCOUNT_MARGIN_MODE:
      return w.netting ? ACCOUNT_MARGIN_MODE_RETAIL_NETTING : ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    default: return 0;
  }
}

bool SymbolSelect(const string& name, bool select) {
  // Uses FindSymbol rather than Readable, because a symbol outside Market Watch has to be found
  // here in order to be selected.
  const int s = FindSymbol(name);
  if (s < 0) {
    SetError(mql4::ERR_UNKNOWN_SYMBOL, mql5::ERR_MARKET_UNKNOWN_SYMBOL);
    return false;
  }
  TheWorld().symbols[static_cast<size_t>(s)].selected = select;
  return true;
}
// The flag for Market Watch only is ignored here and in SymbolName. Both therefore use the same
// numbering, and a loop up to the total reaches each symbol, selected or not.
int SymbolsTotal(bool) { return static_cast<int>(TheWorld().symbols.size()); }
string SymbolName(int pos, bool) {
  const World& w = TheWorld();
  if (pos < 0 || static_cast<size_t>(pos) >= w.symbols.size()) return "";
  return w.symbols[static_cast<size_t>(pos)].name;
}

double SymbolInfoDouble(const string& name, int property) {
  const int s = Readable(name);
  if (s < 0) return 0;
  const ServerSymbol& sym = TheWorld().symbols[static_cast<size_t>(s)];
  const mtb::Quote q = QuoteOf(s);
  const mtb::Instrument& in = InstrumentOf(s);
  // The market reckons per 0.01 lot, the built-in per lot: 0.1 per unit becomes a tick value of
  // 0.1 / 0.01 = 10. Swaps are money per unit, so dividing them by this value gives points: -0.05
  // / 0.1 is -0.5. A point value of 0 yields a swap of 0 instead of a division by zero.
  const double pointValue = q.values[4];  // per market unit
  switch (property) {
    case SYMBOL_BID: return q.bid;
    case SYMBOL_ASK: return q.ask;
    case SYMBOL_POINT: return q.values[3];
    case SYMBOL_TRADE_TICK_SIZE: return q.values[3];
    case SYMBOL_TRADE_TICK_VALUE: return pointValue / kLotsPerMarketUnit;
    case SYMBOL_TRADE_CONTRACT_SIZE: return in.units / kLotsPerMarketUnit;
    // In points.
    case SYMBOL_SWAP_LONG: return pointValue > 0 ? in.swapLong / pointValue : 0;
    case SYMBOL_SWAP_SHORT: return pointValue > 0 ? in.swapShort / pointValue : 0;
    case SYMBOL_VOLUME_MIN: return sym.volumeMin;
    case SYMBOL_VOLUME_MAX: return sym.volumeMax;
    case SYMBOL_VOLUME_STEP: return sym.volumeStep;
    default: return 0;
  }
}

long long SymbolInfoInteger(const string& name, int property) {
  // Answered before Readable is called, since that would treat a known but unselected symbol as an
  // error, while here it is simply the answer 0.
  if (property == SYMBOL_SELECT) {
    const int known = FindSymbol(name);
    if (known < 0) SetError(mql4::ERR_UNKNOWN_SYMBOL, mql5::ERR_MARKET_UNKNOWN_SYMBOL);
    return known >= 0 && TheWorld().symbols[static_cast<size_t>(known)].selected ? 1 : 0;
  }
  const int s = Readable(name);
  if (s < 0) return 0;
  const ServerSymbol& sym = TheWorld().symbols[static_cast<size_t>(s)];
  switch (property) {
    case SYMBOL_DIGITS: return InstrumentOf(s).digits;
    case SYMBOL_TRADE_STOPS_LEVEL: return sym.stopLevel;
    case SYMBOL_TRADE_FREEZE_LEVEL: return sym.freezeLevel;
    case SYMBOL_FILLING_MODE: return sym.filling;
    // Matches SymbolInfoDouble, which converts the swaps to points.
    case SYMBOL_SWAP_MODE: return mql5::SYMBOL_SWAP_MODE_POINTS;
    default: return 0;
  }
}

double NormalizeDouble(double value, int digits) {
  // Digits outside 0 to 8 are moved to the nearer limit. Halves round away from zero: 1.23456 at 4
  // digits is scaled to 12345.6, rounded to 12346 and returned as 1.2346.
  if (digits < 0) digits = 0;
  if (digits > 8) digits = 8;
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}
double MathFloor(double x) { return std::floor(x); }
double MathRound(double x) { return std::round(x); }
double MathAbs(double x) { return std::fabs(x); }

// Pads on the left up to length, so 7 with length 3 and fill '0' becomes "007". A number already
// that long is returned whole, not cut.
string IntegerToString(long long number, int length, ushort fill) {
  string s = std::to_string(number);
  while (static_cast<int>(s.size()) < length) s.insert(s.begin(), static_cast<char>(fill));
  return s;
}
string DoubleToString(double value, int digits) {
  if (digits < 0) digits = 0;
  if (digits > 16) digits = 16;
  // Large enough for the widest result: the greatest double has 309 digits before the point, to
  // which a sign, the point and at most 16 decimals are added.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}
int StringLen(const string& s) { return static_cast<int>(s.size()); }
string StringSubstr(const string& s, int start, int length) {
  // A start outside the text gives an empty string, where substr would throw for one past the end.
  // A negative length means up to the end, and a length that is too long stops there.
  if (start < 0 || static_cast<size_t>(start) >= s.size()) return "";
  return length < 0 ? s.substr(static_cast<size_t>(start))
                    : s.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}
int StringFind(const string& s, const string& match, int start) {
  // A start equal to the length is allowed, because std::string::find accepts it; only an empty
  // match can be found there.
  if (start < 0 || static_cast<size_t>(start) > s.size()) return -1;
  const size_t at = s.find(match, static_cast<size_t>(start));
  return at == string::npos ? -1 : static_cast<int>(at);
}

ushort StringGetCharacter(const string& s, int pos) {
  if (pos < 0 || static_cast<size_t>(pos) >= s.size()) return 0;
  // The step through unsigned char keeps bytes from 128 up at 128 to 255; a signed char would be
  // widened to a large ushort.
  return static_cast<unsigned char>(s[static_cast<size_t>(pos)]);
}

// This and the next three functions stand for the library's imports and pass each call to a hook
// in World::imports. With no hook set, those that return a value give 0.
int MT4Init(int demo, uchar* label, uchar* account) {
  const Imports& i = TheWorld().imports;
  return i.init ? i.init(demo, reinterpret_cast<const char*>(label),
                         reinterpret_cast<const char*>(account))
                : 0;
}
int MT4DeInit() {
  const Imports& i = TheWorld().imports;
  return i.deinit ? i.deinit() : 0;
}
// The text is passed on as a writable buffer, so the hook can put an answer into it as well as
// read it.
int MT4Command(uchar* text, double* values) {
  const Imports& i = TheWorld().imports;
  return i.command ? i.command(reinterpret_cast<char*>(text), values) : 0;
}
void MT4Respond(int code, long long reserved, double* values) {
  const Imports& i = TheWorld().imports;
  if (i.respond) i.respond(code, static_cast<intptr_t>(reserved), values);
}

// Fills rates with up to count bars ending at start and returns how many were written, or -1 with
// the error set. Completed bars come from the market's history; the bar still forming is built
// here from two quotes and placed last.
int CopyRatesFor(const string& symbol, int timeframe, datetime start, int count, MqlRates* rates,
                 size_t capacity) {
  World& w = TheWorld();
  const int s = Readable(symbol);
  if (s < 0) return -1;
  // MQL4 timeframes are plain minute counts, whereas MQL5 has its own constants and needs this
  // table. A timeframe that matches nothing leaves minutes at 0, which is refused below.
  static const int kMt5[][2] = {{mql5::PERIOD_M1, 1},    {mql5::PERIOD_M5, 5},
                                {mql5::PERIOD_M15, 15},  {mql5::PERIOD_M30, 30},
                                {mql5::PERIOD_H1, 60},   {mql5::PERIOD_H4, 240},
                                {mql5::PERIOD_D1, 1440}};
  int minutes = 0;
  if (w.flavour == Flavour::Mt4) {
    for (const int m : {1, 5, 15, 30, 60, 240, 1440})
      if (timeframe == m) minutes = m;
  } else {
    for (const auto& p : kMt5)
      if (timeframe == p[0]) minutes = p[1];
  }
  // 4051 / 4003: invalid parameter.
  if (minutes == 0 || count <= 0 || static_cast<size_t>(count) > capacity) {
    w.lastError = Mt4() ? 4051 : 4003;
    return -1;
  }
  ServerSymbol& sym = w.symbols[static_cast<size_t>(s)];
  // Imitates history that is still loading: with historyMissing at 2, two valid requests fail and
  // the third succeeds. Bad parameters are refused earlier and do not use up the count.
  if (sym.historyMissing > 0) {
    --sym.historyMissing;
    SetError(mql4::ERR_HISTORY_WILL_UPDATED, mql5::ERR_HISTORY_NOT_FOUND);
    return -1;
  }
  const int64_t sec = static_cast<int64_t>(minutes) * 60;
  // Rounds the time down to the start of its bar: 130 with 60-second bars gives 120. Integer
  // division rounds toward zero, so negative times are shifted first: -1 becomes -60 / 60 * 60 =
  // -60 and not 0, which would lie in the future.
  const int64_t forming = (w.now >= 0 ? w.now : w.now - sec + 1) / sec * sec;
  const bool withForming = start >= forming;
  // The forming bar takes one of the requested places: a count of 3 asks the history for 2 bars,
  // and a count of 1 does not ask it at all.
  const int completed = count - (withForming ? 1 : 0);
  std::vector<mtb::Bar> bars;
  if (completed > 0)
    bars = mtb::History(w.market, sym.market, minutes, 0, start, completed, w.now);
  const double point = Point(s);
  size_t n = 0;
  // The history list is copied from its end to its start, so that the forming bar appended below
  // follows on in order.
  for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
    MqlRates& r = rates[n++];
    r.time = it->time;
    r.open = it->open;
    r.high = it->high;
    r.low = it->low;
    r.close = it->close;
    r.tick_volume = static_cast<long long>(it->volume);
    // The market gives the spread as a price difference, while MqlRates wants whole points:
    // 0.00012 with a point of 0.00001 is 12.
    r.spread = static_cast<int>(std::lround(it->spread / point));
    r.real_volume = 0;
  }
  if (withForming && start >= 0) {
    // Open is the bid when the bar began and close is the bid now. High and low are taken from
    // these two alone, so movement in between does not show until the bar is complete.
    const mtb::Quote first = mtb::QuoteAt(w.market, sym.market, forming);
    const mtb::Quote last = QuoteOf(s);
    MqlRates& r = rates[n++];
    r.time = forming;
    r.open = first.bid;
    r.close = last.bid;
    r.high = std::max(r.open, r.close);
    r.low = std::min(r.open, r.close);
    r.tick_volume = static_cast<long long>(last.values[9]);
    r.spread = static_cast<int>(std::lround(last.values[1] / point));
    r.real_volume = 0;
  }
  return static_cast<int>(n);
}

// --- MQL4 ------------------------------------------------------------------------

namespace mql4 {

double MarketInfo(const string& symbol, int type) {
  // Checks the symbol once for all types, then answers most of them through the SymbolInfo
  // built-ins, so both ways of asking give the same figures.
  const int s = Readable(symbol);
  if (s < 0) return 0;
  switch (type) {
    case MODE_BID: return SymbolInfoDouble(symbol, SYMBOL_BID);
    case MODE_ASK: return SymbolInfoDouble(symbol, SYMBOL_ASK);
    case MODE_POINT: return SymbolInfoDouble(symbol, SYMBOL_POINT);
    case MODE_DIGITS: return static_cast<double>(SymbolInfoInteger(symbol, SYMBOL_DIGITS));
    case MODE_STOPLEVEL: return static_cast<double>(SymbolInfoInteger(symbol, SYMBOL_TRADE_STOPS_LEVEL));
    case MODE_FREEZELEVEL: return static_cast<double>(SymbolInfoInteger(symbol, SYMBOL_TRADE_FREEZE_LEVEL));
    case MODE_LOTSIZE: return SymbolInfoDouble(symbol, SYMBOL_TRADE_CONTRACT_SIZE);
    case MODE_TICKVALUE: return SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_VALUE);
    case MODE_TICKSIZE: return SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_SIZE);
    case MODE_SWAPLONG: return SymbolInfoDouble(symbol, SYMBOL_SWAP_LONG);
    case MODE_SWAPSHORT: return SymbolInfoDouble(symbol, SYMBOL_SWAP_SHORT);
    case MODE_SWAPTYPE: return 0;  // points
    case MODE_MINLOT: return SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN);
    case MODE_LOTSTEP: return SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
    case MODE_MAXLOT: return SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX);
    // The quote's margin is for 0.01 lot; the division makes it the margin of a whole lot.
    case MODE_MARGINREQUIRED: return QuoteOf(s).values[6] / kLotsPerMarketUnit;
    default: return 0;
  }
}

// Quotes are computed from w.now whenever they are asked for, so there is no stored copy to renew.
bool RefreshRates() { return true; }

// Only the current M1 bar is provided; another timeframe or shift gives 0.
long long iVolume(const string& symbol, int timeframe, int shift) {
  const int s = Readable(symbol);
  if (s < 0 || timeframe != PERIOD_M1 || shift != 0) return 0;
  return static_cast<long long>(QuoteOf(s).values[9]);
}

int OrderSend(const string& symbol, int cmd, double volume, double price, int slippage,
              double stoploss, double takeprofit, const string& comment, int magic, datetime,
              color) {
  World& w = TheWorld();
  // The symbol only has to exist. It need not be selected, unlike for the price queries that go
  // through Readable.
  const int s = FindSymbol(symbol);
  if (s < 0) {
    w.lastError = ERR_UNKNOWN_SYMBOL;
    return -1;
  }
  // The queued number becomes lastError as it is, so for this flavour the queue must hold MQL4
  // error codes.
  if (const int f = TakeFailure()) {
    w.lastError = f;
    return -1;
  }
  const ServerSymbol& sym = w.symbols[static_cast<size_t>(s)];
  // Sells are not modelled by the simulated market.
  if (cmd != OP_BUY || takeprofit != 0) {
    w.lastError = 3;  // ERR_INVALID_TRADE_PARAMETERS
    return -1;
  }
  if (!sym.tradeAllowed) {
    w.lastError = ERR_MARKET_CLOSED;
    return -1;
  }
  if (!VolumeValid(sym, volume)) {
    w.lastError = ERR_INVALID_TRADE_VOLUME;
    return -1;
  }
  const mtb::Quote q = QuoteOf(s);
  const double point = q.values[3];
  // A price with more decimals than the symbol has is refused before it is compared with the ask:
  // with 4 digits, 1.23456 differs from 1.2346 by 0.00004.
  if (std::fabs(price - NormalizeDouble(price, InstrumentOf(s).digits)) > 1e-12) {
    w.lastError = ERR_INVALID_PRICE;
    return -1;
  }
  // Slippage counts in points to either side of the ask: 10 points of 0.0001 allow 0.0010. A
  // negative slippage counts as 0.
  if (std::fabs(price - q.ask) > std::max(0, slippage) * point + 1e-9) {
    w.lastError = ERR_REQUOTE;
    return -1;
  }
  if (!StopValid(s, stoploss, q.bid, q.ask)) {
    w.lastError = ERR_INVALID_STOPS;
    return -1;
  }
  double out[5];
  // The market takes the stop as a distance below the ask, with 0 for none: ask 1.1002 and stop
  // 1.0952 pass 0.0050. It answers with the trade id in out[0], 0 when refused, the open price in
  // out[1] and the stop in out[2].
  mtb::Buy(w.market, InstrumentOf(s).name.c_str(), MarketUnits(volume),
           stoploss > 0 ? q.ask - stoploss : 0.0, w.now, out);
  if (out[0] == 0) {
    w.lastError = ERR_NOT_ENOUGH_MONEY;
    return -1;
  }
  ServerOrder o;
  o.ticket = w.nextTicket++;
  o.trade = static_cast<int>(out[0]);
  o.symbol = s;
  o.lots = volume;
  o.openPrice = out[1];
  o.openTime = w.now;
  // Stores the stop as the market reports it, not as requested, so later comparisons with o.sl use
  // the value really in force.
  o.sl = out[2];
  o.magic = magic;
  o.comment = comment;
  w.orders.push_back(o);
  return static_cast<int>(o.ticket);
}

bool OrderSelect(int index, int select, int pool) {
  World& w = TheWorld();
  // By ticket, the pool is ignored and closed orders are found too.
  if (select == SELECT_BY_TICKET) {
    for (size_t i = 0; i < w.orders.size(); ++i)
      if (w.orders[i].ticket == static_cast<ulong>(index) && index > 0) {
        w.selected = static_cast<int>(i);
        return true;
      }
  } else {
    int n = 0;
    for (size_t i = 0; i < w.orders.size(); ++i) {
      // By position, index counts only the orders in the requested state. When an order closes,
      // those after it move down by one, so a loop that closes orders has to run from the highest
      // index to the lowest.
      if (w.orders[i].open != (pool == MODE_TRADES)) continue;
      if (n++ == index) {
        w.selected = static_cast<int>(i);
        return true;
      }
    }
  }
  // A failed call leaves the earlier selection in place, so callers must check the result before
  // they use the getters.
  w.lastError = ERR_INVALID_TICKET;
  return false;
}

// The open order with this ticket, checked as the server checks a trade
// request: an unknown ticket, then a failure the test queued. False with
// the error set.
bool FindOpenOrder(int ticket, size_t* at) {
  World& w = TheWorld();
  size_t i = 0;
  while (i < w.orders.size() && !(w.orders[i].open && w.orders[i].ticket == static_cast<ulong>(ticket)))
    ++i;
  // Past this test i is a valid index, which the callers rely on when they use it without a check
  // of their own.
  if (i == w.orders.size() || ticket <= 0) {
    w.lastError = ERR_INVALID_TICKET;
    return false;
  }
  if (const int f = TakeFailure()) {
    w.lastError = f;
    return false;
  }
  *at = i;
  return true;
}

bool OrderClose(int ticket, double lots, double price, int slippage, color) {
  World& w = TheWorld();
  size_t i = 0;
  if (!FindOpenOrder(ticket, &i)) return false;
  const ServerOrder& o = w.orders[i];
  const ServerSymbol& sym = w.symbols[static_cast<size_t>(o.symbol)];
  if (!sym.tradeAllowed) {
    w.lastError = ERR_MARKET_CLOSED;
    return false;
  }
  const double open = OpenLots(o);
  // There is no test against volumeMax: the open size is the upper limit for a close.
  if (!IsStepMultiple(lots, sym.volumeStep) || lots < sym.volumeMin - 1e-9 || lots > open + 1e-9) {
    w.lastError = ERR_INVALID_TRADE_VOLUME;
    return false;
  }
  const mtb::Quote q = QuoteOf(o.symbol);
  // Buys are closed at the bid, so the offered price is measured against that and not against the
  // ask used for opening.
  if (std::fabs(price - q.bid) > std::max(0, slippage) * q.values[3] + 1e-9) {
    w.lastError = ERR_REQUOTE;
    return false;
  }
  double out[5];
  // This may append an order and move w.orders, so o must not be used after it. The closing
  // figures in out are not needed here, as CloseUnits has stored them in the order.
  CloseUnits(i, MarketUnits(lots), out);
  return true;
}

bool OrderModify(int ticket, double, double stoploss, double takeprofit, datetime, color) {
  World& w = TheWorld();
  size_t i = 0;
  if (!FindOpenOrder(ticket, &i)) return false;
  ServerOrder& o = w.orders[i];
  // An unchanged request is reported as such before the stop rules are looked at, so repeating the
  // present stop is never answered as frozen or invalid.
  if (stoploss == o.sl && takeprofit == o.tp) {
    w.lastError = ERR_NO_RESULT;
    return false;
  }
  // Take profits are not modelled, so one that is set counts as an invalid stop.
  const int refusal = takeprofit != 0 ? 1 : ModifyRefusal(o, stoploss);
  if (refusal) {
    w.lastError = refusal == 2 ? ERR_TRADE_MODIFY_DENIED : ERR_INVALID_STOPS;
    return false;
  }
  double out[5];
  // Unlike Buy, this takes the stop as a price. out[0] is 1 on success and out[1] is then the stop
  // in force.
  mtb::ChangeStop(w.market, o.trade, stoploss, w.now, out);
  if (out[0] != 1) {
    w.lastError = ERR_INVALID_STOPS;
    return false;
  }
  o.sl = out[1];
  return true;
}

// Counts open orders only, which makes it the limit for OrderSelect by position in MODE_TRADES.
int OrdersTotal() {
  int n = 0;
  for (const ServerOrder& o : TheWorld().orders) n += o.open ? 1 : 0;
  return n;
}

// With no order selected, this getter and those below return 0 or an empty text and leave
// lastError alone.
int OrderTicket() { return Selected() ? static_cast<int>(Selected()->ticket) : 0; }
double OrderLots() { return Selected() ? OpenLots(*Selected()) : 0; }
double OrderOpenPrice() { return Selected() ? Selected()->openPrice : 0; }
datetime OrderOpenTime() { return Selected() ? Selected()->openTime : 0; }
double OrderClosePrice() {
  const ServerOrder* o = Selected();
  if (!o) return 0;
  // For an open order this is the price a close would get now, the bid; for a closed one it is the
  // recorded price.
  return o->open ? QuoteOf(o->symbol).bid : o->closePrice;
}
datetime OrderCloseTime() { return Selected() ? Selected()->closeTime : 0; }
double OrderProfit() {
  const ServerOrder* o = Selected();
  if (!o) return 0;
  // A closed order keeps the result fixed at its close; for an open one the profit is computed at
  // the present quote.
  if (!o->open) return o->profit;
  double p, s;
  Floating(*o, &p, &s);
  return p;
}
double OrderSwap() {
  const ServerOrder* o = Selected();
  if (!o) return 0;
  if (!o->open) return o->swap;
  double p, s;
  Floating(*o, &p, &s);
  return s;
}
double OrderStopLoss() { return Selected() ? Selected()->sl : 0; }
double OrderTakeProfit() { return Selected() ? Selected()->tp : 0; }
int OrderMagicNumber() { return Selected() ? static_cast<int>(Selected()->magic) : 0; }
string OrderComment() { return Selected() ? Selected()->comment : ""; }
string OrderSymbol() {
  return Selected() ? TheWorld().symbols[static_cast<size_t>(Selected()->symbol)].name : "";
}

}  // namespace mql4

// --- MQL5 ------------------------------------------------------------------------

namespace mql5 {

long long iTickVolume(const string& symbol, int timeframe, int shift) {
  const int s = Readable(symbol);
  if (s < 0 || timeframe != PERIOD_M1 || shift != 0) return 0;
  return static_cast<long long>(QuoteOf(s).values[9]);
}

bool OrderCalcMargin(int, const string& symbol, double volume, double, double& margin) {
  const int s = Readable(symbol);
  if (s < 0) return false;
  // Scales the margin of one 0.01 lot unit to the volume: 10 per unit and 0.1 lots give 10 / 0.01
  // * 0.1 = 100. The order type and price are not used, and margin stays untouched when the symbol
  // cannot be read.
  margin = QuoteOf(s).values[6] / kLotsPerMarketUnit * volume;
  return true;
}

namespace {

// Stores the precise reason in the result and the general send error in lastError. It returns
// false so that a check can refuse and leave in one statement.
bool Refuse(MqlTradeResult& result, uint retcode) {
  result.retcode = retcode;
  TheWorld().lastError = 4756;  // ERR_TRADE_SEND_FAILED
  return false;
}

// Searches open positions only and never matches ticket 0, which in a deal request means that no
// position is named. It sets no error; callers choose the answer.
int OpenPosition(ulong ticket) {
  const World& w = TheWorld();
  for (size_t i = 0; i < w.orders.size(); ++i)
    if (w.orders[i].open && w.orders[i].ticket == ticket && ticket != 0) return static_cast<int>(i);
  return -1;
}

// The symbol's filling field is a set of flags. FOK and IOC each need their own flag, while RETURN
// is accepted only when no flag is set.
bool FillingValid(const ServerSymbol& sym, int filling) {
  if (filling == ORDER_FILLING_FOK) return (sym.filling & SYMBOL_FILLING_FOK) != 0;
  if (filling == ORDER_FILLING_IOC) return (sym.filling & SYMBOL_FILLING_IOC) != 0;
  return filling == ORDER_FILLING_RETURN && sym.filling == 0;
}

}  // namespace

bool OrderSend(MqlTradeRequest& request, MqlTradeResult& result) {
  World& w = TheWorld();
  // Cleared first, so a refused request does not show figures from the caller's previous one.
  ZeroMemory(result);
  if (request.action == TRADE_ACTION_SLTP) {
    const int p = OpenPosition(request.position);
    if (p < 0) return Refuse(result, TRADE_RETCODE_INVALID);
    // For this flavour the queued number is a trade retcode, which goes into the result, not into
    // lastError.
    if (const int f = TakeFailure()) return Refuse(result, static_cast<uint>(f));
    ServerOrder& o = w.orders[static_cast<size_t>(p)];
    if (request.sl == o.sl && request.tp == o.tp) return Refuse(result, TRADE_RETCODE_NO_CHANGES);
    const int refusal = request.tp != 0 ? 1 : ModifyRefusal(o, request.sl);
    if (refusal) return Refuse(result, refusal == 2 ? TRADE_RETCODE_FROZEN : TRADE_RETCODE_INVALID_STOPS);
    double out[5];
    mtb::ChangeStop(w.market, o.trade, request.sl, w.now, out);
    if (out[0] != 1) return Refuse(result, TRADE_RETCODE_INVALID_STOPS);
    o.sl = out[1];
    result.retcode = TRADE_RETCODE_DONE;
    return true;
  }
  if (request.action != TRADE_ACTION_DEAL) return Refuse(result, TRADE_RETCODE_INVALID);
  const int s = FindSymbol(request.symbol);
  if (s < 0) return Refuse(result, TRADE_RETCODE_INVALID);
  if (const int f = TakeFailure()) return Refuse(result, static_cast<uint>(f));
  const ServerSymbol& sym = w.symbols[static_cast<size_t>(s)];
  if (!sym.tradeAllowed) return Refuse(result, TRADE_RETCODE_MARKET_CLOSED);
  if (!FillingValid(sym, request.type_filling)) return Refuse(result, TRADE_RETCODE_INVALID_FILL);
  const mtb::Quote q = QuoteOf(s);
  const double point = q.values[3];
  // The deviation is capped at 1,000,000 points before it is turned into a price distance. With a
  // point of 0.00001, a deviation of 10 allows 0.0001.
  const double deviation = static_cast<double>(std::min<ulong>(request.deviation, 1000000)) * point;
  // Filled in before the price checks, so a requote answer already carries the prices to retry
  // with.
  result.bid = q.bid;
  result.ask = q.ask;
  if (request.position != 0) {
    // A deal against an open position closes that much of it.
    const int p = OpenPosition(request.position);
    // Positions here are buys, so closing one takes a sell in the same symbol.
    if (p < 0 || request.type != ORDER_TYPE_SELL || w.orders[static_cast<size_t>(p)].symbol != s)
      return Refuse(result, TRADE_RETCODE_INVALID);
    const double open = OpenLots(w.orders[static_cast<size_t>(p)]);
    if (!IsStepMultiple(request.volume, sym.volumeStep) || request.volume < sym.volumeMin - 1e-9 ||
        request.volume > open + 1e-9)
      return Refuse(result, TRADE_RETCODE_INVALID_VOLUME);
    if (std::fabs(request.price - q.bid) > deviation + 1e-9) return Refuse(result, TRADE_RETCODE_REQUOTE);
    double out[5];
    CloseUnits(static_cast<size_t>(p), MarketUnits(request.volume), out);
    result.retcode = TRADE_RETCODE_DONE;
    // On MQL5 CloseUnits has just appended the closing deal, so the last deal is the one this
    // request made.
    result.deal = w.deals.back().ticket;
    // The closing request gets a number from the same counter as positions, so position tickets
    // are not consecutive.
    result.order = w.nextTicket++;
    result.volume = request.volume;
    result.price = out[2];
    return true;
  }
  if (request.type != ORDER_TYPE_BUY || request.tp != 0) return Refuse(result, TRADE_RETCODE_INVALID);
  // Adding to a netting position is not modelled; the expert never asks for it.
  if (w.netting && PositionSelect(request.symbol)) return Refuse(result, TRADE_RETCODE_REJECT);
  if (!VolumeValid(sym, request.volume)) return Refuse(result, TRADE_RETCODE_INVALID_VOLUME);
  if (std::fabs(request.price - q.ask) > deviation + 1e-9) return Refuse(result, TRADE_RETCODE_REQUOTE);
  if (!StopValid(s, request.sl, q.bid, q.ask)) return Refuse(result, TRADE_RETCODE_INVALID_STOPS);
  double out[5];
  mtb::Buy(w.market, InstrumentOf(s).name.c_str(), MarketUnits(request.volume),
           request.sl > 0 ? q.ask - request.sl : 0.0, w.now, out);
  if (out[0] == 0) return Refuse(result, TRADE_RETCODE_NO_MONEY);
  ServerOrder o;
  o.ticket = w.nextTicket++;
  o.trade = static_cast<int>(out[0]);
  o.symbol = s;
  o.lots = request.volume;
  o.openPrice = out[1];
  o.openTime = w.now;
  o.sl = out[2];
  o.magic = static_cast<long long>(request.magic);
  o.comment = request.comment;
  w.orders.push_back(o);
  // The opening deal names the position's ticket, so HistorySelectByPosition finds it together
  // with the closing deals added later.
  ServerDeal d;
  d.ticket = w.nextDeal++;
  d.position = o.ticket;
  d.volume = request.volume;
  d.price = o.openPrice;
  d.time = w.now;
  w.deals.push_back(d);
  result.retcode = TRADE_RETCODE_DONE;
  result.deal = d.ticket;
  result.order = o.ticket;
  result.volume = request.volume;
  result.price = o.openPrice;
  return true;
}

bool PositionSelectByTicket(ulong ticket) {
  const int p = OpenPosition(ticket);
  // Stored even when it is -1, so a failed call by ticket clears the earlier selection.
  TheWorld().selectedPosition = p;
  if (p < 0) TheWorld().lastError = ERR_TRADE_POSITION_NOT_FOUND;
  return p >= 0;
}

bool PositionSelect(const string& symbol) {
  World& w = TheWorld();
  // With several open positions in one symbol the first in the list is taken. If there is none,
  // the earlier selection stays, unlike in PositionSelectByTicket.
  for (size_t i = 0; i < w.orders.size(); ++i)
    if (w.orders[i].open && w.symbols[static_cast<size_t>(w.orders[i].symbol)].name == symbol) {
      w.selectedPosition = static_cast<int>(i);
      return true;
    }
  w.lastError = ERR_TRADE_POSITION_NOT_FOUND;
  return false;
}

int PositionsTotal() { return mql4::OrdersTotal(); }

double PositionGetDouble(int property) {
  const ServerOrder* o = SelectedPosition();
  if (!o) return 0;
  double profit, swap;
  Floating(*o, &profit, &swap);
  switch (property) {
    case POSITION_VOLUME: return OpenLots(*o);
    case POSITION_PRICE_OPEN: return o->openPrice;
    case POSITION_PRICE_CURRENT: return QuoteOf(o->symbol).bid;
    case POSITION_PROFIT: return profit;
    case POSITION_SWAP: return swap;
    case POSITION_SL: return o->sl;
    case POSITION_TP: return o->tp;
    default: return 0;
  }
}

long long PositionGetInteger(int property) {
  const ServerOrder* o = SelectedPosition();
  if (!o) return 0;
  switch (property) {
    // Ticket and identifier are the same number here, because a position keeps its ticket for
    // life.
    case POSITION_TICKET:
    case POSITION_IDENTIFIER: return static_cast<long long>(o->ticket);
    case POSITION_TIME: return o->openTime;
    case POSITION_MAGIC: return o->magic;
    default: return 0;
  }
}

bool HistorySelectByPosition(long long position) {
  World& w = TheWorld();
  // Replaces the earlier selection even when nothing matches. The call still returns true then, so
  // HistoryDealsTotal is what tells an empty result.
  w.historyDeals.clear();
  for (size_t i = 0; i < w.deals.size(); ++i)
    if (static_cast<long long>(w.deals[i].position) == position) w.historyDeals.push_back(static_cast<int>(i));
  return true;
}

int HistoryDealsTotal() { return static_cast<int>(TheWorld().historyDeals.size()); }

ulong HistoryDealGetTicket(int index) {
  const World& w = TheWorld();
  // index counts within the selected deals, not within all deals of the world; outside that range
  // the ticket is 0.
  if (index < 0 || static_cast<size_t>(index) >= w.historyDeals.size()) return 0;
  return w.deals[static_cast<size_t>(w.historyDeals[static_cast<size_t>(index)])].ticket;
}

namespace {
// Looks only among the deals selected last, so the property getters answer 0 for a deal that
// exists but was not selected. The pointer holds until another deal is added.
const ServerDeal* Deal(ulong ticket) {
  for (const int i : TheWorld().historyDeals)
    if (TheWorld().deals[static_cast<size_t>(i)].ticket == ticket) return &TheWorld().deals[static_cast<size_t>(i)];
  return nullptr;
}
}  // namespace

bool HistoryDealSelect(ulong ticket) {
  World& w = TheWorld();
  for (size_t i = 0; i < w.deals.size(); ++i)
    if (w.deals[i].ticket == ticket) {
      // Narrows the selection to this one deal, after which HistoryDealsTotal is 1. A ticket that
      // is not found leaves the selection as it was.
      w.historyDeals.assign(1, static_cast<int>(i));
      return true;
    }
  return false;
}

double HistoryDealGetDouble(ulong ticket, int property) {
  const ServerDeal* d = Deal(ticket);
  if (!d) return 0;
  switch (property) {
    case DEAL_VOLUME: return d->volume;
    case DEAL_PRICE: return d->price;
    case DEAL_PROFIT: return d->profit;
    case DEAL_SWAP: return d->swap;
    default: return 0;
  }
}

long long HistoryDealGetInteger(ulong ticket, int property) {
  const ServerDeal* d = Deal(ticket);
  if (!d) return 0;
  if (property == DEAL_ENTRY) return d->entryIn ? DEAL_ENTRY_IN : DEAL_ENTRY_OUT;
  if (property == DEAL_POSITION_ID) return static_cast<long long>(d->position);
  return 0;
}

}  // namespace mql5

}  // namespace mqlsim
