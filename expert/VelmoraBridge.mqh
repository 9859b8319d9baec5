//+------------------------------------------------------------------+
//| VelmoraBridge.mqh - the bridge expert's logic for MetaTrader 4   |
//| and 5. Included by VelmoraBridge.mq4 (VELMORA_MT4) and           |
//| VelmoraBridge.mq5 (VELMORA_MT5) after their #import blocks.      |
//|                                                                  |
//| Written in the part of MQL that also compiles as C++: fixed-size |
//| arrays, prototypes before use, casts written (type)value, texts  |
//| built with IntegerToString/DoubleToString. Keep it so: the tests |
//| build this file as C++ over stand-ins of the MQL built-ins.      |
//+------------------------------------------------------------------+

// --- inputs -----------------------------------------------------------
input int    TimerMilliseconds = 20;        // service timer; the host polls every 20 ms
input string BridgeLabel       = "Velmora bridge"; // shown by the host when it logs in
input double LotsPerUnit       = 0.01;      // lots per amount unit of the host
input int    SlippagePoints    = 10;        // accepted price change of a market order, points
input int    MagicNumber       = 42380;     // marks the orders this expert opens
input int    TradeRetries      = 3;         // retries after a requote or a busy server
input int    RetryDelayMs      = 250;       // pause before each retry

// --- limits -----------------------------------------------------------
#define VB_MAX_TRADES   4096   // host trade ids handed out per session
#define VB_MAX_SYMBOLS  128    // cached symbol names
#define VB_MAX_BARS     301    // one more than the host may ask for
#define VB_MAX_REQUESTS 1000   // requests taken in one service pass
#define VB_RETRY_BUDGET 5000   // ms of retry pauses per trade request, at most

// --- state ------------------------------------------------------------
uchar   g_text[256];       // text of the request taken last
uchar   g_label[256];
uchar   g_account[32];
double  g_in[10];          // values of the request taken last
double  g_out[10];         // values of the answer
double  g_bar[10];
MqlRates g_rates[VB_MAX_BARS];
bool    g_attached = false;

// Host trade ids: id n is entry n - 1. The ticket is the MetaTrader 4
// order ticket holding the open part, or the MetaTrader 5 position id.
int     g_tradeCount = 0;
ulong   g_tradeTicket[VB_MAX_TRADES];
string  g_tradeSymbol[VB_MAX_TRADES];
double  g_tradeOpened[VB_MAX_TRADES];     // amount units opened
double  g_tradeOpenPrice[VB_MAX_TRADES];
bool    g_tradeClosed[VB_MAX_TRADES];
double  g_tradeClosePrice[VB_MAX_TRADES];
double  g_tradeProfit[VB_MAX_TRADES];     // realised by the closes so far
double  g_tradeSwap[VB_MAX_TRADES];

// Host asset name -> broker symbol ("" = the server has none).
int     g_symbolCount = 0;
string  g_symbolHost[VB_MAX_SYMBOLS];
string  g_symbolBroker[VB_MAX_SYMBOLS];

// --- prototypes -------------------------------------------------------
void   VB_Service();
void   VB_Status();
void   VB_Handle(int code);
void   VB_ClearOut();
void   VB_Answer(int code);
void   VB_Log(string line);
string VB_Text();
int    VB_TextBytes();
string VB_BrokerSymbol(string name);
string VB_FindVariant(string name);
bool   VB_IsNameCharacter(ushort c);
void   VB_KeepSelected(string symbol);
void   VB_Quote();
void   VB_History();
ENUM_TIMEFRAMES VB_Timeframe(int minutes);
void   VB_Open();
void   VB_Query();
void   VB_Close();
void   VB_Stop();
void   VB_Command();
int    VB_PackedDoubles(int command);
bool   VB_CarriesText(int command);
double VB_StepDown(string symbol, double lots);
double VB_Units(double lots);
double VB_MarginPerUnit(string symbol);
double VB_PointValuePerUnit(string symbol);
double VB_SwapPerUnit(string symbol, bool longSide);
bool   VB_Retryable(int error);
int    VB_RetryPause(int attempt);
int    VB_TradeIndex(double id);
void   VB_MarkClosed(int t, double price, double profit, double swap);
bool   VB_Reinitialising(int reason);
bool   VB_OpenTicket(string symbol, double lots, double sl, ulong &ticket, double &price);
bool   VB_CloseTicket(int t, double lots, double &price, double &profit, double &swap);
double VB_OpenLots(int t);
bool   VB_ModifyStop(int t, double sl);
#ifdef VELMORA_MT5
ENUM_ORDER_TYPE_FILLING VB_Filling(string symbol);
bool   VB_RefreshClosed(int t);
#endif

// --- events -----------------------------------------------------------

