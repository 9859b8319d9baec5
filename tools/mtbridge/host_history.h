// A long price history from many BrokerHistory2 calls: each call returns at
// most 300 bars of the range it is given, either end first. The range is
// cut at the bars already received and the missing parts are asked for
// again until every part is answered with less than a full batch, so the
// result holds every bar from START to END once, in time order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exports/velmora.h"

namespace mtb {

// One BrokerHistory2 call: bars of [start, end] (OLE dates, host time), at
// most maxBars into out. *timedOut is set when the terminal did not answer
// within the timeout (the count then means nothing).
using FetchBars = std::function<int32_t(double start, double end, int32_t maxBars, VelmoraBar* out, bool* timedOut)>;
// Called after each request: fraction of the range done (1 only once the
// last request is answered), bars so far.
using HistoryProgress = std::function<void(double fraction, size_t bars)>;

struct HistoryOutcome {
  std::vector<VelmoraBar> bars;  // ascending time, no two with the same second
  int requests = 0;
  bool ok = true;
  std::string error;  // why the download stopped when !ok
};

// The period the library asks the terminal for (1, 5, 15, 30, 60, 240, 1440).
int32_t LibraryPeriod(int32_t periodMinutes);

// The date to pass for a calendar second so that the library's truncating
// conversion to terminal seconds yields exactly that second.
double RequestDate(int64_t seconds);

HistoryOutcome FetchHistory(double start, double end, int32_t periodMinutes, int32_t maxBars, const FetchBars& fetch,
                            const HistoryProgress& progress);

}  // namespace mtb
