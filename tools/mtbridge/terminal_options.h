// The options of `mtbridge terminal` and their parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtb_terminal {

enum class FaultKind { Drop, Late, Twice, ExitMid };

struct Fault {
  FaultKind kind;
  int code;
  int ms;     // Late only
  int count;  // matching requests left; -1 = all
  int skip;   // matching requests let through before the fault starts
};

#ifdef VELMORA_MODULE_MT4
constexpr bool kDefaultMt4 = true;
#else
constexpr bool kDefaultMt4 = false;
#endif

struct Options {
  const char* account = nullptr;
  bool real = false;
  std::string label = "mtbridge terminal";
  std::vector<std::string> symbols = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",
                                      "AUDUSD", "USDCAD", "XAUUSD"};
  uint64_t seed = 1;
  double balance = 10000.0;
  int offsetSeconds = 0;
  int tickMs = 100;
  bool echo = false;
  int latencyMs = 0;
  std::vector<Fault> faults;
  int stopStatusAfter = -1;
  int64_t exitAfterMs = -1;
  const char* readyFile = nullptr;
  const char* stopFile = nullptr;
  const char* logFile = nullptr;
  bool json = false;
  bool quiet = false;
  const char* library = nullptr;
  // The expert flavour run: MetaTrader 4 calls (default in a VelmoraMT4
  // build) or MetaTrader 5 calls (default otherwise).
  bool mt4 = kDefaultMt4;
};

// The help text, for stdout.
extern const char* const kHelp;

// Parses argv[1..argc-1]. On a usage error returns false with *why naming
// the argument, what was wrong and what is accepted.
bool ParseOptions(int argc, char** argv, Options* o, std::string* why);

}  // namespace mtb_terminal
