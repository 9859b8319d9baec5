/*
 * Answers for the three standard streams by their descriptor numbers and reports false for other
 * streams.
 */
#include "tools/mtbridge/console.h"

#include "platform/process.h"

namespace mtb {
bool IsTerminal(std::FILE* stream) {
  if (stream == stdin) return PlatIsTerminal(0) != 0;
  if (stream == stdout) return PlatIsTerminal(1) != 0;
  if (stream == stderr) return PlatIsTerminal(2) != 0;
  return false;
}
}  // namespace mtb