int OnInit()
{
   if(MQLInfoInteger(MQL_DLLS_ALLOWED) == 0 || TerminalInfoInteger(TERMINAL_DLLS_ALLOWED) == 0)
   {
      Alert("VelmoraBridge: DLL imports are not allowed. Enable 'Allow DLL imports' in the expert's properties and in Tools > Options > Expert Advisors.");
      return INIT_FAILED;
   }
   if(!(LotsPerUnit > 0))
   {
      Alert("VelmoraBridge: LotsPerUnit must be above 0.");
      return INIT_FAILED;
   }
   int i;
   for(i = 0; i < 256; i++)
      g_label[i] = 0;
   int labelLength = StringLen(BridgeLabel);
   if(labelLength > 255)
      labelLength = 255;
   if(labelLength > 0)
      StringToCharArray(BridgeLabel, g_label, 0, labelLength);
   for(i = 0; i < 32; i++)
      g_account[i] = 0;
   StringToCharArray(IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)), g_account, 0, 31);
   int demo = 0;
   if(AccountInfoInteger(ACCOUNT_TRADE_MODE) == ACCOUNT_TRADE_MODE_DEMO)
      demo = 1;
   if(MT4Init(demo, g_label, g_account) == 0)
   {
      // Refused: the library leaves its reason as the next command's text.
      for(i = 0; i < 256; i++)
         g_text[i] = 0;
      MT4Command(g_text, g_in);
      string why = CharArrayToString(g_text);
      if(why == "")
         why = "the bridge could not be attached (another bridge expert may hold it)";
      Alert("VelmoraBridge: MT4Init refused: " + why);
      return INIT_FAILED;
   }
   g_attached = true;
   int ms = TimerMilliseconds;
   if(ms < 1)
      ms = 1;
   if(ms > 60000)
      ms = 60000;
   if(!EventSetMillisecondTimer(ms) && !EventSetTimer(1))
      VB_Log("no timer: the bridge runs on ticks only");
   VB_Log("attached to account " + CharArrayToString(g_account) + ", timer " + IntegerToString(ms) + " ms");
   Comment("Velmora bridge: attached");
   return INIT_SUCCEEDED;
}

void OnDeinit(const int reason)
{
   EventKillTimer();
   if(g_attached)
   {
      // A re-initialisation (chart, inputs, recompile, template) keeps the
      // bridge and its logged-in hosts for the OnInit that follows.
      if(VB_Reinitialising(reason))
      {
         VB_ClearOut();
         MT4Respond(190, 0, g_out);
      }
      MT4DeInit();
      g_attached = false;
   }
   Comment("");
}

void OnTick()
{
   VB_Service();
}

void OnTimer()
{
   VB_Service();
}

bool VB_Reinitialising(int reason)
{
   return reason == REASON_CHARTCHANGE || reason == REASON_PARAMETERS ||
          reason == REASON_RECOMPILE || reason == REASON_TEMPLATE;
}

// --- the service pass ---------------------------------------------------

// Status, then every request the library hands over, each answered before
// the next is taken: the library ties an answer to the request taken last.
void VB_Service()
{
   if(!g_attached)
      return;
   VB_Status();
   int i;
   for(int n = 0; n < VB_MAX_REQUESTS; n++)
   {
      for(i = 0; i < 256; i++)
         g_text[i] = 0;
      for(i = 0; i < 10; i++)
         g_in[i] = 0;
      int code = MT4Command(g_text, g_in);
      if(code == 0)
         break;
      VB_Handle(code);
   }
}

void VB_Status()
{
   VB_ClearOut();
   g_out[0] = AccountInfoDouble(ACCOUNT_BALANCE);
   g_out[1] = AccountInfoDouble(ACCOUNT_EQUITY);
   g_out[2] = AccountInfoDouble(ACCOUNT_MARGIN);
   g_out[3] = (double)TimeCurrent();
   g_out[4] = AccountInfoDouble(ACCOUNT_MARGIN_FREE);
   g_out[5] = (double)ChartGetInteger(0, CHART_WINDOW_HANDLE);
   MT4Respond(171, 0, g_out);
}

void VB_Handle(int code)
{
   string text;
   switch(code)
   {
      case 160:
         text = VB_Text();
         VB_Log(text);
         Comment("Velmora: " + text);
         VB_ClearOut();
         g_out[0] = 1;
         VB_Answer(160);
         break;
      case 161:
         text = VB_Text();
         VB_Log(text);
         Comment("Velmora: " + text);
         break;
      case 170: VB_Quote(); break;
      case 172: VB_History(); break;
      case 174: VB_Open(); break;
      case 175: VB_Query(); break;
      case 176: VB_Close(); break;
      case 178: VB_Stop(); break;
      case 179: VB_Command(); break;
      case 171:
      case 173:
         // Status and bar answers share these codes: answering would read
         // as one of those.
         VB_Log("request " + IntegerToString(code) + " left unanswered");
         break;
      default:
         VB_Log("unknown request " + IntegerToString(code) + " answered with zeros");
         VB_ClearOut();
         VB_Answer(code);
         break;
   }
}

void VB_ClearOut()
{
   for(int i = 0; i < 10; i++)
      g_out[i] = 0;
}

void VB_Answer(int code)
{
   MT4Respond(code, 0, g_out);
}

void VB_Log(string line)
{
   Print("VelmoraBridge: " + line);
}

string VB_Text()
{
   return CharArrayToString(g_text);
}

