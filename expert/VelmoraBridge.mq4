//+------------------------------------------------------------------+
//| VelmoraBridge.mq4 - the bridge expert for MetaTrader 4.          |
//| Attach it to one chart of the terminal, with DLL imports allowed;|
//| VelmoraMT4.dll goes into MQL4\Libraries.                         |
//+------------------------------------------------------------------+
#define VELMORA_MT4

#ifdef __MQLBUILD__
#property copyright   "VelmoraMT64"
#property version     "1.00"
#property description "Bridge between a trading host and this terminal through VelmoraMT4.dll."
#property strict

#import "VelmoraMT4.dll"
int  MT4Init(int demo, uchar &label[], uchar &account[]);
int  MT4DeInit();
int  MT4Command(uchar &text[], double &values[]);
void MT4Respond(int code, int reserved, double &values[]);
#import
#else
#include "standin/mql.h"
#endif

#include "VelmoraBridge.mqh"
