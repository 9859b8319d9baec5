// Whether a standard stream is an interactive terminal: progress indicators
// and screen refreshes are drawn only there, never into files or pipes.
#pragma once

#include <cstdio>

namespace mtb {
bool IsTerminal(std::FILE* stream);
}