int VB_TextBytes()
{
   int n = 0;
   while(n < 256 && g_text[n] != 0)
      n++;
   return n;
}

// --- symbols ------------------------------------------------------------

// The broker's symbol for a host asset name: the name itself, else a
// suffixed or prefixed variant (EURUSDm, EURUSD.pro, m.EURUSD). Cached,
// also when the server has none.
string VB_BrokerSymbol(string name)
{
   if(name == "")
      return "";
   for(int i = 0; i < g_symbolCount; i++)
      if(g_symbolHost[i] == name)
      {
         VB_KeepSelected(g_symbolBroker[i]);
         return g_symbolBroker[i];
      }
   string found = "";
   if(SymbolSelect(name, true))
      found = name;
   else
      found = VB_FindVariant(name);
   // An empty symbol list means the terminal is not connected yet: ask again.
   if(found == "" && SymbolsTotal(false) == 0)
      return "";
   if(g_symbolCount < VB_MAX_SYMBOLS)
   {
      g_symbolHost[g_symbolCount] = name;
      g_symbolBroker[g_symbolCount] = found;
      g_symbolCount++;
   }
   if(found != "" && found != name)
      VB_Log(name + " is served as " + found);
   return found;
}

string VB_FindVariant(string name)
{
   string best = "";
   int length = StringLen(name);
   int total = SymbolsTotal(false);
   for(int i = 0; i < total; i++)
   {
      string s = SymbolName(i, false);
      int n = StringLen(s);
      if(n <= length)
         continue;
      // The added part is set off from the name (EURUSDm, EURUSD.pro,
      // x.EURUSD): USDJPY is no variant of USD.
      bool suffixed = StringFind(s, name) == 0 && !VB_IsNameCharacter(StringGetCharacter(s, length));
      bool prefixed = StringSubstr(s, n - length) == name &&
                      !VB_IsNameCharacter(StringGetCharacter(s, n - length - 1));
      if(!suffixed && !prefixed)
         continue;
      if(best == "" || n < StringLen(best))
         best = s;
   }
   if(best != "" && !SymbolSelect(best, true))
      VB_Log(best + " could not be added to Market Watch");
   return best;
}

// The terminal drops a symbol from Market Watch some time after its last
// use; its quotes and bars are then unavailable until it is selected again.
void VB_KeepSelected(string symbol)
{
   if(symbol != "" && SymbolInfoInteger(symbol, SYMBOL_SELECT) == 0 && !SymbolSelect(symbol, true))
      VB_Log(symbol + " could not be added to Market Watch");
}

bool VB_IsNameCharacter(ushort c)
{
   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// --- 170: quote -----------------------------------------------------------

void VB_Quote()
{
   string name = VB_Text();
   string symbol = VB_BrokerSymbol(name);
   VB_ClearOut();
   if(symbol == "")
   {
      // Only for a symbol the server does not have: the library then stops
      // refreshing the asset.
      g_out[0] = -1;
      VB_Answer(170);
      return;
   }
   double bid = SymbolInfoDouble(symbol, SYMBOL_BID);
   double ask = SymbolInfoDouble(symbol, SYMBOL_ASK);
   int digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
   g_out[0] = bid;
   g_out[1] = NormalizeDouble(ask - bid, digits);
   g_out[2] = ask;
   g_out[3] = SymbolInfoDouble(symbol, SYMBOL_POINT);
   g_out[4] = VB_PointValuePerUnit(symbol);
   g_out[5] = SymbolInfoDouble(symbol, SYMBOL_TRADE_CONTRACT_SIZE) * LotsPerUnit;
   g_out[6] = VB_MarginPerUnit(symbol);
   g_out[7] = VB_SwapPerUnit(symbol, true);
   g_out[8] = VB_SwapPerUnit(symbol, false);
#ifdef VELMORA_MT5
   g_out[9] = (double)iTickVolume(symbol, PERIOD_M1, 0);
#else
   g_out[9] = (double)iVolume(symbol, PERIOD_M1, 0);
#endif
   VB_Answer(170);
}

double VB_PointValuePerUnit(string symbol)
{
   double tickSize = SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_SIZE);
   if(!(tickSize > 0))
      return 0;
   return SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_VALUE) * SymbolInfoDouble(symbol, SYMBOL_POINT) /
          tickSize * LotsPerUnit;
}

double VB_MarginPerUnit(string symbol)
{
#ifdef VELMORA_MT5
   double margin = 0;
   if(!OrderCalcMargin(ORDER_TYPE_BUY, symbol, LotsPerUnit, SymbolInfoDouble(symbol, SYMBOL_ASK), margin))
      return 0;
   return margin;
#else
   return MarketInfo(symbol, MODE_MARGINREQUIRED) * LotsPerUnit;
#endif
}

