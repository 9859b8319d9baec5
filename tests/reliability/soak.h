// The soak: many exchanges of mixed kinds between this process (the host,
// through the library loaded by path) and `mtbridge terminal --echo`, whose
// every answer encodes its own request, with injected faults. Each answer
// the host is handed is decoded back to the request it belongs to:
//
//   answered    the exchange's own answer
//   failed      the failure result; "fault" when the terminal was told to
//               drop the request or answer it after the timeout (or was
//               still holding such an answer back), "other" when nothing
//               explains it (a slow machine, or a lost answer)
//   collision   the answer of an earlier request of the same code, one
//               whose answer was still on its way (late, or the second copy
//               of a doubled answer). A terminal that numbers its answers
//               lets the host tell these apart: 0 with ours
//   mismatched  anything else: an answer whose values do not fit together,
//               or belong to no request still owed an answer. Always a bug
//   duplicate   an answer taken a second time by a later exchange
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reliability/harness.h"

namespace rel {

enum SoakKind { kSoakTrade, kSoakBuy, kSoakSell, kSoakStop, kSoakCommand, kSoakHistory, kSoakKinds };

struct SoakConfig {
  int64_t exchanges = 3000;  // at most kMaxSoakExchanges
  uint64_t seed = 1;
  double faultRate = 0.01;  // share of requests with a fault (drop, late, twice)
  int timeoutMs = 150;      // at least 120: late answers need room before twice it
  int pollMs = 0;           // 0: the library's low-latency waits
  int pauseEvery = 16;      // on average one exchange in this many is followed by a pause
  int maxPauseMs = 2;
  std::string tool, library;
  std::string dir;      // temporary directory of both processes (set already)
  std::string account;  // the bridge's account
  // Host processes on the one terminal: this one and hosts - 1 workers
  // (velmora_soak --worker at workerPath), each with exchanges of its own.
  int hosts = 1;
  std::string workerPath;
  // A worker: no terminal of its own, exchanges numbered from first, no
  // faults of its own (the terminal's faults hit whichever host's request).
  bool worker = false;
  int64_t first = 1;
  int32_t parentPid = 0;  // a worker stops once this process is gone
  int dyingOwnerTimeoutMs = 0;  // > 0: a host dies owning the channel first
};

constexpr int64_t kMaxSoakExchanges = 250000;

struct SoakKindFigures {
  int64_t exchanges = 0, answered = 0, failedFault = 0, failedOther = 0, collisions = 0, mismatched = 0,
          duplicates = 0;
};

struct SoakFigures {
  SoakKindFigures kind[kSoakKinds];
  SoakKindFigures total;
  int64_t drops = 0, lateWithin = 0, lateBeyond = 0, twice = 0;
  Usage hostStart, hostEnd, terminalStart, terminalEnd;
  double seconds = 0;
  int terminalExit = -1;
  int workersFailed = 0;  // workers that did not run or did not pass
  bool ownerDied = false;  // the dying host owned the channel when it was killed
  std::string error;  // set when the soak could not run
};

const char* SoakKindName(int kind);

// Runs the soak; false (with figures.error) when it could not be set up.
bool RunSoak(const SoakConfig& config, SoakFigures* figures);
// What a worker's figures must show to pass: its every answer its own.
bool WorkerPassed(const SoakFigures& f);

void PrintSoakFigures(const SoakConfig& config, const SoakFigures& f, std::FILE* out);

}  // namespace rel
