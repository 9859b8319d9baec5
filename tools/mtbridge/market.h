// The simulated market and account behind `mtbridge terminal`: symbols with
// prices that are a pure function of (seed, symbol, server second), long
// trades in amount units of 0.01 lot, an account whose equity and margin
// follow the open trades, and history bars computed from the same prices.
// No clock is read here: every call takes the server time it applies to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtb {

struct Instrument {
  std::string name;
  double base;          // price level the noise moves around
  int digits;           // decimals of the price
  double units;         // contract units per amount unit (0.01 lot)
  bool usdBase;         // USDxxx: profit in the quote currency, divided by the bid
  int spreadPoints;     // ask - bid in points
  double swapLong;      // per amount unit and day, account currency
  double swapShort;
};

struct Quote {
  double bid, ask;
  double values[10];  // as delivered with code 170
};

struct Bar {
  int64_t time;  // open time, server seconds
  double open, high, low, close, spread, volume;
};

struct Trade {
  int32_t id;
  int symbol;          // index into Market::symbols
  int32_t opened;      // amount units at opening
  int32_t open;        // amount units still open
  double openPrice;
  int64_t openTime;
  double stop;         // stop level, 0 = none
  double closePrice;   // last close price
  double profit;       // realised so far
  double swap;         // realised so far
};

struct Market {
  uint64_t seed = 1;
  double balance = 10000.0;
  double leverage = 100.0;
  std::vector<Instrument> symbols;
  std::vector<Trade> trades;
  int32_t nextId = 1;
};

constexpr int32_t kMaxAmount = 10000;  // 100 lots
constexpr int kMaxBars = 300;

// The built-in instrument of that name, or a currency-pair-like one derived
// from the seed and the name.
Instrument MakeInstrument(const std::string& name, uint64_t seed);

// Index of the symbol, -1 when the market does not serve it.
int FindSymbol(const Market& m, const char* name);

// Mid price of the symbol at server second t (unrounded).
double MidPrice(const Market& m, int symbol, int64_t t);
Quote QuoteAt(const Market& m, int symbol, int64_t t);

// Account figures at server time t.
struct Account {
  double balance, equity, margin, freeMargin;
  int openTrades;
};
Account AccountAt(const Market& m, int64_t t);

// Floating profit and swap of the open part of a trade at t.
void Floating(const Market& m, const Trade& tr, int64_t t, double* profit, double* swap);

// The trade server's operations, behind the expert's stand-ins.
// Opens a long trade: out = id (0 when refused), open price (the ask),
// stop level, margin, open time.
void Buy(Market& m, const char* symbol, double amount, double stopDistance, int64_t t,
         double out[5]);
// Closes amount units (0 or more than open: all) at the bid: out = id (0
// when refused), amount closed, price, profit and swap of this close.
void CloseTrade(Market& m, double id, double amount, int64_t t, double out[5]);
// Sets the stop level (0: none) when below the bid: out = 1 / 0, the stop
// in force, the bid.
void ChangeStop(Market& m, double id, double stop, int64_t t, double out[5]);

// Closes every open trade whose stop level is at or above the bid at t, at
// its stop level; returns what each close realised.
struct StopHit {
  int32_t id;
  int32_t amount;
  double price, profit, swap;
};
std::vector<StopHit> CheckStops(Market& m, int64_t t);

// The newest bars of `periodMinutes` whose open time lies in [start, end]
// and not after now, at most maxCount (and kMaxBars), newest first.
std::vector<Bar> History(const Market& m, int symbol, int periodMinutes, int64_t start,
                         int64_t end, int64_t maxCount, int64_t now);

}  // namespace mtb