// Swap per amount unit and day in the account currency, for the modes that
// convert without a rate; other modes pass the broker's number per unit.
double VB_SwapPerUnit(string symbol, bool longSide)
{
   double swap = 0;
   if(longSide)
      swap = SymbolInfoDouble(symbol, SYMBOL_SWAP_LONG);
   else
      swap = SymbolInfoDouble(symbol, SYMBOL_SWAP_SHORT);
#ifdef VELMORA_MT5
   bool inPoints = SymbolInfoInteger(symbol, SYMBOL_SWAP_MODE) == SYMBOL_SWAP_MODE_POINTS;
#else
   bool inPoints = MarketInfo(symbol, MODE_SWAPTYPE) == 0;
#endif
   if(inPoints)
      return swap * VB_PointValuePerUnit(symbol);
   return swap * LotsPerUnit;
}

// --- 172/173: history ----------------------------------------------------

// PERIOD_CURRENT for a period the host does not use.
ENUM_TIMEFRAMES VB_Timeframe(int minutes)
{
   switch(minutes)
   {
      case 1: return PERIOD_M1;
      case 5: return PERIOD_M5;
      case 15: return PERIOD_M15;
      case 30: return PERIOD_M30;
      case 60: return PERIOD_H1;
      case 240: return PERIOD_H4;
      case 1440: return PERIOD_D1;
   }
   return PERIOD_CURRENT;
}

// The newest completed bars in [start, end], at most the count asked for,
// newest first; what the terminal has now, possibly none.
void VB_History()
{
   string symbol = VB_BrokerSymbol(VB_Text());
   double period = g_in[0];
   double start = g_in[1];
   double end = g_in[2];
   double count = g_in[3];
   int sent = 0;
   int want = 0;
   if(count >= 300)
      want = 300;
   else if(count >= 1)
      want = (int)count;
   int minutes = 0;
   if(period >= 1 && period <= 1440)
      minutes = (int)period;
   ENUM_TIMEFRAMES timeframe = VB_Timeframe(minutes);
   if(!(start >= 0))
      start = 0;
   if(!(end <= 32503680000.0))
      end = 32503680000.0;
   if(symbol == "" || timeframe == PERIOD_CURRENT || want == 0 || !(end >= start))
   {
      VB_Log("history " + VB_Text() + " period " + DoubleToString(period, 0) + ": no bars");
   }
   else
   {
      datetime from = (datetime)start;
      datetime to = (datetime)end;
      datetime now = TimeCurrent();
      int seconds = minutes * 60;
      int got = CopyRates(symbol, timeframe, to, want + 1, g_rates);
      if(got < 0)
         VB_Log("history " + symbol + " not ready (error " + IntegerToString(GetLastError()) + "): 0 bars");
      for(int i = got - 1; i >= 0 && sent < want; i--)
      {
         if(g_rates[i].time + seconds > now)
            continue;  // still forming
         if(g_rates[i].time < from)
            break;
         double point = SymbolInfoDouble(symbol, SYMBOL_POINT);
         g_bar[0] = g_rates[i].open;
         g_bar[1] = g_rates[i].high;
         g_bar[2] = g_rates[i].low;
         g_bar[3] = g_rates[i].close;
         g_bar[4] = (double)g_rates[i].time;
         g_bar[5] = NormalizeDouble(g_rates[i].spread * point, (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS));
         g_bar[6] = (double)g_rates[i].tick_volume;
         g_bar[7] = 0;
         g_bar[8] = 0;
         g_bar[9] = 0;
         MT4Respond(173, 0, g_bar);
         sent++;
      }
   }
   VB_ClearOut();
   g_out[0] = sent;
   VB_Answer(172);
}

// --- trades: shared rules -----------------------------------------------

double VB_Units(double lots)
{
   return MathRound(lots / LotsPerUnit);
}

// Lots rounded down to the symbol's step; 0 outside its minimum and maximum.
double VB_StepDown(string symbol, double lots)
{
   double step = SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
   double least = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN);
   double most = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX);
   if(step > 0)
      lots = MathFloor(lots / step + 0.0000001) * step;
   lots = NormalizeDouble(lots, 8);
   if(lots < least - 0.000000001 || (most > 0 && lots > most + 0.000000001))
      return 0;
   return lots;
}

bool VB_Retryable(int error)
{
#ifdef VELMORA_MT5
   return error == (int)TRADE_RETCODE_REQUOTE || error == (int)TRADE_RETCODE_PRICE_CHANGED ||
          error == (int)TRADE_RETCODE_PRICE_OFF || error == (int)TRADE_RETCODE_TOO_MANY_REQUESTS;
#else
   return error == ERR_SERVER_BUSY || error == ERR_INVALID_PRICE || error == ERR_PRICE_CHANGED ||
          error == ERR_OFF_QUOTES || error == ERR_BROKER_BUSY || error == ERR_REQUOTE ||
          error == ERR_TRADE_CONTEXT_BUSY;
#endif
}

// The pause before retry `attempt` (1, 2, ...), or -1 when no retry is left;
// all pauses together stay within VB_RETRY_BUDGET, far below the host's
// 25 s wait for the answer.
int VB_RetryPause(int attempt)
{
   int retries = TradeRetries;
   if(retries > 10)
      retries = 10;
   if(attempt > retries)
      return -1;
   int pause = RetryDelayMs;
   if(pause < 0)
      pause = 0;
   if(pause * retries > VB_RETRY_BUDGET)
      pause = VB_RETRY_BUDGET / retries;
   return pause;
}

