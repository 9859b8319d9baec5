/*
 * Reads CPU time and peak memory for the whole process, but scheduler run time for the calling
 * thread alone.
 */
#include <sys/resource.h>

#include <cstdio>

#include "bench/usage.h"

ProcessUsage ReadProcessUsage() {
  struct rusage ru = {};
  getrusage(RUSAGE_SELF, &ru);
  const auto micros = [](const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  };
  // Stays 0 when the file cannot be opened or parsed.
  unsigned long long run = 0;
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(f, "%llu", &run) != 1) run = 0;
    std::fclose(f);
  }
  // Linux reports ru_maxrss in KiB.
  return {micros(ru.ru_utime) + micros(ru.ru_stime), run, static_cast<uint64_t>(ru.ru_maxrss)};
}
