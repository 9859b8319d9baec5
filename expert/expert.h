// The bridge expert's MQL source built as C++, one instance per flavour,
// run over the stand-ins of expert/standin/mql.h.
#pragma once

#include <string>

namespace velmora_expert {

// The expert's inputs, as a trader sets them on the chart.
struct Inputs {
  int timerMilliseconds = 20;
  std::string bridgeLabel = "Velmora bridge";
  double lotsPerUnit = 0.01;
  int slippagePoints = 10;
  int magicNumber = 42380;
  int tradeRetries = 3;
  int retryDelayMs = 250;
};

// The event handlers the terminal calls, and what a fresh load of the
// program does to its globals.
struct Expert {
  const char* name;
  int (*onInit)();
  void (*onDeinit)(int reason);
  void (*onTick)();
  void (*onTimer)();
  void (*setInputs)(const Inputs& inputs);
  void (*load)();  // globals as at program load
};

Expert Mt4();
Expert Mt5();

}  // namespace velmora_expert