// Index of a host trade id, -1 for an id never handed out.
int VB_TradeIndex(double id)
{
   if(!(id >= 1 && id < g_tradeCount + 1))
      return -1;
   return (int)id - 1;
}

void VB_MarkClosed(int t, double price, double profit, double swap)
{
   g_tradeClosed[t] = true;
   g_tradeClosePrice[t] = price;
   g_tradeProfit[t] += profit;
   g_tradeSwap[t] += swap;
}

// --- 174: open ----------------------------------------------------------

void VB_Open()
{
   string name = VB_Text();
   double amount = g_in[0];
   double distance = g_in[1];
   VB_ClearOut();
   string symbol = VB_BrokerSymbol(name);
   if(symbol == "")
   {
      VB_Log("open " + name + ": no such symbol");
      VB_Answer(174);
      return;
   }
   if(!(amount >= 1 && amount <= 2147483647))
   {
      VB_Log("open " + name + ": amount " + DoubleToString(amount, 2) + " refused");
      VB_Answer(174);
      return;
   }
   if(g_tradeCount >= VB_MAX_TRADES)
   {
      VB_Log("open " + name + ": no trade id left in this session");
      VB_Answer(174);
      return;
   }
#ifdef VELMORA_MT5
   // One position per symbol on a netting account: a second open would
   // merge into the host's first trade, so it is refused.
   if(AccountInfoInteger(ACCOUNT_MARGIN_MODE) != ACCOUNT_MARGIN_MODE_RETAIL_HEDGING && PositionSelect(symbol))
   {
      VB_Log("open " + name + ": netting account already holds a position in " + symbol);
      VB_Answer(174);
      return;
   }
#endif
   double lots = VB_StepDown(symbol, amount * LotsPerUnit);
   if(lots <= 0)
   {
      VB_Log("open " + name + ": " + DoubleToString(amount * LotsPerUnit, 4) + " lots outside the symbol's volume limits");
      VB_Answer(174);
      return;
   }
   int digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
   double point = SymbolInfoDouble(symbol, SYMBOL_POINT);
   double sl = 0;
   if(distance > 0)
   {
      sl = NormalizeDouble(SymbolInfoDouble(symbol, SYMBOL_ASK) - distance, digits);
      if(sl < 0)
         sl = 0;
      int level = (int)SymbolInfoInteger(symbol, SYMBOL_TRADE_STOPS_LEVEL);
      if(sl > 0 && level > 0 && SymbolInfoDouble(symbol, SYMBOL_BID) - sl < level * point)
      {
         VB_Log("open " + name + ": stop inside the stop level of " + IntegerToString(level) + " points");
         VB_Answer(174);
         return;
      }
   }
   double margin = VB_MarginPerUnit(symbol) * VB_Units(lots);
   ulong ticket = 0;
   double price = 0;
   if(!VB_OpenTicket(symbol, lots, sl, ticket, price))
   {
      VB_Answer(174);
      return;
   }
   int t = g_tradeCount;
   g_tradeCount++;
   g_tradeTicket[t] = ticket;
   g_tradeSymbol[t] = symbol;
   g_tradeOpened[t] = VB_Units(lots);
   g_tradeOpenPrice[t] = price;
   g_tradeClosed[t] = false;
   g_tradeClosePrice[t] = 0;
   g_tradeProfit[t] = 0;
   g_tradeSwap[t] = 0;
   g_out[0] = t + 1;
   g_out[1] = price;
   g_out[2] = sl;
   g_out[3] = margin;
   g_out[4] = (double)TimeCurrent();
   VB_Answer(174);
}

// Sends the buy with the bounded retries; the ticket and the fill price.
bool VB_OpenTicket(string symbol, double lots, double sl, ulong &ticket, double &price)
{
   int error = 0;
   for(int attempt = 0; ; attempt++)
   {
      if(attempt > 0)
      {
         int pause = VB_RetryPause(attempt);
         if(pause < 0)
            break;
         Sleep(pause);
#ifndef VELMORA_MT5
         RefreshRates();
#endif
      }
      double ask = SymbolInfoDouble(symbol, SYMBOL_ASK);
#ifdef VELMORA_MT5
      MqlTradeRequest request;
      MqlTradeResult result;
      ZeroMemory(request);
      ZeroMemory(result);
      request.action = TRADE_ACTION_DEAL;
      request.symbol = symbol;
      request.volume = lots;
      request.type = ORDER_TYPE_BUY;
      request.price = ask;
      request.sl = sl;
      request.deviation = (ulong)SlippagePoints;
      request.magic = (ulong)MagicNumber;
      request.type_filling = VB_Filling(symbol);
      request.comment = "Velmora";
      bool sent = OrderSend(request, result);
      if(sent && (result.retcode == TRADE_RETCODE_DONE || result.retcode == TRADE_RETCODE_DONE_PARTIAL) && result.deal > 0)
      {
         // The position is known by the id its opening deal names.
         ticket = result.order;
         if(HistoryDealSelect(result.deal))
            ticket = (ulong)HistoryDealGetInteger(result.deal, DEAL_POSITION_ID);
         price = result.price;
         return true;
      }
      error = (int)result.retcode;
#else
      int opened = OrderSend(symbol, OP_BUY, lots, ask, SlippagePoints, sl, 0, "Velmora", MagicNumber, 0, clrNONE);
      if(opened > 0)
      {
         ticket = (ulong)opened;
         price = ask;
         if(OrderSelect(opened, SELECT_BY_TICKET))
            price = OrderOpenPrice();
         return true;
      }
      error = GetLastError();
#endif
      if(!VB_Retryable(error))
         break;
   }
   VB_Log("open " + symbol + " " + DoubleToString(lots, 2) + " lots failed, error " + IntegerToString(error));
   return false;
}

