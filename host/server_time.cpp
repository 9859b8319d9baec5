#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "host/host.h"

namespace velmora {

namespace {
constexpr double kHalfSecondDays = 5.787037037037037e-6;  // 0.5 / 86400
constexpr double kMinutesPerDay = 1440.0;
}  // namespace

int32_t HostTime(double* time) {
  if (!Live() || TerminalGone()) return 0;
  BridgeBlock* b = g_block;
  const double s = LoadRelaxed(b->statusValues[3]);
  if (s == 0.0) return 1;
  const double t = DateFromTerminalSeconds(TruncToInt32(s));
  if (!time) return 2;
  const double u = *time;
  if (!(u > 0)) return 2;
  if (t == g_host.lastServerTime || !(t > 0)) return 2;

  // The difference in minutes, half a second added away from zero.
  const double d = u - t;
  const int32_t m = TruncToInt32((d + (d < 0 ? -kHalfSecondDays : kHalfSecondDays)) * kMinutesPerDay);
  // Whole hours; 45 minutes and more count as an hour.
  int64_t k = (std::llabs(static_cast<int64_t>(m)) + 15) / 60;
  if (k != 0) {
    if (k > 12) k -= 24;  // 13 to 23 hours count the other way round
    if (m < 0) k = -k;
    // Several hosts may correct one bridge: the addition is atomic, in 32 bits.
    FetchAdd(b->timeShift, static_cast<int32_t>(static_cast<uint32_t>(k * 3600)));
    if (k != 0 && g_host.shiftMessages++ == 0) {
      char number[64];
      std::snprintf(number, sizeof number, "%d", static_cast<int>(LoadRelaxed(b->timeShift) / 3600));
      Message("MT4/5 time zone shift", number);
    }
  } else {
    *time = t;
  }
  g_host.lastServerTime = t;
  return 2;
}

}  // namespace velmora
