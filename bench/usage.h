// What a process has used so far: CPU time (user + kernel) and its peak
// resident memory, from getrusage or GetProcessTimes/GetProcessMemoryInfo.
#pragma once

#include <cstdint>

struct ProcessUsage {
  uint64_t cpuMicros;
  // The scheduler's own run-time account of the calling thread where the
  // system keeps one (Linux /proc/thread-self/schedstat, in ns and not
  // sampled at clock ticks); 0 elsewhere.
  uint64_t runNanos;
  uint64_t peakKiB;
};

ProcessUsage ReadProcessUsage();
