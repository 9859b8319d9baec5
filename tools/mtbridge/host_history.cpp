#include "tools/mtbridge/host_history.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tools/mtbridge/oledate.h"

namespace mtb {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Bar times come from whole terminal seconds; rounding recovers them.
bool BarSecond(const VelmoraBar& bar, int64_t* s) {
  const double x = (bar.time - kOleEpoch1970) * kSecondsPerDay;
  if (!std::isfinite(x) || std::fabs(x) > 9.0e15) return false;
  *s = std::llround(x);
  return true;
}

std::string Range(int64_t a, int64_t b) {
  return IsoFromOle(OleFromCalendarSeconds(a)) + " to " + IsoFromOle(OleFromCalendarSeconds(b));
}

}  // namespace

int32_t LibraryPeriod(int32_t m) {
  static const int32_t kPeriods[] = {1440, 240, 60, 30, 15, 5};
  for (int32_t p : kPeriods)
    if (m >= p) return p;
  return 1;
}

double RequestDate(int64_t s) {
  // The library truncates toward zero; half a second away from zero makes
  // the truncation land on s itself and never one second short.
  const double half = s >= 0 ? 0.5 : -0.5;
  return kOleEpoch1970 + (static_cast<double>(s) + half) / kSecondsPerDay;
}

HistoryOutcome FetchHistory(double start, double end, int32_t periodMinutes, int32_t maxBars, const FetchBars& fetch,
                            const HistoryProgress& progress) {
  HistoryOutcome out;
  int64_t first, last;
  if (!CalendarSecondsFromOle(start, &first) || !CalendarSecondsFromOle(end, &last) || first >= last) {
    out.ok = false;
    out.error = "the range is empty or not a calendar range";
    return out;
  }
  const int32_t batch = maxBars < 1 ? 1 : (maxBars > 300 ? 300 : maxBars);
  // No more bars than the period leaves room for: a terminal that keeps
  // sending new bars must not keep the download going for ever.
  const int64_t step = static_cast<int64_t>(LibraryPeriod(periodMinutes)) * 60;
  const int64_t room = (last - first) / step + 1;
  const double total = static_cast<double>(last - first);

  std::map<int64_t, VelmoraBar> got;
  std::vector<std::pair<int64_t, int64_t>> todo{{first, last}};
  int64_t open = last - first;  // seconds of the range still to ask for
  std::vector<VelmoraBar> buf(static_cast<size_t>(batch));
  while (!todo.empty()) {
    const auto [a, b] = todo.back();
    todo.pop_back();
    open -= b - a;
    bool timedOut = false;
    const int32_t n = fetch(RequestDate(a), RequestDate(b), batch, buf.data(), &timedOut);
    ++out.requests;
    if (timedOut) {
      out.ok = false;
      out.error = "the terminal did not answer in time for " + Range(a, b);
      break;
    }
    if (n < 0) {
      out.ok = false;
      out.error = "the terminal refused the bars of " + Range(a, b) + " (count " + std::to_string(n) + ")";
      break;
    }
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    size_t fresh = 0;
    for (int32_t i = 0; i < n && i < batch; ++i) {
      int64_t s;
      if (!BarSecond(buf[static_cast<size_t>(i)], &s) || s < a || s > b) continue;
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
      if (got.emplace(s, buf[static_cast<size_t>(i)]).second) ++fresh;
    }
    if (static_cast<int64_t>(got.size()) > room) {
      out.ok = false;
      out.error = "the terminal sent more bars than the period allows for " + Range(first, last);
      break;
    }
    if (n >= batch) {
      // A full batch: more bars may lie on either side of those received.
      if (fresh == 0) {
        out.ok = false;
        out.error = "the terminal sent no new bars for " + Range(a, b) + "; stopped rather than loop";
        break;
      }
      // Bars lie a period apart at least: a rest shorter than that next to
      // the batch holds none and is not asked for.
      if (lo - step >= a) {
        todo.emplace_back(a, lo - 1);
        open += lo - 1 - a;
      }
      if (hi + step <= b) {
        todo.emplace_back(hi + 1, b);
        open += b - hi - 1;
      }
    }
    // Complete only when nothing is left to ask for: a rest of a second
    // still to fetch must not read as done.
    if (progress) {
      const double done = total > 0 ? 1.0 - static_cast<double>(open) / total : 1.0;
      progress(todo.empty() ? 1.0 : std::min(done, 0.999), got.size());
    }
  }
  out.bars.reserve(got.size());
  for (const auto& kv : got) out.bars.push_back(kv.second);
  return out;
}

}  // namespace mtb
