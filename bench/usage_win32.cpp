/*
 * Fills the usage record from two independent process queries; a figure whose query fails stays 0,
 * as runNanos does here in any case.
 */
#include <windows.h>
#include <psapi.h>

#include "bench/usage.h"

ProcessUsage ReadProcessUsage() {
  FILETIME created, exited, kernel, user;
  ProcessUsage u = {0, 0, 0};
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    const auto ticks = [](const FILETIME& f) {
      // Joins the two 32-bit halves into one count.
      return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    u.cpuMicros = (ticks(kernel) + ticks(user)) / 10;  // 100 ns units
  }
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) u.peakKiB = pmc.PeakWorkingSetSize / 1024;
  return u;
}
