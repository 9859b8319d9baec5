// Terminal time (Unix seconds, int32) against host time (OLE automation
// dates), through the shared timeShift of the attached block.
#pragma once

#include <cstdint>

namespace velmora {

// The OLE date of 1970-01-01 00:00:00 as the system computes it (25569.0).
double EpochDate();

// 0.0 for 0, else (s + timeShift) / 86400.0 + epoch, the sum in 32 bits.
double DateFromTerminalSeconds(int32_t seconds);

// Seconds of terminal time for a host date: the three products
// (d - epoch) * -24 * 60 * 60 truncated, minus timeShift. Dates outside the
// 32-bit range saturate before the shift is applied; NaN counts as 0.
int32_t TerminalSecondsFromDate(double date);

// Truncation toward zero with a defined result for every double: NaN is 0,
// values beyond the range saturate.
int32_t TruncToInt32(double v);
int64_t TruncToInt64(double v);

// The timeShift the conversions use: the attached block's, else 0.
int32_t CurrentTimeShift();

}  // namespace velmora
