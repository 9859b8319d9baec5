// The one results table every benchmark prints into: a Markdown table with
// the build, the figure, its spread, the target where there is one.
#pragma once

#include <cstddef>
#include <string>

// The build the figures come from: "native" or "wine".
const char* BuildName();

void PrintHeader();
void PrintRow(const char* benchmark, const std::string& poll, size_t n, const std::string& median,
              const std::string& p99, const std::string& max, const std::string& ratio,
              const std::string& target, const char* met, const std::string& notes);

// Microseconds with as many decimals as the size calls for.
std::string Micros(double us);
std::string Fixed(const char* format, double v);
