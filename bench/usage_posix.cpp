#include <sys/resource.h>

#include "bench/usage.h"

ProcessUsage ReadProcessUsage() {
  struct rusage ru = {};
  getrusage(RUSAGE_SELF, &ru);
  const auto micros = [](const struct timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  };
  // Linux reports ru_maxrss in KiB.
  return {micros(ru.ru_utime) + micros(ru.ru_stime), static_cast<uint64_t>(ru.ru_maxrss)};
}
