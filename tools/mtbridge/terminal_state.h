// mtbridge terminal's shared state: the library, the log, and the answers
// the fault injection holds back between the expert and the library.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/mtbridge/json.h"
#include "tools/mtbridge/library.h"
#include "tools/mtbridge/terminal_options.h"

namespace mtb_terminal {

// One answer waiting for its time: a plain answer or a history download
// (bars, then the count).
struct Answer {
  int code = 0;
  double values[10] = {};
  std::vector<std::array<double, 7>> bars;
  bool history = false;
  int times = 1;
  uint64_t due = 0;  // monotonic microseconds
};

// The request the expert is answering now.
struct Current {
  int code = 0;  // 0: none
  int times = 1;
  int delayMs = 0;
  std::string text;
  std::vector<std::array<double, 7>> bars;
};

struct Terminal {
  Options opt;
  VelmoraLibrary lib{};
  uint32_t window = 0;
  uint32_t wakeMessage = 0;
  uint32_t stopMessage = 0;
  uint64_t started = 0;
  std::FILE* log = stdout;
  std::vector<Answer> pending;
  Current current;
  std::set<std::string> quoted;  // symbols logged since the last connect
  int64_t statusCount = 0;
  bool statusStopped = false;
  bool ready = false;
  int initResult = -1;  // what MT4Init returned, -1 before it ran
  std::string bridgePath;
};

Terminal& TheTerminal();

constexpr int kNoCode = INT32_MIN;

// --- terminal_log.cpp ---------------------------------------------------------
// One log line: readable is the tail after "event code"; the json members
// come from code/text/values when given (kNoCode: none), then extra's.
void Log(Terminal& t, const char* event, int code, const char* text, const double* values, int n,
         const std::string& readable, const mtb::JsonObject& extra = mtb::JsonObject());
std::string Fmt(double v);
std::string Quoted(const char* text);  // "text"
void LogRequest(Terminal& t, int code, const char* text, const double* values);
void LogAnswer(Terminal& t, int code, const double* values);
void WriteReady(Terminal& t);

// --- terminal_shim.cpp --------------------------------------------------------
// The library's four exports as the expert calls them, with the options'
// faults, latency and --echo answers between the expert and the library.
int ShimInit(int demo, const char* label, const char* account);
int ShimDeInit();
int ShimCommand(char* text, double* values);
void ShimRespond(int code, intptr_t reserved, const double* values);
// Gives the held-back answers that are due; returns how many went out.
size_t DeliverDue(Terminal& t);
// Gives every held-back answer that is due, before detaching.
void DeliverRemaining(Terminal& t);

}  // namespace mtb_terminal
