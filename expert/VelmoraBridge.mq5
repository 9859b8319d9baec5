//+------------------------------------------------------------------+
//| VelmoraBridge.mq5 - the bridge expert for MetaTrader 5.          |
//| Attach it to one chart of the terminal, with DLL imports allowed;|
//| VelmoraMT64.dll goes into MQL5\Libraries.                        |
//+------------------------------------------------------------------+
#define VELMORA_MT5

#ifdef __MQLBUILD__
#property copyright   "VelmoraMT64"
#property version     "1.00"
#property description "Bridge between a trading host and this terminal through VelmoraMT64.dll."
#property strict

#import "VelmoraMT64.dll"
int  MT4Init(int demo, uchar &label[], uchar &account[]);
int  MT4DeInit();
int  MT4Command(uchar &text[], double &values[]);
void MT4Respond(int code, long reserved, double &values[]);
#import
#else
#include "standin/mql.h"
#endif

#include "VelmoraBridge.mqh"
