// The steps of `mtbridge host`: one trading-host call each, parsed from the
// command line (steps separated by a lone "--" or ";") or from a script
// (one step per line). Parsing is complete before the first step runs, so a
// typo in line 20 never leaves a half-run script behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mtb {

enum class StepKind {
  Login, Logout, Time, Subscribe, Quote, Account, Buy, Trade, Sell, Stop, History, Command,
  Poll, Timeout, Sleep,
};

// How a command's parameter reaches BrokerCommand.
enum class ParamKind { Number, Text, Array };

constexpr int kMaxBarsPerRequest = 300;

struct Step {
  StepKind kind = StepKind::Time;
  std::string source;  // the step as written
  int line = 0;        // script line, 0 on the command line
  std::string account;  // login
  bool real = false;
  std::string asset;  // subscribe, quote, buy, history
  int32_t amount = 0;  // buy, sell
  double price = 0.0;  // buy: stop distance; stop: the new stop
  int32_t id = 0;      // trade, sell, stop
  double start = 0.0, end = 0.0;  // history, OLE dates
  int32_t period = 0;
  int32_t maxBars = kMaxBarsPerRequest;  // bars per request
  std::string csv;
  int32_t command = 0;  // command, poll (169), timeout (170)
  ParamKind param = ParamKind::Number;
  int64_t number = 0;
  std::string text;
  std::vector<double> array;  // exactly as many as the library reads
  int32_t ms = 0;             // sleep
};

// Array elements the library copies for a command (0: not an array command).
int CommandArrayLength(int32_t command);
// Whether the command's parameter is a text.
bool CommandTakesText(int32_t command);

// Splits a script line into words: blanks separate, double quotes group
// (\" and \\ inside them), and '#' at the start of a word begins a comment.
bool SplitLine(std::string_view line, std::vector<std::string>* words, std::string* error);

// Splits command-line words into steps at every lone "--" or ";".
std::vector<std::vector<std::string>> SplitSteps(const std::vector<std::string>& args);

bool ParseStep(const std::vector<std::string>& words, Step* step, std::string* error);

// A whole script: one step per line; blank and comment lines are skipped.
// On error names the line.
bool ParseScript(std::string_view text, std::vector<Step>* steps, std::string* error);

}  // namespace mtb
