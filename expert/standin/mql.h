// Stand-ins for the MQL4 and MQL5 types and built-ins the bridge expert
// uses, so that the expert's MQL source compiles as C++ and runs over the
// simulated market of mtbridge. Each built-in follows its page of the MQL
// reference (docs.mql4.com / mql5.com/en/docs): the same failure values
// (-1, 0, false), the same GetLastError codes and, for MQL5 trade requests,
// the same retcodes. The terminal, the trade server and the imports of the
// library are one World, set up by whoever runs the expert.
//
// An expert source is compiled inside namespace mqlsim::mql4 or
// mqlsim::mql5 (see expert_mt4.cpp, expert_mt5.cpp): the names both
// languages share live in mqlsim, the ones that differ (periods, error
// codes, the trade functions) in the flavour's namespace.
#ifndef VELMORA_EXPERT_STANDIN_MQL_H
#define VELMORA_EXPERT_STANDIN_MQL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/mtbridge/market.h"

namespace mqlsim {

typedef std::string string;
typedef unsigned char uchar;
typedef unsigned short ushort;
typedef unsigned int uint;
typedef unsigned long long ulong;
typedef long long datetime;
typedef unsigned int color;

const color clrNONE = 0xFFFFFFFFu;
const int CP_ACP = 0;
const int INIT_SUCCEEDED = 0;
const int INIT_FAILED = 1;
const double EMPTY_VALUE = 2147483647.0;

// Uninitialisation reasons (docs.mql4.com/constants/namedconstants/uninit).
const int REASON_PROGRAM = 0;
const int REASON_REMOVE = 1;
const int REASON_RECOMPILE = 2;
const int REASON_CHARTCHANGE = 3;
const int REASON_CHARTCLOSE = 4;
const int REASON_PARAMETERS = 5;
const int REASON_ACCOUNT = 6;
const int REASON_TEMPLATE = 7;
const int REASON_INITFAILED = 8;
const int REASON_CLOSE = 9;

// Property identifiers. The numbers are the stand-in's own; the expert
// uses the names only.
enum {
  ACCOUNT_BALANCE = 1, ACCOUNT_EQUITY, ACCOUNT_MARGIN, ACCOUNT_MARGIN_FREE,
  ACCOUNT_LOGIN = 20, ACCOUNT_TRADE_MODE, ACCOUNT_LEVERAGE, ACCOUNT_MARGIN_MODE,
};
enum { ACCOUNT_TRADE_MODE_DEMO = 0, ACCOUNT_TRADE_MODE_CONTEST = 1, ACCOUNT_TRADE_MODE_REAL = 2 };
enum {
  ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0,
  ACCOUNT_MARGIN_MODE_EXCHANGE = 1,
  ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2,
};
enum {
  SYMBOL_BID = 1, SYMBOL_ASK, SYMBOL_POINT, SYMBOL_TRADE_TICK_VALUE, SYMBOL_TRADE_TICK_SIZE,
  SYMBOL_TRADE_CONTRACT_SIZE, SYMBOL_SWAP_LONG, SYMBOL_SWAP_SHORT, SYMBOL_VOLUME_MIN,
  SYMBOL_VOLUME_MAX, SYMBOL_VOLUME_STEP,
  SYMBOL_DIGITS = 40, SYMBOL_TRADE_STOPS_LEVEL, SYMBOL_TRADE_FREEZE_LEVEL, SYMBOL_FILLING_MODE,
  SYMBOL_SWAP_MODE, SYMBOL_SELECT,
};
// SYMBOL_FILLING_MODE flags and the MqlTradeRequest filling types.
enum { SYMBOL_FILLING_FOK = 1, SYMBOL_FILLING_IOC = 2 };
enum { ORDER_FILLING_FOK = 0, ORDER_FILLING_IOC = 1, ORDER_FILLING_RETURN = 2 };
enum { MQL_DLLS_ALLOWED = 1, MQL_TESTER = 2 };
enum { TERMINAL_DLLS_ALLOWED = 1, TERMINAL_CONNECTED = 2 };
enum { CHART_WINDOW_HANDLE = 1 };

struct MqlRates {
  datetime time;
  double open;
  double high;
  double low;
  double close;
  long long tick_volume;
  int spread;
  long long real_volume;
};

// MQL5 trade request and result (mql5.com/en/docs/constants/structures).
struct MqlTradeRequest {
  int action;
  ulong magic;
  ulong order;
  string symbol;
  double volume;
  double price;
  double stoplimit;
  double sl;
  double tp;
  ulong deviation;
  int type;
  int type_filling;
  int type_time;
  datetime expiration;
  string comment;
  ulong position;
  ulong position_by;
};
struct MqlTradeResult {
  uint retcode;
  ulong deal;
  ulong order;
  double volume;
  double price;
  double bid;
  double ask;
  string comment;
  uint request_id;
  int retcode_external;
};

// --- the world behind the built-ins -----------------------------------------

enum class Flavour { Mt4, Mt5 };

// One symbol of the trade server.
struct ServerSymbol {
  string name;
  int market = -1;           // index into the market's symbols
  int stopLevel = 0;         // points
  int freezeLevel = 0;       // points
  double volumeMin = 0.01, volumeMax = 100.0, volumeStep = 0.01;
  int filling = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;
  bool selected = false;     // in Market Watch (SymbolSelect)
  bool tradeAllowed = true;  // false: the market is closed
  int historyMissing = 0;    // CopyRates calls that find no history yet
};

// An MQL4 order or an MQL5 position; its open part is the market trade's
// open amount.
struct ServerOrder {
  ulong ticket = 0;
  int trade = 0;       // market trade id
  int symbol = 0;      // index into World::symbols
  double lots = 0;     // lots of this ticket (closed part once closed)
  double openPrice = 0;
  datetime openTime = 0;
  double sl = 0, tp = 0;
  long long magic = 0;
  string comment;
  bool open = true;
  datetime closeTime = 0;
  double closePrice = 0, profit = 0, swap = 0;
};

// MQL5 deal of the history.
struct ServerDeal {
  ulong ticket = 0;
  ulong position = 0;
  bool entryIn = true;
  double volume = 0, price = 0, profit = 0, swap = 0;
  datetime time = 0;
};

// The library's exports as the expert imports them.
struct Imports {
  int (*init)(int demo, const char* label, const char* account) = nullptr;
  int (*deinit)() = nullptr;
  int (*command)(char* text, double* values) = nullptr;
  void (*respond)(int code, intptr_t reserved, const double* values) = nullptr;
};

struct World {
  Flavour flavour = Flavour::Mt4;
  mtb::Market market;
  std::vector<ServerSymbol> symbols;
  std::vector<ServerOrder> orders;
  std::vector<ServerDeal> deals;
  Imports imports;
  long long login = 0;
  bool demo = true;
  bool netting = false;
  bool dllsAllowed = true;
  uint window = 0;
  datetime now = 0;       // server time, read by TimeCurrent
  datetime gmtOffset = 0; // TimeCurrent() - TimeGMT()
  ulong nextTicket = 1000;
  ulong nextDeal = 5000;
  // Results the server gives to the next trade requests before it looks at
  // them: MQL4 error codes or MQL5 retcodes, 0 = handled normally.
  std::deque<int> failures;
  int timerMs = 0;        // set by EventSetMillisecondTimer, 0 = none
  int sleptMs = 0;        // sum of Sleep calls
  std::function<void(int)> sleep;  // real sleep, when set
  std::function<void(const string&)> journal;  // Print and Alert lines
  string comment;         // last Comment
  std::vector<string> alerts;
  int lastError = 0;
  // MQL4 order selection and MQL5 position/history selection.
  int selected = -1;
  int selectedPosition = -1;
  std::vector<int> historyDeals;
};

World& TheWorld();

// Adds a server symbol backed by a market instrument of the same name.
ServerSymbol& AddSymbol(World& w, const string& name);
// What the server does between two events of the terminal: stops hit by
// the price close their trades. Returns the market trade ids closed.
std::vector<int> ServerStep(World& w);

// --- built-ins shared by MQL4 and MQL5 --------------------------------------

int GetLastError();
void ResetLastError();
void Print(const string& text);
void Alert(const string& text);
void Comment(const string& text);
void Sleep(int milliseconds);
uint GetTickCount();
bool EventSetMillisecondTimer(int milliseconds);
bool EventSetTimer(int seconds);
void EventKillTimer();
long long MQLInfoInteger(int property);
long long TerminalInfoInteger(int property);
long long ChartGetInteger(long long chart, int property, int subWindow = 0);
datetime TimeCurrent();
datetime TimeGMT();

double AccountInfoDouble(int property);
long long AccountInfoInteger(int property);

bool SymbolSelect(const string& name, bool select);
int SymbolsTotal(bool selected);
string SymbolName(int pos, bool selected);
double SymbolInfoDouble(const string& name, int property);
long long SymbolInfoInteger(const string& name, int property);

double NormalizeDouble(double value, int digits);
double MathFloor(double x);
double MathRound(double x);
double MathAbs(double x);
string IntegerToString(long long number, int length = 0, ushort fill = ' ');
string DoubleToString(double value, int digits = 8);
int StringLen(const string& s);
string StringSubstr(const string& s, int start, int length = -1);
int StringFind(const string& s, const string& match, int start = 0);
ushort StringGetCharacter(const string& s, int pos);  // 0 outside the text

// Arrays are taken by reference so their size is known, as MQL knows it.
template <size_t N>
int StringToCharArray(const string& text, uchar (&array)[N], int start = 0, int count = -1,
                      uint codepage = CP_ACP) {
  (void)codepage;
  if (start < 0 || static_cast<size_t>(start) >= N) return 0;
  // count = -1: the whole text and its terminating zero, while there is room.
  size_t want = count < 0 ? text.size() + 1 : static_cast<size_t>(count);
  if (want > N - static_cast<size_t>(start)) want = N - static_cast<size_t>(start);
  for (size_t i = 0; i < want; ++i)
    array[static_cast<size_t>(start) + i] = i < text.size() ? static_cast<uchar>(text[i]) : 0;
  return static_cast<int>(want);
}
template <size_t N>
string CharArrayToString(const uchar (&array)[N], int start = 0, int count = -1,
                         uint codepage = CP_ACP) {
  (void)codepage;
  string s;
  if (start < 0) return s;
  for (size_t i = static_cast<size_t>(start); i < N && array[i] != 0; ++i) {
    if (count >= 0 && s.size() >= static_cast<size_t>(count)) break;
    s += static_cast<char>(array[i]);
  }
  return s;
}
template <typename T, size_t N>
int ArraySize(const T (&)[N]) {
  return static_cast<int>(N);
}
template <typename T, size_t N, typename V>
int ArrayInitialize(T (&array)[N], V value) {
  for (size_t i = 0; i < N; ++i) array[i] = static_cast<T>(value);
  return static_cast<int>(N);
}
template <typename T>
void ZeroMemory(T& value) {
  value = T();
}

// The imports of the library (MQL passes arrays by their first element).
int MT4Init(int demo, uchar* label, uchar* account);
int MT4DeInit();
int MT4Command(uchar* text, double* values);
void MT4Respond(int code, long long reserved, double* values);

// CopyRates by date and count; the period is the flavour's ENUM_TIMEFRAMES.
int CopyRatesFor(const string& symbol, int timeframe, datetime start, int count, MqlRates* rates,
                 size_t capacity);
template <size_t N>
int CopyRates(const string& symbol, int timeframe, datetime start, int count,
              MqlRates (&rates)[N]) {
  return CopyRatesFor(symbol, timeframe, start, count, rates, N);
}

// --- MQL4 ---------------------------------------------------------------------
namespace mql4 {

// ENUM_TIMEFRAMES: minutes (docs.mql4.com/constants/chartconstants/enum_timeframes).
typedef int ENUM_TIMEFRAMES;
const int PERIOD_CURRENT = 0, PERIOD_M1 = 1, PERIOD_M5 = 5, PERIOD_M15 = 15, PERIOD_M30 = 30,
          PERIOD_H1 = 60, PERIOD_H4 = 240, PERIOD_D1 = 1440, PERIOD_W1 = 10080,
          PERIOD_MN1 = 43200;
const int OP_BUY = 0, OP_SELL = 1;
const int SELECT_BY_POS = 0, SELECT_BY_TICKET = 1;
const int MODE_TRADES = 0, MODE_HISTORY = 1;
// MarketInfo identifiers (docs.mql4.com/constants/environment_state/marketinfoconstants).
const int MODE_BID = 9, MODE_ASK = 10, MODE_POINT = 11, MODE_DIGITS = 12, MODE_STOPLEVEL = 14,
          MODE_LOTSIZE = 15, MODE_TICKVALUE = 16, MODE_TICKSIZE = 17, MODE_SWAPLONG = 18,
          MODE_SWAPSHORT = 19, MODE_MINLOT = 23, MODE_LOTSTEP = 24, MODE_MAXLOT = 25,
          MODE_SWAPTYPE = 26, MODE_MARGINREQUIRED = 32, MODE_FREEZELEVEL = 33;
// Error codes (docs.mql4.com/constants/errorswarnings/errorcodes).
const int ERR_NO_ERROR = 0, ERR_NO_RESULT = 1, ERR_COMMON_ERROR = 2, ERR_SERVER_BUSY = 4,
          ERR_NO_CONNECTION = 6, ERR_TRADE_TIMEOUT = 128, ERR_INVALID_PRICE = 129,
          ERR_INVALID_STOPS = 130, ERR_INVALID_TRADE_VOLUME = 131, ERR_MARKET_CLOSED = 132,
          ERR_TRADE_DISABLED = 133, ERR_NOT_ENOUGH_MONEY = 134, ERR_PRICE_CHANGED = 135,
          ERR_OFF_QUOTES = 136, ERR_BROKER_BUSY = 137, ERR_REQUOTE = 138, ERR_TRADE_MODIFY_DENIED = 145,
          ERR_TRADE_CONTEXT_BUSY = 146, ERR_INVALID_TICKET = 4108,
          ERR_HISTORY_WILL_UPDATED = 4066, ERR_UNKNOWN_SYMBOL = 4106;

double MarketInfo(const string& symbol, int type);
bool RefreshRates();
long long iVolume(const string& symbol, int timeframe, int shift);
int OrderSend(const string& symbol, int cmd, double volume, double price, int slippage,
              double stoploss, double takeprofit, const string& comment = "", int magic = 0,
              datetime expiration = 0, color arrow = clrNONE);
bool OrderSelect(int index, int select, int pool = MODE_TRADES);
bool OrderClose(int ticket, double lots, double price, int slippage, color arrow = clrNONE);
bool OrderModify(int ticket, double price, double stoploss, double takeprofit, datetime expiration,
                 color arrow = clrNONE);
int OrdersTotal();
int OrderTicket();
double OrderLots();
double OrderOpenPrice();
datetime OrderOpenTime();
double OrderClosePrice();
datetime OrderCloseTime();
double OrderProfit();
double OrderSwap();
double OrderStopLoss();
double OrderTakeProfit();
int OrderMagicNumber();
string OrderComment();
string OrderSymbol();

}  // namespace mql4

// --- MQL5 ---------------------------------------------------------------------
namespace mql5 {

// ENUM_TIMEFRAMES: not minutes (mql5.com/en/docs/constants/chartconstants/enum_timeframes).
typedef int ENUM_TIMEFRAMES;
typedef int ENUM_ORDER_TYPE_FILLING;
const int PERIOD_CURRENT = 0, PERIOD_M1 = 1, PERIOD_M5 = 5, PERIOD_M15 = 15, PERIOD_M30 = 30,
          PERIOD_H1 = 16385, PERIOD_H4 = 16388, PERIOD_D1 = 16408, PERIOD_W1 = 32769,
          PERIOD_MN1 = 49153;
enum { TRADE_ACTION_DEAL = 1, TRADE_ACTION_PENDING = 5, TRADE_ACTION_SLTP = 6 };
enum { ORDER_TYPE_BUY = 0, ORDER_TYPE_SELL = 1 };
enum {
  POSITION_VOLUME = 1, POSITION_PRICE_OPEN, POSITION_PRICE_CURRENT, POSITION_PROFIT, POSITION_SWAP,
  POSITION_SL, POSITION_TP,
  POSITION_TICKET = 20, POSITION_IDENTIFIER, POSITION_TIME, POSITION_MAGIC,
  POSITION_SYMBOL = 40,
};
enum { DEAL_VOLUME = 1, DEAL_PRICE, DEAL_PROFIT, DEAL_SWAP, DEAL_ENTRY = 20, DEAL_POSITION_ID };
enum { DEAL_ENTRY_IN = 0, DEAL_ENTRY_OUT = 1 };
enum {
  SYMBOL_SWAP_MODE_DISABLED = 0, SYMBOL_SWAP_MODE_POINTS = 1, SYMBOL_SWAP_MODE_CURRENCY_SYMBOL = 2,
  SYMBOL_SWAP_MODE_CURRENCY_MARGIN = 3, SYMBOL_SWAP_MODE_CURRENCY_DEPOSIT = 4,
};
// Trade server return codes (mql5.com/en/docs/constants/errorswarnings/enum_trade_return_codes).
const uint TRADE_RETCODE_REQUOTE = 10004, TRADE_RETCODE_REJECT = 10006,
           TRADE_RETCODE_PLACED = 10008, TRADE_RETCODE_DONE = 10009,
           TRADE_RETCODE_DONE_PARTIAL = 10010, TRADE_RETCODE_INVALID = 10013,
           TRADE_RETCODE_INVALID_VOLUME = 10014, TRADE_RETCODE_INVALID_PRICE = 10015,
           TRADE_RETCODE_INVALID_STOPS = 10016, TRADE_RETCODE_MARKET_CLOSED = 10018,
           TRADE_RETCODE_NO_MONEY = 10019, TRADE_RETCODE_PRICE_CHANGED = 10020,
           TRADE_RETCODE_PRICE_OFF = 10021, TRADE_RETCODE_TOO_MANY_REQUESTS = 10024,
           TRADE_RETCODE_NO_CHANGES = 10025, TRADE_RETCODE_FROZEN = 10029,
           TRADE_RETCODE_INVALID_FILL = 10030, TRADE_RETCODE_CONNECTION = 10031;
// Runtime errors (mql5.com/en/docs/constants/errorswarnings/errorcodes).
const int ERR_SUCCESS = 0, ERR_MARKET_UNKNOWN_SYMBOL = 4301, ERR_MARKET_NOT_SELECTED = 4302,
          ERR_TRADE_POSITION_NOT_FOUND = 4753, ERR_HISTORY_NOT_FOUND = 4401;

long long iTickVolume(const string& symbol, int timeframe, int shift);
bool OrderCalcMargin(int action, const string& symbol, double volume, double price, double& margin);
bool OrderSend(MqlTradeRequest& request, MqlTradeResult& result);
bool PositionSelectByTicket(ulong ticket);
bool PositionSelect(const string& symbol);
int PositionsTotal();
double PositionGetDouble(int property);
long long PositionGetInteger(int property);
bool HistorySelectByPosition(long long position);
int HistoryDealsTotal();
ulong HistoryDealGetTicket(int index);
bool HistoryDealSelect(ulong ticket);
double HistoryDealGetDouble(ulong ticket, int property);
long long HistoryDealGetInteger(ulong ticket, int property);

}  // namespace mql5

}  // namespace mqlsim

// MQL's keywords for an expert's inputs; placed after every library header.
#define input
#define sinput

#endif
