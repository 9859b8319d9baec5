/*
 * Formats benchmark figures and prints them to stdout as rows of one Markdown table, flushing
 * after each so that finished rows show while later benchmarks run.
 */
#include "bench/table.h"

#include <cstdio>

const char* BuildName() {
#ifdef _WIN32
  return "wine";
#else
  return "native";
#endif
}

std::string Fixed(const char* format, double v) {
  char b[64];
  // Text beyond 63 characters is cut off, so formats have to stay short.
  std::snprintf(b, sizeof b, format, v);
  return b;
}

std::string Micros(double us) {
  // 0.1234 prints as 0.123, 12.34 as 12.3 and 123.4 as 123.
  if (us < 1) return Fixed("%.3f", us);
  if (us < 100) return Fixed("%.1f", us);
  return Fixed("%.0f", us);
}

void PrintHeader() {
  std::printf("| build | benchmark | poll ms | n | median µs | p99 µs | max µs | median ÷ poll | target | met | notes |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
}

void PrintRow(const char* benchmark, const std::string& poll, size_t n, const std::string& median,
              const std::string& p99, const std::string& max, const std::string& ratio,
              const std::string& target, const char* met, const std::string& notes) {
  std::printf("| %s | %s | %s | %zu | %s | %s | %s | %s | %s | %s | %s |\n", BuildName(), benchmark,
              poll.c_str(), n, median.c_str(), p99.c_str(), max.c_str(), ratio.c_str(), target.c_str(), met,
              notes.c_str());
  std::fflush(stdout);
}
