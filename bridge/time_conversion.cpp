#include "bridge/time_conversion.h"

#include <cmath>

#include "bridge/block.h"
#include "platform/platform.h"

namespace velmora {

namespace {
constexpr double kEpochFallback = 25569.0;
}

double EpochDate() {
  // Asked of the system once; the answer never changes.
  static const double epoch = [] {
    PlatSystemTime st{};
    st.year = 1970;
    st.month = 1;
    st.day = 1;
    double d = 0.0;
    return PlatSystemTimeToVariantTime(&st, &d) ? d : kEpochFallback;
  }();
  return epoch;
}

int32_t CurrentTimeShift() { return g_block ? LoadRelaxed(g_block->timeShift) : 0; }

int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double DateFromTerminalSeconds(int32_t seconds) {
  if (seconds == 0) return 0.0;
  // A 32-bit sum that wraps, as the terminal's own arithmetic does.
  const int32_t t =
      static_cast<int32_t>(static_cast<uint32_t>(seconds) + static_cast<uint32_t>(CurrentTimeShift()));
  return t / 86400.0 + EpochDate();
}

int32_t TerminalSecondsFromDate(double date) {
  // Three products in this order: one product with 86400 rounds some dates
  // to a different whole second.
  double x = (date - EpochDate()) * -24.0;
  x = x * 60.0;
  x = x * 60.0;
  const int64_t n = TruncToInt32(x);
  const int64_t r = -static_cast<int64_t>(CurrentTimeShift()) - n;
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(r);
}

}  // namespace velmora