#ifdef VELMORA_MT5
ENUM_ORDER_TYPE_FILLING VB_Filling(string symbol)
{
   int flags = (int)SymbolInfoInteger(symbol, SYMBOL_FILLING_MODE);
   if((flags & SYMBOL_FILLING_FOK) != 0)
      return ORDER_FILLING_FOK;
   if((flags & SYMBOL_FILLING_IOC) != 0)
      return ORDER_FILLING_IOC;
   return ORDER_FILLING_RETURN;
}
#endif

// --- 175: query -----------------------------------------------------------

// Lots still open, 0 once the server closed the trade (its stop, a stop
// out); a trade found closed is booked with what its close realised.
double VB_OpenLots(int t)
{
   if(g_tradeClosed[t])
      return 0;
#ifdef VELMORA_MT5
   if(PositionSelectByTicket(g_tradeTicket[t]))
      return PositionGetDouble(POSITION_VOLUME);
   VB_RefreshClosed(t);
   return 0;
#else
   if(!OrderSelect((int)g_tradeTicket[t], SELECT_BY_TICKET))
   {
      VB_MarkClosed(t, 0, 0, 0);
      return 0;
   }
   if(OrderCloseTime() == 0)
      return OrderLots();
   VB_MarkClosed(t, OrderClosePrice(), OrderProfit(), OrderSwap());
   return 0;
#endif
}

#ifdef VELMORA_MT5
// Books a position gone from the terminal with the sum of its closing
// deals; without them in the terminal's history, with the closes seen here.
bool VB_RefreshClosed(int t)
{
   double profit = 0;
   double swap = 0;
   double price = g_tradeClosePrice[t];
   int closes = 0;
   if(HistorySelectByPosition(g_tradeTicket[t]))
   {
      int total = HistoryDealsTotal();
      for(int i = 0; i < total; i++)
      {
         ulong deal = HistoryDealGetTicket(i);
         if(HistoryDealGetInteger(deal, DEAL_ENTRY) != DEAL_ENTRY_OUT)
            continue;
         profit += HistoryDealGetDouble(deal, DEAL_PROFIT);
         swap += HistoryDealGetDouble(deal, DEAL_SWAP);
         price = HistoryDealGetDouble(deal, DEAL_PRICE);
         closes++;
      }
   }
   if(closes == 0)
   {
      VB_Log("trade " + IntegerToString(t + 1) + ": closed, its deals are not in the history");
      VB_MarkClosed(t, price, 0, 0);
      return false;
   }
   g_tradeProfit[t] = 0;
   g_tradeSwap[t] = 0;
   VB_MarkClosed(t, price, profit, swap);
   return true;
}
#endif

void VB_Query()
{
   int t = VB_TradeIndex(g_in[0]);
   VB_ClearOut();
   if(t < 0)
   {
      VB_Log("query of unknown trade " + DoubleToString(g_in[0], 0));
      VB_Answer(175);
      return;
   }
   double lots = VB_OpenLots(t);
   g_out[1] = g_tradeOpenPrice[t];
   if(lots > 0)
   {
      g_out[0] = VB_Units(lots);
#ifdef VELMORA_MT5
      g_out[2] = PositionGetDouble(POSITION_PRICE_CURRENT);
      g_out[3] = PositionGetDouble(POSITION_PROFIT);
      g_out[4] = PositionGetDouble(POSITION_SWAP);
#else
      g_out[2] = OrderClosePrice();
      g_out[3] = OrderProfit();
      g_out[4] = OrderSwap();
#endif
   }
   else
   {
      g_out[0] = -g_tradeOpened[t];
      g_out[2] = g_tradeClosePrice[t];
      g_out[3] = g_tradeProfit[t];
      g_out[4] = g_tradeSwap[t];
   }
   VB_Answer(175);
}

// --- 176: close -----------------------------------------------------------

