/*
 * Simulates a market and an account trading in it. Prices are not stored: MidPrice computes them
 * from the seed, the symbol's name and the second, so quotes, bars and floating profits for the
 * same moment agree in whatever order they are asked for. What changes is the balance and the
 * trades in Market, through Buy, CloseTrade, ChangeStop and CheckStops. The caller supplies the
 * time, and stops take effect only when CheckStops is called.
 */
#include "tools/mtbridge/market.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mtb {

namespace {

uint64_t Mix(uint64_t x) {
  // splitmix64 finaliser: a good 64-bit hash of a counter.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Goes through unsigned char so that bytes above 127 hash alike whether or not char is signed. The
// result feeds each simulated price, so other constants would give another market for the same
// seed.
uint64_t NameHash(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Mixes after each part, so that layer and n do not simply add up: layer 1 with knot 2 and layer 2
// with knot 1 get unrelated values.
uint64_t Hash(uint64_t seed, uint64_t symbol, uint64_t layer, int64_t n) {
  return Mix(Mix(Mix(seed ^ symbol) + layer) + static_cast<uint64_t>(n));
}

// Uniform in [-1, 1].
double Signed(uint64_t h) { return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0; }

// Plain division rounds toward zero and would give -1 / 5 = 0; this gives -1. Times before 1970
// thus fall into intervals of the same length as later ones.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Knot spacing in seconds and relative amplitude of each noise layer.
constexpr int64_t kSpacing[] = {5, 60, 900, 3600, 14400, 86400, 604800};
// Runs parallel to kSpacing, one entry per layer. The amplitudes sum to 0.0187, so the mid price
// stays within about 1.9 percent of the base.
constexpr double kAmplitude[] = {0.00002, 0.00008, 0.0003, 0.0008, 0.0015, 0.004, 0.012};

double RoundTo(double price, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(price * scale) / scale;
}

double Point(const Instrument& in) { return std::pow(10.0, -in.digits); }

// Half the spread below the mid: for EURUSD with 10 points that is 0.00005.
double Bid(const Market& m, int symbol, int64_t t) {
  const Instrument& in = m.symbols[symbol];
  return RoundTo(MidPrice(m, symbol, t) - 0.5 * in.spreadPoints * Point(in), in.digits);
}

// Starts from the rounded bid, not from the mid, so the spread stays a fixed number of points at
// any price.
double Ask(const Market& m, int symbol, double bid) {
  const Instrument& in = m.symbols[symbol];
  return RoundTo(bid + in.spreadPoints * Point(in), in.digits);
}

// Account currency per unit of quote currency at that bid.
double Conversion(const Instrument& in, double bid) { return in.usdBase ? 1.0 / bid : 1.0; }

// With USD as base a unit is already worth in.units dollars, so the bid does not enter. At
// leverage 100, USDJPY takes 1000 / 100 = 10 and EURUSD at 1.0850 takes 1085 / 100 = 10.85.
double MarginPerUnit(const Market& m, const Instrument& in, double bid) {
  return in.usdBase ? in.units / m.leverage : in.units * bid / m.leverage;
}

// From 20 to 219. Layer 99 lies outside the layers MidPrice uses, so the volume does not follow
// the price noise.
double TickVolume(const Market& m, int symbol, int64_t minute) {
  return 20.0 + static_cast<double>(Hash(m.seed, NameHash(m.symbols[symbol].name), 99, minute) % 200);
}

// The range test is written so that NaN fails it and the cast stays within int32_t; a fraction is
// dropped. The pointer leads into m.trades and must not be kept across a Buy, which appends there.
Trade* FindTrade(Market& m, double id) {
  if (!(id >= 1.0 && id < 2147483648.0)) return nullptr;
  const auto n = static_cast<int32_t>(id);
  for (Trade& tr : m.trades)
    if (tr.id == n) return &tr;
  return nullptr;
}

// Counts midnights passed, not spans of 24 hours: from 23:59 to 00:01 is one day of swap.
int64_t DaysCrossed(int64_t from, int64_t to) { return FloorDiv(to, 86400) - FloorDiv(from, 86400); }

// Closes amount units of the trade at price; the profit and swap realised.
void CloseAt(Market& m, Trade& tr, int32_t amount, double price, int64_t t, double* profit,
             double* swap) {
  // Adding 0.0 to the swap turns a negative zero into a plain one: a swap rate of -0.07 over zero
  // days would otherwise give -0.0.
  const Instrument& in = m.symbols[tr.symbol];
  *profit = (price - tr.openPrice) * in.units * amount * Conversion(in, price);
  *swap = in.swapLong * amount * static_cast<double>(DaysCrossed(tr.openTime, t)) + 0.0;
  // The trade stays in the list even at open 0, and profit and swap add up over partial closes.
  // Code that walks m.trades must therefore test open.
  tr.open -= amount;
  tr.profit += *profit;
  tr.swap += *swap;
  tr.closePrice = price;
  m.balance += *profit + *swap;
}

}  // namespace

Instrument MakeInstrument(const std::string& name, uint64_t seed) {
  static const Instrument kKnown[] = {
      {"EURUSD", 1.0850, 5, 1000, false, 10, -0.07, 0.02},
      {"GBPUSD", 1.2700, 5, 1000, false, 14, -0.05, 0.01},
      {"USDJPY", 151.00, 3, 1000, true, 12, 0.12, -0.25},
      {"USDCHF", 0.9000, 5, 1000, true, 15, 0.08, -0.20},
      {"AUDUSD", 0.6600, 5, 1000, false, 12, -0.03, -0.01},
      {"USDCAD", 1.3600, 5, 1000, true, 16, 0.02, -0.06},
      {"XAUUSD", 2300.00, 2, 1, false, 25, -0.30, 0.10},
  };
  for (const Instrument& in : kKnown)
    if (in.name == name) return in;
  // An unknown name gets a base price between 0.5 and 2.5 drawn from name and seed, so asking
  // again with the same pair gives the same instrument.
  const double u = (Signed(Mix(seed ^ NameHash(name))) + 1.0) / 2.0;
  return {name, RoundTo(0.5 + 2.0 * u, 4), 5, 1000, false, 20, -0.04, -0.02};
}

// The match is exact, including case. Callers must test for -1 before using the result as an
// index, as QuoteAt and MidPrice do not.
int FindSymbol(const Market& m, const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < m.symbols.size(); ++i)
    if (m.symbols[i].name == name) return static_cast<int>(i);
  return -1;
}

double MidPrice(const Market& m, int symbol, int64_t t) {
  const Instrument& in = m.symbols[symbol];
  const uint64_t sym = NameHash(in.name);
  double x = 0.0;
  for (size_t k = 0; k < std::size(kSpacing); ++k) {
    const int64_t s = kSpacing[k];
    const int64_t n = FloorDiv(t, s);
    const double f = static_cast<double>(t - n * s) / static_cast<double>(s);
    // The weight is flat at both ends, so the curve has no corner at a knot. In the 5-second layer
    // t = 7 gives n = 1, f = 0.4 and w = 0.16 * 2.2 = 0.352: 64.8 percent of knot 1 and 35.2
    // percent of knot 2.
    const double w = f * f * (3.0 - 2.0 * f);
    const double a = Signed(Hash(m.seed, sym, k, n)), b = Signed(Hash(m.seed, sym, k, n + 1));
    x += kAmplitude[k] * (a + (b - a) * w);
  }
  // The exponential makes the noise relative to the base and keeps the price positive.
  return in.base * std::exp(x);
}

Quote QuoteAt(const Market& m, int symbol, int64_t t) {
  const Instrument& in = m.symbols[symbol];
  Quote q;
  q.bid = Bid(m, symbol, t);
  q.ask = Ask(m, symbol, q.bid);
  double* v = q.values;
  v[0] = q.bid;
  // Rounded again because subtracting two rounded prices leaves binary noise.
  v[1] = RoundTo(q.ask - q.bid, in.digits);
  v[2] = q.ask;
  v[3] = Point(in);
  v[4] = in.units * Point(in) * Conversion(in, q.bid);
  // The worth of one point per unit in account currency: for EURUSD 1000 * 0.00001 = 0.01.
  v[5] = in.units;
  v[6] = MarginPerUnit(m, in, q.bid);
  v[7] = in.swapLong;
  v[8] = in.swapShort;
  v[9] = TickVolume(m, symbol, FloorDiv(t, 60));
  return q;
}

// Uses the same formulas as CloseAt on the whole open amount at the bid, so it shows what
// CloseTrade would realise at t.
void Floating(const Market& m, const Trade& tr, int64_t t, double* profit, double* swap) {
  const Instrument& in = m.symbols[tr.symbol];
  const double bid = Bid(m, tr.symbol, t);
  *profit = (bid - tr.openPrice) * in.units * tr.open * Conversion(in, bid);
  *swap = in.swapLong * tr.open * static_cast<double>(DaysCrossed(tr.openTime, t)) + 0.0;
}

Account AccountAt(const Market& m, int64_t t) {
  Account a{m.balance, m.balance, 0.0, 0.0, 0};
  for (const Trade& tr : m.trades) {
    // The result of a closed trade is already in the balance; counting it here would add it twice.
    if (tr.open <= 0) continue;
    double profit, swap;
    Floating(m, tr, t, &profit, &swap);
    a.equity += profit + swap;
    // Margin follows the current bid, not the opening price, so it can change while a trade is
    // open.
    a.margin += MarginPerUnit(m, m.symbols[tr.symbol], Bid(m, tr.symbol, t)) * tr.open;
    ++a.openTrades;
  }
  a.freeMargin = a.equity - a.margin;
  return a;
}

// A refused buy leaves out at zeros and the market unchanged.
void Buy(Market& m, const char* symbol, double amount, double stopDistance, int64_t t,
         double out[5]) {
  std::fill(out, out + 5, 0.0);
  const int s = FindSymbol(m, symbol);
  // The negated range also refuses NaN. A fraction is dropped afterwards, so 2.9 buys 2 units.
  if (s < 0 || !(amount >= 1.0 && amount <= kMaxAmount)) return;
  const auto units = static_cast<int32_t>(amount);
  const Instrument& in = m.symbols[s];
  const Quote q = QuoteAt(m, s, t);
  const double margin = MarginPerUnit(m, in, q.bid) * units;
  if (margin > AccountAt(m, t).freeMargin) return;
  double stop = 0.0;
  // The distance is measured from the ask: 1.08505 with 0.002 gives 1.08305. A distance beyond the
  // price ends at 0, which means no stop.
  if (stopDistance > 0.0) stop = std::max(0.0, RoundTo(q.ask - stopDistance, in.digits));
  // Opens at the ask while Floating values at the bid, so a new trade starts with a loss of the
  // spread.
  Trade tr{m.nextId++, s, units, units, q.ask, t, stop, 0.0, 0.0, 0.0};
  m.trades.push_back(tr);
  out[0] = tr.id;
  out[1] = tr.openPrice;
  out[2] = stop;
  out[3] = margin;
  out[4] = static_cast<double>(t);
}

void CloseTrade(Market& m, double id, double amount, int64_t t, double out[5]) {
  std::fill(out, out + 5, 0.0);
  Trade* tr = FindTrade(m, id);
  if (!tr || tr->open <= 0 || !(amount >= 0.0)) return;
  // The whole trade is the default; only an amount from 1 to below the open units closes a part.
  // With 5 open, 2 closes two, while 0 and 9 close all five.
  int32_t part = tr->open;
  if (amount >= 1.0 && amount < tr->open) part = static_cast<int32_t>(amount);
  const double bid = Bid(m, tr->symbol, t);
  out[0] = tr->id;
  out[1] = part;
  out[2] = bid;
  CloseAt(m, *tr, part, bid, t, &out[3], &out[4]);
}

void ChangeStop(Market& m, double id, double stop, int64_t t, double out[5]) {
  std::fill(out, out + 5, 0.0);
  Trade* tr = FindTrade(m, id);
  if (!tr || tr->open <= 0) return;
  const double bid = Bid(m, tr->symbol, t);
  out[2] = bid;
  // A stop at or above the bid would be hit by the next CheckStops at that price, so it is
  // refused: out[0] stays 0 and out[1] reports the stop still in force. A stop of 0 or less passes
  // and removes the old one.
  if (stop > 0.0 && !(stop < bid)) {
    out[1] = tr->stop;
    return;
  }
  tr->stop = stop > 0.0 ? RoundTo(stop, m.symbols[tr->symbol].digits) : 0.0;
  out[0] = 1.0;
  out[1] = tr->stop;
}

// Looks at the bid of second t alone; a dip between two calls goes unnoticed. A hit closes at the
// stop price itself, even if the bid is already lower.
std::vector<StopHit> CheckStops(Market& m, int64_t t) {
  std::vector<StopHit> hit;
  for (Trade& tr : m.trades) {
    if (tr.open <= 0 || tr.stop <= 0.0 || Bid(m, tr.symbol, t) > tr.stop) continue;
    // Filled before CloseAt, which brings tr.open down to 0.
    StopHit h{tr.id, tr.open, tr.stop, 0.0, 0.0};
    CloseAt(m, tr, tr.open, tr.stop, t, &h.profit, &h.swap);
    hit.push_back(h);
  }
  return hit;
}

std::vector<Bar> History(const Market& m, int symbol, int periodMinutes, int64_t start,
                         int64_t end, int64_t maxCount, int64_t now) {
  std::vector<Bar> bars;
  if (symbol < 0 || periodMinutes <= 0 || maxCount <= 0) return bars;
  const Instrument& in = m.symbols[symbol];
  const int64_t sec = static_cast<int64_t>(periodMinutes) * 60;
  // Completed bars only: the newest is the last one that has closed by now.
  const int64_t newest = std::min(FloorDiv(end, sec), FloorDiv(now, sec) - 1);
  // Rounds up by negating twice: start 61 with 60-second bars gives -FloorDiv(-61, 60) = 2, the
  // bar opening at 120.
  const int64_t oldest = -FloorDiv(-start, sec);  // first open time >= start
  const int64_t limit = std::min<int64_t>(maxCount, kMaxBars);
  // High and low come from samples, at most about 48 a bar and never closer than 5 seconds: every
  // 5 seconds for one minute, every 75 for an hour.
  const int64_t step = std::max<int64_t>(5, sec / 48);
  const double spread = RoundTo(in.spreadPoints * Point(in), in.digits);
  // Walks back from the newest bar, so the limit cuts off the oldest ones and the result is in
  // descending time.
  for (int64_t n = newest; n >= oldest && static_cast<int64_t>(bars.size()) < limit; --n) {
    const int64_t t0 = n * sec;
    // The close is the bid of the bar's last second; the next bar opens one second later.
    Bar b{t0, Bid(m, symbol, t0), 0, 0, Bid(m, symbol, t0 + sec - 1), spread, 0};
    b.high = std::max(b.open, b.close);
    b.low = std::min(b.open, b.close);
    for (int64_t t = t0 + step; t < t0 + sec - 1; t += step) {
      const double p = Bid(m, symbol, t);
      b.high = std::max(b.high, p);
      b.low = std::min(b.low, p);
    }
    // Summing by minute makes a 5-minute bar's volume equal that of its five 1-minute bars.
    for (int64_t minute = t0 / 60; minute < (t0 + sec) / 60; ++minute)
      b.volume += TickVolume(m, symbol, minute);
    bars.push_back(b);
  }
  return bars;
}

}  // namespace mtb
