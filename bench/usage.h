// What a process has used so far: CPU time (user + kernel) and its peak
// resident memory, from getrusage or GetProcessTimes/GetProcessMemoryInfo.
#pragma once

#include <cstdint>

struct ProcessUsage {
  uint64_t cpuMicros;
  uint64_t peakKiB;
};

ProcessUsage ReadProcessUsage();