void VB_Close()
{
   int t = VB_TradeIndex(g_in[0]);
   double amount = g_in[1];
   VB_ClearOut();
   if(t < 0 || !(amount >= 0))
   {
      VB_Log("close of trade " + DoubleToString(g_in[0], 0) + " refused");
      VB_Answer(176);
      return;
   }
   double openLots = VB_OpenLots(t);
   if(openLots <= 0)
   {
      VB_Log("close of trade " + IntegerToString(t + 1) + ": already closed");
      VB_Answer(176);
      return;
   }
   double lots = openLots;
   if(amount >= 1 && amount < VB_Units(openLots))
      lots = VB_StepDown(g_tradeSymbol[t], MathFloor(amount) * LotsPerUnit);
   if(lots <= 0)
   {
      VB_Log("close of trade " + IntegerToString(t + 1) + ": amount below the symbol's minimum");
      VB_Answer(176);
      return;
   }
   double price = 0;
   double profit = 0;
   double swap = 0;
   if(!VB_CloseTicket(t, lots, price, profit, swap))
   {
      VB_Answer(176);
      return;
   }
   g_out[0] = t + 1;
   g_out[1] = VB_Units(lots);
   g_out[2] = price;
   g_out[3] = profit;
   g_out[4] = swap;
   VB_Answer(176);
}

// Closes lots of trade t at the bid, with the bounded retries; what the
// close realised. A partial close on MetaTrader 4 leaves the rest under a
// new ticket ("from #old"), which the trade id follows.
bool VB_CloseTicket(int t, double lots, double &price, double &profit, double &swap)
{
   string symbol = g_tradeSymbol[t];
   VB_KeepSelected(symbol);
   bool all = lots >= VB_OpenLots(t) - 0.000000001;
   int error = 0;
   for(int attempt = 0; ; attempt++)
   {
      if(attempt > 0)
      {
         int pause = VB_RetryPause(attempt);
         if(pause < 0)
            break;
         Sleep(pause);
#ifndef VELMORA_MT5
         RefreshRates();
#endif
      }
      double bid = SymbolInfoDouble(symbol, SYMBOL_BID);
#ifdef VELMORA_MT5
      MqlTradeRequest request;
      MqlTradeResult result;
      ZeroMemory(request);
      ZeroMemory(result);
      request.action = TRADE_ACTION_DEAL;
      request.position = g_tradeTicket[t];
      request.symbol = symbol;
      request.volume = lots;
      request.type = ORDER_TYPE_SELL;
      request.price = bid;
      request.deviation = (ulong)SlippagePoints;
      request.magic = (ulong)MagicNumber;
      request.type_filling = VB_Filling(symbol);
      request.comment = "Velmora";
      bool sent = OrderSend(request, result);
      if(sent && result.retcode == TRADE_RETCODE_DONE && result.deal > 0)
      {
         price = result.price;
         profit = 0;
         swap = 0;
         if(HistoryDealSelect(result.deal))
         {
            profit = HistoryDealGetDouble(result.deal, DEAL_PROFIT);
            swap = HistoryDealGetDouble(result.deal, DEAL_SWAP);
         }
         g_tradeProfit[t] += profit;
         g_tradeSwap[t] += swap;
         g_tradeClosePrice[t] = price;
         if(all)
            g_tradeClosed[t] = true;
         return true;
      }
      error = (int)result.retcode;
#else
      int ticket = (int)g_tradeTicket[t];
      if(OrderClose(ticket, lots, bid, SlippagePoints, clrNONE))
      {
         price = bid;
         profit = 0;
         swap = 0;
         if(OrderSelect(ticket, SELECT_BY_TICKET))
         {
            price = OrderClosePrice();
            profit = OrderProfit();
            swap = OrderSwap();
         }
         if(all)
         {
            VB_MarkClosed(t, price, profit, swap);
            return true;
         }
         g_tradeProfit[t] += profit;
         g_tradeSwap[t] += swap;
         g_tradeClosePrice[t] = price;
         // The rest: a new ticket carrying "from #old", unless the server
         // kept the old one open.
         string from = "from #" + IntegerToString(ticket);
         bool kept = OrderSelect(ticket, SELECT_BY_TICKET) && OrderCloseTime() == 0;
         if(!kept)
         {
            int found = 0;
            for(int i = OrdersTotal() - 1; i >= 0; i--)
               if(OrderSelect(i, SELECT_BY_POS, MODE_TRADES) && OrderComment() == from &&
                  OrderMagicNumber() == MagicNumber)
               {
                  found = OrderTicket();
                  break;
               }
            if(found > 0)
               g_tradeTicket[t] = (ulong)found;
            else
               VB_Log("trade " + IntegerToString(t + 1) + ": the rest of ticket " + IntegerToString(ticket) + " was not found");
         }
         return true;
      }
      error = GetLastError();
#endif
      if(!VB_Retryable(error))
         break;
   }
   VB_Log("close of trade " + IntegerToString(t + 1) + " failed, error " + IntegerToString(error));
   return false;
}

// --- 178: stop --------------------------------------------------------------

