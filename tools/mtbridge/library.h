// The library as its callers see it: loaded by module name at run time and
// its exports found by name, so the tool checks the real export table.
#pragma once

#include <string>

#include "exports/velmora.h"

struct VelmoraLibrary {
  void* module;
  decltype(&BrokerOpen) brokerOpen;
  decltype(&BrokerTest) brokerTest;
  decltype(&BrokerLogin) brokerLogin;
  decltype(&BrokerTime) brokerTime;
  decltype(&BrokerAsset) brokerAsset;
  decltype(&BrokerAccount) brokerAccount;
  decltype(&BrokerBuy) brokerBuy;
  decltype(&BrokerTrade) brokerTrade;
  decltype(&BrokerSell2) brokerSell2;
  decltype(&BrokerStop) brokerStop;
  decltype(&BrokerHistory2) brokerHistory2;
  decltype(&BrokerCommand) brokerCommand;
  decltype(&MT4Init) mt4Init;
  decltype(&MT4DeInit) mt4DeInit;
  decltype(&MT4Command) mt4Command;
  decltype(&MT4Respond) mt4Respond;
};

// Loads the library: path (or, when null, $VELMORA_LIBRARY, else the module
// file beside the program argv0 names, else the bare module file name). On
// failure prints why to stderr and returns false.
bool LoadVelmora(const char* path, const char* argv0, VelmoraLibrary* lib);

// The same, with the reason in *error ("cannot load the library NAME: WHY",
// or the missing export) instead of on stderr.
bool LoadVelmora(const char* path, const char* argv0, VelmoraLibrary* lib, std::string* error);
