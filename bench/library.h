// The library as its callers see it: loaded by module name at run time and
// its exports found by name, so every figure is that of the shipped binary.
#pragma once

#include "exports/velmora.h"

struct BenchLibrary {
  void* module;
  decltype(&BrokerOpen) brokerOpen;
  decltype(&BrokerLogin) brokerLogin;
  decltype(&BrokerTime) brokerTime;
  decltype(&BrokerAsset) brokerAsset;
  decltype(&BrokerAccount) brokerAccount;
  decltype(&BrokerBuy) brokerBuy;
  decltype(&BrokerTrade) brokerTrade;
  decltype(&BrokerHistory2) brokerHistory2;
  decltype(&BrokerCommand) brokerCommand;
  decltype(&MT4Init) mt4Init;
  decltype(&MT4DeInit) mt4DeInit;
  decltype(&MT4Command) mt4Command;
  decltype(&MT4Respond) mt4Respond;
};

// Loads $VELMORA_LIBRARY, else the module file beside argv0, else the bare
// module file name. Prints why to stderr and returns false on failure.
bool LoadBenchLibrary(const char* argv0, BenchLibrary* lib);