void VB_Stop()
{
   int t = VB_TradeIndex(g_in[0]);
   double level = g_in[1];
   VB_ClearOut();
   if(t < 0 || VB_OpenLots(t) <= 0)
   {
      VB_Log("stop of trade " + DoubleToString(g_in[0], 0) + ": no open trade");
      VB_Answer(178);
      return;
   }
   string symbol = g_tradeSymbol[t];
   VB_KeepSelected(symbol);
#ifdef VELMORA_MT5
   double current = PositionGetDouble(POSITION_SL);
#else
   double current = OrderStopLoss();
#endif
   double bid = SymbolInfoDouble(symbol, SYMBOL_BID);
   double point = SymbolInfoDouble(symbol, SYMBOL_POINT);
   int digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
   int stopLevel = (int)SymbolInfoInteger(symbol, SYMBOL_TRADE_STOPS_LEVEL);
   int freezeLevel = (int)SymbolInfoInteger(symbol, SYMBOL_TRADE_FREEZE_LEVEL);
   g_out[1] = current;
   g_out[2] = bid;
   double sl = 0;
   if(level > 0)
      sl = NormalizeDouble(level, digits);
   bool refused = !(level >= 0);
   if(sl > 0 && (sl >= bid || (stopLevel > 0 && bid - sl < stopLevel * point)))
      refused = true;
   if(freezeLevel > 0 && current > 0 && bid - current <= freezeLevel * point)
      refused = true;
   if(refused)
   {
      VB_Log("stop of trade " + IntegerToString(t + 1) + " at " + DoubleToString(level, digits) + " refused");
      VB_Answer(178);
      return;
   }
   if(sl != current && !VB_ModifyStop(t, sl))
   {
      VB_Answer(178);
      return;
   }
   g_out[0] = 1;
   g_out[1] = sl;
   VB_Answer(178);
}

bool VB_ModifyStop(int t, double sl)
{
   int error = 0;
   for(int attempt = 0; ; attempt++)
   {
      if(attempt > 0)
      {
         int pause = VB_RetryPause(attempt);
         if(pause < 0)
            break;
         Sleep(pause);
      }
#ifdef VELMORA_MT5
      MqlTradeRequest request;
      MqlTradeResult result;
      ZeroMemory(request);
      ZeroMemory(result);
      request.action = TRADE_ACTION_SLTP;
      request.position = g_tradeTicket[t];
      request.symbol = g_tradeSymbol[t];
      request.sl = sl;
      request.tp = 0;
      request.magic = (ulong)MagicNumber;
      bool sent = OrderSend(request, result);
      if(sent || result.retcode == TRADE_RETCODE_NO_CHANGES)
         return true;
      error = (int)result.retcode;
#else
      int ticket = (int)g_tradeTicket[t];
      double openPrice = 0;
      double tp = 0;
      if(OrderSelect(ticket, SELECT_BY_TICKET))
      {
         openPrice = OrderOpenPrice();
         tp = OrderTakeProfit();
      }
      if(OrderModify(ticket, openPrice, sl, tp, 0, clrNONE))
         return true;
      error = GetLastError();
      if(error == ERR_NO_RESULT)
         return true;  // nothing to change
#endif
      if(!VB_Retryable(error))
         break;
   }
   VB_Log("stop of trade " + IntegerToString(t + 1) + " failed, error " + IntegerToString(error));
   return false;
}

// --- 179: broker commands ---------------------------------------------------

// How many doubles the host packs behind the command number.
int VB_PackedDoubles(int command)
{
   if(command == 135)
      return 1;
   if(command == 280 || (command >= 283 && command <= 289))
      return 5;
   if(command == 281)
      return 4;
   if(command == 282)
      return 3;
   if(command >= 3000 && command <= 3999)
      return 8;
   return 0;
}

bool VB_CarriesText(int command)
{
   return command == 131 || (command >= 181 && command <= 189) || (command >= 4000 && command <= 4999);
}

// Answer value 0 is the result; an unknown command gets 0, so the host's
// wait always ends.
void VB_Command()
{
   int command = 0;
   if(g_in[0] >= -2147483648.0 && g_in[0] < 2147483648.0)
      command = (int)g_in[0];
   int packed = VB_PackedDoubles(command);
   double sum = 0;
   for(int i = 1; i <= packed; i++)
      sum += g_in[i];
   double first = g_in[1];
   VB_ClearOut();
   if(VB_CarriesText(command))
   {
      VB_Log(VB_Text());
      g_out[0] = VB_TextBytes();
   }
   else if(packed > 0 && command != 135)
      g_out[0] = sum;
   else
   {
      switch(command)
      {
         case 1000: g_out[0] = AccountInfoDouble(ACCOUNT_BALANCE); break;
         case 1001: g_out[0] = AccountInfoDouble(ACCOUNT_EQUITY); break;
         case 1002: g_out[0] = AccountInfoDouble(ACCOUNT_MARGIN); break;
         case 1003: g_out[0] = AccountInfoDouble(ACCOUNT_MARGIN_FREE); break;
#ifdef VELMORA_MT5
         case 1004: g_out[0] = PositionsTotal(); break;
#else
         case 1004: g_out[0] = OrdersTotal(); break;
#endif
         case 1005: g_out[0] = (double)AccountInfoInteger(ACCOUNT_LEVERAGE); break;
         case 1006: g_out[0] = MathRound((double)(TimeCurrent() - TimeGMT()) / 60.0); break;
         case 1007: g_out[0] = (double)TimeCurrent(); break;
         case 135:
         case 1010: g_out[0] = first; break;
         default:
            VB_Log("broker command " + IntegerToString(command) + " unknown, answered with 0");
            break;
      }
   }
   VB_Answer(179);
}
